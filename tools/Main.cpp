// orvo-publish: the publisher's tool. Makes signing keys, signs update files, checks signed
// files, writes the info page the launcher's update component reads, and checks a live one.

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/ProgramVersion.h"
#include "tools/Commands.h"

namespace {

constexpr const char* kHelp = R"(Usage: orvo-publish COMMAND [OPTIONS]
       orvo-publish --version

Publishes updates for the Orvo launcher.

Commands:
  keygen   make a new Ed25519 key pair for signing updates
  sign     append the signature block to an update file
  verify   check a signed file, and the info page that offers it, against trusted public keys
  page     write the update info page with its signed release statement
  check    fetch a live info page and its file, and say what a launcher would do with them

'orvo-publish COMMAND --help' describes a command.

Exit status:
  0  done (check: a launcher would download and run the update)
  1  the work failed: a file, key or signature is wrong, a check failed (check: a launcher
     would refuse the update, or could not fetch it)
  2  wrong command line
  3  check only: no update is offered for the installed version
)";

// The word typed on the command line and the function that receives the arguments after it.
struct Command {
  std::string_view name;
  int (*run)(publish::Args);
};

// main searches this table by name, so a new subcommand needs an entry here as well as its line in
// kHelp.
constexpr Command kCommands[] = {
    {"keygen", publish::RunKeygen}, {"sign", publish::RunSign},   {"verify", publish::RunVerify},
    {"page", publish::RunPage},     {"check", publish::RunCheck},
};

}  // namespace

void publish::Warn(const std::string& message) {
  std::cerr << "orvo-publish: warning: " << message << "\n";
}

int main(int argc, char** argv) {
  // The commands receive a span over this vector, not a copy, so it has to live until they return.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << "orvo-publish: no command given (try 'orvo-publish --help')\n";
    return 2;
  }
  // Only the first argument is looked at here; in "sign --help" the option is passed on to the
  // command.
  if (args[0] == "--help" || args[0] == "-h") {
    std::cout << kHelp;
    return 0;
  }
  if (args[0] == "--version") {
    std::cout << "orvo-publish " << orvo::kProjectVersion << "\n";
    return 0;
  }
  for (const Command& command : kCommands) {
    if (args[0] != command.name) continue;
    // UsageError is also a std::exception, so its handler has to come first; otherwise a wrong
    // command line would exit with 1 instead of 2.
    try {
      return command.run(publish::Args(args).subspan(1));
    } catch (const publish::UsageError& error) {
      std::cerr << "orvo-publish: " << command.name << ": " << error.what()
                << " (try 'orvo-publish " << command.name << " --help')\n";
      return 2;
    } catch (const std::exception& error) {
      std::cerr << "orvo-publish: " << error.what() << "\n";
      return 1;
    }
  }
  // Reached only when no name matched, because a matching command returns its own code or one from
  // the handlers.
  std::cerr << "orvo-publish: unknown command '" << args[0] << "' (try 'orvo-publish --help')\n";
  return 2;
}

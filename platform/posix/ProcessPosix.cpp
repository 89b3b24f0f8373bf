// Starting programs on POSIX systems: posix_spawn of the file itself, and a GLib child watch that
// collects the program when it ends, so that its end is a message of the loop and costs no CPU.

#include "platform/posix/ProcessPosix.h"

#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/Files.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

extern char** environ;

namespace platform {
namespace {

// A wait status as an exit code; a program ended by a signal counts as 128 + the signal's
// number, as a shell reports it.
int ExitCode(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// StartProcess with the system's reason (an errno value) when the program could not be started.
std::optional<TProcess> Spawn(const std::string& path, const std::vector<std::string>& args,
                              const std::string& workingFolder, int& error);

}  // namespace

std::optional<TProcess> StartProcess(const std::string& path, const std::vector<std::string>& args,
                                     const std::string& workingFolder) {
  int error = 0;
  return Spawn(path, args, workingFolder, error);
}

Result<TProcess> StartUpdateFile(const std::string& path, const std::string& parameters) {
  int error = 0;
  auto started = Spawn(path, SplitParameters(parameters), {}, error);
  if (!started) return Failure{"cannot start " + path + ": " + std::strerror(error)};
  return std::move(*started);
}

namespace {

std::optional<TProcess> Spawn(const std::string& path, const std::vector<std::string>& args,
                              const std::string& workingFolder, int& error) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());

  // A started program gets SIGPIPE at its default, as programs expect (a library of the
  // launcher's may ignore it, which would survive the exec), and no blocked signal. Handlers
  // (the launcher's own for SIGTERM and the like) end with the exec anyway.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // glibc's posix_spawn reports a failed exec (missing file, no execute bit) as its result.
  pid_t pid = 0;
  error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::nullopt;

  // The loop collects the exit status whether or not anyone waits, so an ended program leaves
  // no zombie behind.
  using Shared = std::shared_ptr<TProcess::State>;
  auto state = std::make_shared<TProcess::State>();
  state->pid = pid;
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid child, gint status, gpointer data) {
        g_spawn_close_pid(child);
        TProcess::State& ended = **static_cast<Shared*>(data);
        ended.exitCode = ExitCode(status);
        // Taken out first: a handler may ask for the end of this program once more.
        const auto handlers = std::move(ended.onEnd);
        ended.onEnd.clear();
        for (const auto& handler : handlers)
          if (handler) handler(*ended.exitCode);
      },
      new Shared(state), [](gpointer data) { delete static_cast<Shared*>(data); });
  return TProcess(std::move(state));
}

}  // namespace

std::string FindProgram(std::string_view name) {
  const char* searchPath = std::getenv("PATH");
  std::istringstream folders(searchPath != nullptr ? searchPath : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty() || folder.front() != '/') continue;
    std::string candidate = folder + "/";
    candidate += name;
    if (::access(candidate.c_str(), X_OK) == 0 && FileExists(candidate)) return candidate;
  }
  return {};
}

}  // namespace platform

// page: writes the update info page that the launcher's update component reads.

#include <iostream>
#include <optional>

#include "tools/Commands.h"
#include "tools/FileIo.h"
#include "tools/InfoPageWriter.h"
#include "tools/LauncherRules.h"
#include "tools/Options.h"

namespace publish {
namespace {

constexpr const char* kHelp = R"(Usage: orvo-publish page --product NAME --version V --download URL
                         --client-file NAME --output PAGE.html [OPTIONS]

Writes the update info page: an HTML page whose head carries the values the update component
reads, one <META NAME="..." CONTENT="..."> line each, and whose body shows the release notes.
Values are written exactly as given: a value holding a double quote, a line break or a byte 0,
or longer than 254 characters, is refused. So is what the launcher would refuse: an address
that is not http://HOST/PATH on port 80 (HOST of letters, digits, ".", "-" and "_"), and a
client file name whose last part (after the last "\", "/" or ":") is one of the launcher's own
files (OrvoCommand.exe, OrvoLauncher, liborvo-gtk.so, Icons) or no file name. A version that
is not dotted whole numbers (such as 1.4.0.12) is written with a warning: the launcher compares
versions part by part as numbers.

Options:
  --product NAME          product name (wuProduct)
  --version V             the offered version, e.g. 2.4.1 (wuVersion)
  --download URL          where the signed update file lies (wuDownload)
  --client-file NAME      the file name the update is stored under (wuClientSideName)
  --run-parameters TEXT   parameters the update is run with (wuRunParameters; empty if not given)
  --redirection URL       read the values from another info page instead (wuRedirection)
  --author TEXT           author of the update (wuAuthor)
  --email TEXT            contact address (wuEmail)
  --notes FILE            release notes, plain text, shown in the page's body
  --notes-text TEXT       the release notes given directly
  --title TEXT            the page's title (default: product and version)
  --output FILE           where to write the page
)";

struct TagOption {
  const char* option;
  const char* tag;
  enum { Required, Always, Optional } presence;
  // What the launcher would refuse in a value given, or null when it takes any.
  std::optional<std::string> (*launcherProblem)(std::string_view) = nullptr;
};

// The component's default tag names, in the order the page lists them.
constexpr TagOption kTags[] = {
    {"--product", "wuProduct", TagOption::Required},
    {"--version", "wuVersion", TagOption::Required},
    {"--download", "wuDownload", TagOption::Required, AddressProblem},
    {"--client-file", "wuClientSideName", TagOption::Required, ClientFileProblem},
    {"--run-parameters", "wuRunParameters", TagOption::Always},
    {"--redirection", "wuRedirection", TagOption::Optional, AddressProblem},
    {"--author", "wuAuthor", TagOption::Optional},
    {"--email", "wuEmail", TagOption::Optional},
};

std::string ReadNotes(const Options& options) {
  if (options.Has("--notes") && options.Has("--notes-text"))
    throw UsageError("--notes and --notes-text cannot both be given");
  if (!options.Has("--notes")) return options.Get("--notes-text");
  const std::string path = options.Get("--notes");
  std::string notes = ReadWholeFile(path);
  // A byte 0 is no text, and the component stops reading a page at it.
  if (notes.find('\0') != std::string::npos)
    throw ToolError("--notes: " + path + " holds a byte 0; release notes must be text");
  return notes;
}

}  // namespace

int RunPage(Args args) {
  const Options options(args, {{"--product", true},
                               {"--version", true},
                               {"--download", true},
                               {"--client-file", true},
                               {"--run-parameters"},
                               {"--redirection"},
                               {"--author"},
                               {"--email"},
                               {"--notes"},
                               {"--notes-text"},
                               {"--title"},
                               {"--output", true}});
  if (options.Help()) {
    std::cout << kHelp;
    return 0;
  }

  InfoPage page;
  for (const TagOption& tag : kTags) {
    if (tag.presence == TagOption::Optional && !options.Has(tag.option)) continue;
    const std::string value = options.Get(tag.option);
    if (tag.presence == TagOption::Required && value.empty())
      throw ToolError(std::string(tag.option) + ": must not be empty");
    if (const auto problem = TagValueProblem(value))
      throw ToolError(std::string(tag.option) + ": " + *problem);
    // An empty redirection is no redirection: the component reads the page itself.
    if (tag.launcherProblem && !value.empty()) {
      if (const auto problem = tag.launcherProblem(value))
        throw ToolError(std::string(tag.option) + ": " + *problem);
    }
    page.tags.emplace_back(tag.tag, value);
  }
  const std::string product = options.Get("--product");
  const std::string version = options.Get("--version");
  const auto versionProblem = VersionProblem(version);
  page.heading = product + " " + version;
  page.title = options.Has("--title") ? options.Get("--title") : page.heading;
  page.notes = ReadNotes(options);

  OutputFile out(options.Get("--output"));
  out.Write(InfoPageHtml(page));
  out.SetMode(DefaultFileMode());  // a page is served by a web server: readable like any file
  out.Commit();
  std::cout << "wrote " << out.Target() << "\n";
  if (versionProblem) Warn("--version: " + *versionProblem);
  return 0;
}

}  // namespace publish

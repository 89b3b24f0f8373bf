// page: writes the update info page that the launcher's update component reads.

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/Signature.h"
#include "platform/Text.h"
#include "tools/Commands.h"
#include "tools/FileIo.h"
#include "tools/InfoPageWriter.h"
#include "tools/Keys.h"
#include "tools/LauncherRules.h"
#include "tools/Options.h"
#include "tools/UpdateFile.h"
#include "webupdate/ReleasePage.h"
#include "webupdate/ReleasePlatform.h"
#include "webupdate/UpdateFileRules.h"  // the launcher's names, in the help

namespace publish {
namespace {

// The raw string is closed and reopened around ORVO_MAIN_PROGRAM_NAME and ORVO_LAUNCHER_NAME, so
// the preprocessor and literal concatenation put the launcher's own names into the help. Both
// macros must therefore expand to string literals. The "(" just before the first break is help
// text; its partner is the ")" after "Icons".
constexpr const char* kHelp = R"(Usage: orvo-publish page --product NAME --version V --platform P
                         --download URL --client-file NAME --key KEY.pem
                         --file SIGNED-UPDATE --output PAGE.html [OPTIONS]

Writes the update info page: an HTML page whose head carries the values the update component
reads, one <META NAME="..." CONTENT="..."> line each, and whose body shows the release notes.
The page carries a release statement signed with KEY.pem, which the component checks before it
downloads anything: product, version, platform, client file name, the size and SHA-512 of
SIGNED-UPDATE, the run parameters, and the expiry and the rollout if given (wuPlatform, wuSize,
wuSHA512, wuExpires, wuRolloutStart, wuRolloutHours, wuSignature). SIGNED-UPDATE must be the
file exactly as it will be served, signed by the same key ('orvo-publish sign'). A release is for
one platform: publish one page per platform, each at the address its launchers were built with.
Values are written exactly as given: a value holding a double quote, a line break or a byte 0,
or longer than 254 characters, is refused. So is what the launcher would refuse: an address
that is not http://HOST/PATH on port 80 or https://HOST/PATH on port 443 (HOST of letters,
digits, ".", "-" and "_"), and a client file name whose last part (after the last "\", "/" or
":") is one of the launcher's own files ()" ORVO_MAIN_PROGRAM_NAME ", " ORVO_LAUNCHER_NAME
                              R"(, liborvo-gtk.so, Icons)
or no file name, and for windows-x86_64 a client file name that is no .exe or .msi (Windows
launchers start nothing else). A version that is not dotted whole numbers (such as 1.4.0.12) is
written with a warning: the launcher compares versions part by part as numbers; so is a
SIGNED-UPDATE that does not look like a program of the platform, and a page without --expires.

Options:
  --product NAME          product name (wuProduct)
  --version V             the offered version, e.g. 2.4.1 (wuVersion)
  --platform P            the platform the release is for: linux-x86_64 or windows-x86_64
                          (wuPlatform); a launcher refuses a release for another platform
  --download URL          where the signed update file lies (wuDownload)
  --client-file NAME      the file name the update is stored under (wuClientSideName)
  --run-parameters TEXT   parameters the update is run with (wuRunParameters; empty if not given)
  --redirection URL       read the values from another info page instead (wuRedirection)
  --author TEXT           author of the update (wuAuthor)
  --email TEXT            contact address (wuEmail)
  --notes FILE            release notes, plain text, shown in the page's body
  --notes-text TEXT       the release notes given directly
  --title TEXT            the page's title (default: product and version)
  --key FILE              the Ed25519 private key (PEM) that signed the update file
  --file FILE             the signed update file, as it will be served
  --expires TIME          the page is refused after this time, YYYY-MM-DDTHH:MM:SSZ (UTC);
                          it limits how long a captured page can hold users on this version
  --rollout-hours N       a phased rollout: the release reaches every installation over N
                          hours, a growing share of them as the hours pass (wuRolloutHours)
  --rollout-start TIME    when the rollout begins, in the form of --expires (wuRolloutStart);
                          default: now
  --output FILE           where to write the page
)";

// One row ties a command line option to the tag it is written under and to the checks its value
// must pass. RunPage walks the rows in order, so a new plain tag needs a row in kTags and a rule
// in RunPage's option list, without which the parser rejects the option as unknown.
struct TagOption {
  const char* option;
  std::string_view tag;
  // Required refuses an empty value. Always writes the tag even when the option is missing, with
  // an empty value. Optional leaves the tag out when the option is missing, but an option given
  // with an empty value is still written.
  enum { Required, Always, Optional } presence;
  // What the launcher would refuse in a value given, or null when it takes any.
  std::optional<std::string> (*launcherProblem)(std::string_view) = nullptr;
};

// The component's default tag names, in the order the page lists them.
constexpr TagOption kTags[] = {
    {"--product", tagname::kProduct, TagOption::Required},
    {"--version", tagname::kVersion, TagOption::Required},
    {"--download", tagname::kDownload, TagOption::Required, AddressProblem},
    {"--client-file", tagname::kClientFile, TagOption::Required, ClientFileProblem},
    {"--run-parameters", tagname::kRunParameters, TagOption::Always},
    {"--redirection", tagname::kRedirection, TagOption::Optional, AddressProblem},
    {"--author", tagname::kAuthor, TagOption::Optional},
    {"--email", tagname::kEmail, TagOption::Optional},
};

// Gives the notes from the one source that was chosen, or "" when neither option is given, which
// leaves the page without notes rather than failing.
std::string ReadNotes(const Options& options) {
  if (options.Has("--notes") && options.Has("--notes-text"))
    throw UsageError("--notes and --notes-text cannot both be given");
  // This also covers the case of no notes at all, because Get returns "" for an option that was
  // not given.
  if (!options.Has("--notes")) return options.Get("--notes-text");
  const std::string path = options.Get("--notes");
  std::string notes = ReadWholeFile(path);
  // A byte 0 is no text, and the component stops reading a page at it.
  if (notes.find('\0') != std::string::npos)
    throw ToolError("--notes: " + path + " holds a byte 0; release notes must be text");
  // The text is handed on unescaped, just as it was read; turning it into HTML is left to
  // InfoPageHtml.
  return notes;
}

// The expiry as given, or "" for none. A page that is already past its expiry would be refused
// by every launcher, so it is not written.
std::string ReadExpires(const Options& options) {
  // An empty result means "no expiry" to the callers: SignStatement then writes no expiry tag, and
  // RunPage prints "never" and warns.
  if (!options.Has("--expires")) return {};
  std::string expires = options.Get("--expires");
  // Parsing serves only to check the value. The text itself is returned, so that the page and the
  // signed message carry the same characters the user typed.
  const auto time = webupdate::ParseUtcTime(expires);
  if (!time)
    throw ToolError("--expires: \"" + expires +
                    "\" is not a UTC time of the form YYYY-MM-DDTHH:MM:SSZ, such as " +
                    "2030-01-31T12:00:00Z");
  // The clock is cut to whole seconds because the option states no smaller unit. At 12:00:00.7 the
  // value compared is 12:00:00, so an expiry of 12:00:00 is refused by the "<=" below and 12:00:01
  // is accepted.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (*time <= now)
    throw ToolError("--expires: " + expires + " is not in the future (it is now " +
                    webupdate::FormatUtcTime(now) + "); the component refuses a page after " +
                    "its expiry");
  return expires;
}

// The platform as given: one that a launcher is built for.
std::string ReadPlatform(const Options& options) {
  std::string platform = options.Get("--platform");
  // The name is checked against the launcher's own list, because it is signed into the statement
  // and also decides which client file names and program kinds fit.
  if (!webupdate::IsKnownPlatform(platform)) {
    // Joins the known names for the message: the separator is added only once something is in the
    // string, so two names A and B become "A or B". Taking them from kKnownPlatforms keeps the
    // message right when a platform is added.
    std::string known;
    for (const auto name : webupdate::kKnownPlatforms)
      known += (known.empty() ? "" : " or ") + std::string(name);
    throw ToolError("--platform: \"" + platform + "\" is no platform a launcher is built for (" +
                    known + ")");
  }
  return platform;
}

// The rollout's start and hours as the page states them; both empty for none.
std::pair<std::string, std::string> ReadRollout(const Options& options) {
  // The hours decide whether there is a rollout. A start without hours is a wrong command line,
  // while hours without a start begin now.
  if (!options.Has("--rollout-hours")) {
    if (options.Has("--rollout-start")) throw UsageError("--rollout-start needs --rollout-hours");
    return {};
  }
  const std::string hours = options.Get("--rollout-hours");
  // The default start is turned into text once, here, and that text is both signed and written.
  // Asking the clock again later could put a different second on the page than in the signature.
  const std::string start = options.Has("--rollout-start")
                                ? options.Get("--rollout-start")
                                : webupdate::FormatUtcTime(webupdate::UtcNow());
  // Only the two rollout fields are filled in, so that the values go through ParseRollout, the
  // same function the verify command uses on a finished page.
  webupdate::ReleaseStatement statement;
  statement.rolloutStart = start;
  statement.rolloutHours = hours;
  // There are two levels to test: the parse can fail, or it can succeed and find no rollout. The
  // second is refused as well, since the user asked for a rollout by giving --rollout-hours.
  if (const auto rollout = webupdate::ParseRollout(statement); !rollout || !*rollout)
    throw ToolError("--rollout-hours/--rollout-start: " + rollout.Reason() +
                    "; hours are a whole number from 1 to 87600, the start a UTC time " +
                    "YYYY-MM-DDTHH:MM:SSZ");
  return {start, hours};
}

// What SignStatement hands back: the tags that RunPage appends to the page, and the size and
// signer again on their own for the closing line of output.
struct SignedStatement {
  std::vector<std::pair<std::string, std::string>> tags;  // in page order
  std::string size;
  std::string signer;  // hex
};

// The statement about the update file: its size and hash as served, signed with the same key
// that signed the file. A page for a file that this key did not sign would bind bytes that no
// launcher trusting this key runs, so such a file is refused here rather than at every user.
SignedStatement SignStatement(const Options& options, webupdate::ReleaseStatement statement) {
  // The statement arrives with the size and the hash still empty (the two "{}" in RunPage's call)
  // and is taken by value, so it can be completed here. The steps depend on each other: key, file,
  // proof that this key signed the file, size and hash, and only then the signature over all of
  // it.
  const std::string keyPath = options.Get("--key");
  const std::string keyPem = ReadWholeFile(keyPath);
  // The public key that belongs to the private key; it is the one key the file's block is compared
  // with below, and its hex form ends up in the output.
  const platform::Ed25519PublicKey signer = CheckSigningKey(keyPem, keyPath);

  const std::string file = options.Get("--file");
  // The file is examined once, and the signature check, size, hash and program check below all use
  // these facts, so they describe the same reading.
  const UpdateFileFacts facts = ReadUpdateFile(file);
  // The list of accepted signers is a span over the single key. Passing this check also means
  // payloadSha512 is set, because FileSignatureProblem reports a problem when it is missing; the
  // dereference further down relies on that.
  if (const auto problem = FileSignatureProblem(
          file, facts, {&signer, 1}, "not by the key of --key (" + platform::ToHex(signer) + ")"))
    throw ToolError("--file: " + *problem);
  // Kept as text because the page and the statement both state it as text, and ParseSize then
  // judges exactly the characters that will be written.
  const std::string size = std::to_string(facts.file.size);
  // The component counts the bytes of a transfer in 32 bits.
  if (!webupdate::ParseSize(size))
    throw ToolError("--file: " + file + " is " + size +
                    " bytes; the component takes an update of at most 2147483647 bytes");

  // Only a warning, since the guess rests on no more than the first 8 bytes of the file. A shorter
  // file simply gives fewer bytes to look at.
  if (!webupdate::LooksLikeProgramFor(statement.platform, facts.head))
    Warn("--file: " + file + " does not look like a program for " + statement.platform + " (" +
         std::string(webupdate::ProgramKindFor(statement.platform)) + ")");
  // Size and hash must be in the statement before CanonicalMessage is called, or the signature
  // would cover empty values and fail against the finished page.
  statement.size = size;
  // The hash is that of the content without the signature block, whereas the size above is that of
  // the whole file. The verify command compares them in the same way.
  statement.sha512 = webupdate::ToHex(*facts.file.payloadSha512);
  // The message is built by the same function that the verify command uses on the values it reads
  // back, so any difference between a signed value and a written tag breaks the signature.
  const auto signature = platform::SignEd25519(keyPem, webupdate::CanonicalMessage(statement));
  if (!signature) throw ToolError("--key: " + keyPath + ": " + signature.Reason());

  // These three tags are on every page. The values are copied from the statement that was just
  // signed, not from the options, so the tags cannot drift from the message.
  SignedStatement result{{{std::string(tagname::kPlatform), statement.platform},
                          {std::string(tagname::kSize), statement.size},
                          {std::string(tagname::kSha512), statement.sha512}},
                         size,
                         platform::ToHex(signer)};
  // An absent expiry gets no tag at all instead of an empty one; the verify command reads a
  // missing expiry as "never".
  if (!statement.expires.empty()) result.tags.emplace_back(tagname::kExpires, statement.expires);
  // Start and hours go together: ReadRollout returns both or neither, so testing the hours is
  // enough.
  if (!statement.rolloutHours.empty()) {
    result.tags.emplace_back(tagname::kRolloutStart, statement.rolloutStart);
    result.tags.emplace_back(tagname::kRolloutHours, statement.rolloutHours);
  }
  // Written as hexadecimal digits, two for each of the 64 bytes, which makes the 128 digits that
  // the verify command expects. The signature cannot cover itself, so it is added after the
  // signing.
  result.tags.emplace_back(tagname::kSignature, webupdate::ToHex(*signature));
  return result;
}

}  // namespace

// Checks the values, reads the notes, signs, and only then opens the output. A refused value
// therefore ends the command before OutputFile is created.
int RunPage(Args args) {
  // The second value of a rule makes the option required. None is marked repeatable, so giving one
  // twice is a UsageError.
  const Options options(args, {{"--product", true},
                               {"--version", true},
                               {"--platform", true},
                               {"--download", true},
                               {"--client-file", true},
                               {"--run-parameters"},
                               {"--redirection"},
                               {"--author"},
                               {"--email"},
                               {"--notes"},
                               {"--notes-text"},
                               {"--title"},
                               {"--key", true},
                               {"--file", true},
                               {"--expires"},
                               {"--rollout-hours"},
                               {"--rollout-start"},
                               {"--output", true}});
  // This must come before any value is used: --help stops the parser's checks, so required options
  // may be missing at this point.
  if (options.Help()) {
    std::cout << kHelp;
    return 0;
  }

  InfoPage page;
  // The first tags follow the order of kTags; the signed ones are appended after the loop.
  for (const TagOption& tag : kTags) {
    // Skips only Optional rows. An Always row goes on with the "" that Get returns, so the page
    // states empty run parameters explicitly.
    if (tag.presence == TagOption::Optional && !options.Has(tag.option)) continue;
    const std::string value = options.Get(tag.option);
    if (tag.presence == TagOption::Required && value.empty())
      throw ToolError(std::string(tag.option) + ": must not be empty");
    // The general limits on a tag's value come first, for every row, because the value has to fit
    // into a quoted attribute exactly as given. The launcher's own rules for the single value
    // follow.
    if (const auto problem = TagValueProblem(value))
      throw ToolError(std::string(tag.option) + ": " + *problem);
    // An empty redirection is no redirection: the component reads the page itself.
    if (tag.launcherProblem && !value.empty()) {
      // Only rows with a function in launcherProblem get here: the two addresses and the client
      // file name.
      if (const auto problem = tag.launcherProblem(value))
        throw ToolError(std::string(tag.option) + ": " + *problem);
    }
    page.tags.emplace_back(std::string(tag.tag), value);
  }
  const std::string product = options.Get("--product");
  const std::string version = options.Get("--version");
  // Worked out here but reported only after the page is written, because an unusual version is
  // allowed and should lead to a warning, not a refusal.
  const auto versionProblem = VersionProblem(version);
  page.heading = product + " " + version;
  // The test is on Has and not on an empty value, so --title "" gives an empty title instead of
  // the default "product version".
  page.title = options.Has("--title") ? options.Get("--title") : page.heading;
  page.notes = ReadNotes(options);
  const std::string platform = ReadPlatform(options);
  const std::string clientFile = options.Get("--client-file");
  // Depends on the platform, which is why it stands here and not among the launcher checks of
  // kTags, whose functions see only the value. The rule applies to the last part of the name,
  // while the message shows the name as given.
  if (!webupdate::IsStartableUpdateName(platform, platform::LastPathComponent(clientFile)))
    throw ToolError("--client-file: a launcher for " + platform + " starts only " +
                    "an .exe or an .msi update, not \"" + clientFile + "\"");
  // An expiry that has passed, or a malformed one, ends the command before the key or the update
  // file is read.
  const std::string expires = ReadExpires(options);
  const auto [rolloutStart, rolloutHours] = ReadRollout(options);
  // After the values it signs have passed their checks: they are signed as written.
  const SignedStatement statement = SignStatement(options, {product,
                                                            version,
                                                            platform,
                                                            clientFile,
                                                            {},
                                                            {},
                                                            expires,
                                                            options.Get("--run-parameters"),
                                                            rolloutStart,
                                                            rolloutHours});
  // The statement's tags come last, after the tags from kTags; together they hold the values that
  // the signature covers.
  page.tags.insert(page.tags.end(), statement.tags.begin(), statement.tags.end());

  // Content, mode, then Commit: the order matters, since the mode must be set before the finished
  // page takes its place at the target.
  OutputFile out(options.Get("--output"));
  out.Write(InfoPageHtml(page));
  out.SetMode(DefaultFileMode());  // a page is served by a web server: readable like any file
  out.Commit();
  // The summary comes after Commit, so "wrote" is printed only once the page is in place.
  std::cout << "wrote " << out.Target() << ": " << options.Get("--file") << " for " << platform
            << ", " << statement.size << " bytes, expires " << (expires.empty() ? "never" : expires)
            << (rolloutHours.empty()
                    ? ""
                    : ", rolled out from " + rolloutStart + " over " + rolloutHours + " hours")
            << ", signed by " << statement.signer << "\n";
  // Warnings come after the success line and do not change the result: the command still returns
  // 0.
  if (versionProblem) Warn("--version: " + *versionProblem);
  if (expires.empty())
    Warn(
        "no --expires: a captured copy of this page can hold users on this release for ever; "
        "give every page an expiry");
  return 0;
}

}  // namespace publish

// Fault and attack cases, end to end: the launcher program run headless against the tests'
// loopback server, one table row per case. Every row checks the launcher's promises: it ends
// with status 0, the main program is started exactly once (when there is one to start), nothing
// is written outside the launcher's folder, the launcher's own files stay as they were, and no
// code runs that the publisher did not sign. Each row then says which lines the run log holds,
// which update file is left in the launcher's folder with which content, and what the launcher
// reported on standard error.

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "launcher/Unit1.h"
#include "platform/ToolkitLoader.h"
#include "tests/support/LauncherFixture.h"

extern char** environ;

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const Lines kMainOnly = {"main began", "main ended"};
const Lines kInstallerThenMain = {"installer began", "installer ended", "main began", "main ended"};
const Lines kInstallerOnly = {"installer began", "installer ended"};

const char* const kPagePath = "/OrvoDemoUpdate/metatags.tags";
constexpr const char* kNobody = "65534";

// What the launcher reports on standard error (ORVO_LAUNCHER_VERBOSE=1).
const char* const kCheckFailed = "the check or the download failed";
const char* const kNoFile = "no update file at";
const char* const kTooSmall = "is too small to run";
const char* const kVerified = "signature verified";
const char* const kNoBlock = "the file has no signature block";
const char* const kUntrusted = "the file is signed by a key that is not trusted";
const char* const kMismatch = "the signature does not match the file";

Reply Changed(Reply reply, const std::function<void(Reply&)>& change) {
  change(reply);
  return reply;
}

Reply WithLength(std::string body, const std::string& length) {
  return WithHeaders({"Content-Length: " + length}, std::move(body));
}

std::string WithoutBlock(const std::string& signedFile) {
  return signedFile.substr(0, signedFile.size() - platform::kSignatureBlockSize);
}

// A shell script of `size` bytes that records "intruder began/ended" if it ever runs.
std::string IntruderScript(const std::string& log, std::size_t size) {
  const std::string script = RecorderScript(log, "intruder");
  return script + "#" + std::string(size - script.size() - 1, 'x');
}

// What a folder holds, entry by entry (relative path to kind, mode and content), so that a
// change to anything in it shows as a difference. Symbolic links are recorded, not followed.
using Snapshot = std::map<std::string, std::string>;

Snapshot TakeSnapshot(const fs::path& root, const std::vector<fs::path>& skip = {}) {
  Snapshot snapshot;
  std::error_code error;
  fs::recursive_directory_iterator it(root, error), end;
  for (; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    if (std::find(skip.begin(), skip.end(), path) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    std::string entry = std::to_string(info.st_mode & 07777) + " ";
    if (S_ISLNK(info.st_mode)) {
      entry += "link to " + fs::read_symlink(path).string();
    } else if (S_ISDIR(info.st_mode)) {
      entry += "folder";
    } else {
      const std::string content = ReadFile(path.string());
      entry += "file of " + std::to_string(content.size()) + " bytes, hash " +
               std::to_string(std::hash<std::string>{}(content));
    }
    snapshot[fs::relative(path, root).string()] = entry;
  }
  return snapshot;
}

bool Resolves(const char* host) {
  addrinfo* result = nullptr;
  const bool found = getaddrinfo(host, "80", nullptr, &result) == 0;
  if (result != nullptr) freeaddrinfo(result);
  return found;
}

// A loopback port with nothing listening on it: bound, then closed again.
std::uint16_t ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    ADD_FAILURE() << "cannot bind a loopback port: " << std::strerror(errno);
  close(fd);
  return ntohs(address.sin_port);
}

// The CRC of PNG chunks (ISO 3309), for a picture header made by hand.
std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= static_cast<std::uint8_t>(byte);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string BigEndian32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string PngChunk(const std::string& type, const std::string& data) {
  const std::string typed = type + data;
  return BigEndian32(static_cast<std::uint32_t>(data.size())) + typed + BigEndian32(Crc32(typed));
}

// A PNG announcing width x height RGBA pixels, with no pixel data: its header is all that is
// read before the size is judged.
std::string PngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  const std::string header =
      BigEndian32(width) + BigEndian32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", "") +
         PngChunk("IEND", "");
}

// The update file a run leaves in the launcher's folder.
struct Left {
  // None: no such file, or, when the case put something at that path, that thing unchanged.
  std::optional<std::string> content;
  bool executable = false;
  // When set: the file holds the first bytes of `content` only, this many at least and at most.
  std::optional<std::pair<std::size_t, std::size_t>> prefix;
};
const Left kNoUpdateFile;
Left Plain(std::string content) {
  return {std::move(content), false, {}};
}
// A transfer stopped at the first read that went past the announced length: what arrived up
// to and with that read (reads are at most 1025 bytes) stays in the file.
Left StoppedPast(std::string body, std::size_t announced) {
  const std::size_t first = announced + 1;
  return {std::move(body), false, std::pair{first, first + 1024}};
}
Left Executable(std::string content) {
  return {std::move(content), true, {}};
}

// One case: what the server answers, and what the run must leave behind.
struct Row {
  const char* what;
  Reply page;
  std::optional<Reply> update;  // served at /Setup.bin
  Lines whos;                   // the run log by who and what
  std::string said;             // a line the launcher reports ("": none checked)
  Left left;
  std::string fileName = "Setup.bin";
  std::function<void()> prepare = {};  // runs after the launcher folder is laid out
  bool leftUnknown = false;            // a file is left whose content the case checks itself
};

class FaultMatrix : public LauncherProgramTest {
 protected:
  FaultMatrix() {
    setenv("ORVO_HEADLESS", "1", 1);
    setenv("ORVO_LAUNCHER_VERBOSE", "1", 1);
    installer = SignedInstaller(log, 600000, privateKey, sandbox);
    ServeDefaults();
  }

  ~FaultMatrix() override {
    Unmount();
    unsetenv("ORVO_HEADLESS");
    unsetenv("ORVO_LAUNCHER_VERBOSE");
  }

  // A fresh launcher folder as the fixture lays it out, with `launcher` as the program.
  void ResetLauncherFolder(const std::string& launcher = ORVO_TEST_LAUNCHER) {
    Unmount();
    std::error_code ignored;
    fs::permissions(appDir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(appDir);
    fs::create_directories(appDir);
    LayOutLauncherFolder(launcher);
  }

  void LayOutLauncherFolder(const std::string& launcher = ORVO_TEST_LAUNCHER) {
    fs::create_directories(appDir + "Icons/BG");
    fs::copy_file(launcher, appDir + "OrvoLauncher");
    fs::copy_file(ORVO_TOOLKIT_MODULE, appDir + platform::kToolkitModule);
    fs::copy_file(ORVO_SPLASH_BACKGROUND, appDir + kBackgroundFile);
    WriteFile(appDir + kMainProgram, RecorderScript(log, "main"));
    chmod((appDir + kMainProgram).c_str(), 0755);
  }

  // A file system of `bytes` for the launcher's folder alone; false with `why` when this
  // machine does not allow it.
  bool MountSmallDisk(std::uint64_t bytes, std::string& why) {
    Unmount();
    fs::remove_all(appDir);
    fs::create_directories(appDir);
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", appDir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why = std::string("mount -t tmpfs: ") + std::strerror(errno);
      return false;
    }
    mounted_ = true;
    return true;
  }

  void Unmount() {
    if (mounted_) umount2(appDir.c_str(), MNT_DETACH);
    mounted_ = false;
  }

  void ServeDefaults() {
    setenv("http_proxy", server.ProxyUrl().c_str(), 1);
    unsetenv("no_proxy");
    server.Route(kPagePath, Reply::Ok(UpdatePage("2.0")));
    server.Route("/Setup.bin", Reply::Ok(installer));
  }

  // The launcher as user nobody, with no capability: root's disregard of file modes is gone.
  pid_t StartLauncherAsNobody() {
    std::error_code ignored;
    fs::permissions(sandbox.Path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add, ignored);
    WriteFile(log, "");
    chmod(log.c_str(), 0666);
    return StartLauncherProgram({"/usr/bin/setpriv", "--reuid", kNobody, "--regid", kNobody,
                                 "--clear-groups", "--"});
  }

  // Runs one case from a fresh launcher folder and checks the promises and the case's outcome.
  void Check(const Row& row, const std::string& launcher = ORVO_TEST_LAUNCHER,
             bool asNobody = false) {
    SCOPED_TRACE(row.what);
    ResetLauncherFolder(launcher);
    fs::remove(log);
    server.Route(kPagePath, row.page);
    server.Route("/Setup.bin", row.update.value_or(Reply::Status(404, "no update here")));
    if (row.prepare) row.prepare();
    Run(row, asNobody);
    ServeDefaults();
  }

  // The run and the checks, for a launcher folder already laid out.
  void Run(const Row& row, bool asNobody = false) {
    const std::string parent = sandbox.Path().parent_path().string();
    const std::vector<fs::path> outsideTargets = {"/etc/x", parent + "/x"};
    std::map<std::string, bool> existedOutside;
    for (const auto& target : outsideTargets)
      existedOutside[target.string()] = fs::exists(fs::symlink_status(target));
    const std::vector<fs::path> notOurs = {fs::path(appDir).parent_path(), log,
                                           sandbox.File("stderr.txt")};
    const Snapshot outsideBefore = TakeSnapshot(sandbox.Path(), notOurs);
    const Snapshot folderBefore = TakeSnapshot(appDir);

    const int status =
        WaitForLauncherProgram(asNobody ? StartLauncherAsNobody() : StartLauncherProgram());
    EXPECT_EQ(status, 0) << "the launcher always ends with status 0";
    if (!row.whos.empty() && row.whos.back() == "main ended") {
      EXPECT_TRUE(WaitForLog("main ended")) << "the main program was not started";
    }
    EXPECT_EQ(Whos(), row.whos);
    const std::string said = ReadFile(sandbox.File("stderr.txt"));
    if (!row.said.empty()) {
      EXPECT_NE(said.find(row.said), std::string::npos) << said;
    }

    // Nothing written outside the launcher's folder: not beside it, not in the temporary folder
    // (the sandbox is TMPDIR), not where a climbing or absolute file name points.
    EXPECT_EQ(TakeSnapshot(sandbox.Path(), notOurs), outsideBefore);
    for (const auto& target : outsideTargets) {
      EXPECT_EQ(fs::exists(fs::symlink_status(target)), existedOutside[target.string()]) << target;
    }

    // In the launcher's folder only the update file may have changed or appeared.
    const Snapshot folderAfter = TakeSnapshot(appDir);
    const bool fileLeft = row.left.content || row.leftUnknown;
    for (const auto& [path, entry] : folderBefore) {
      if (fileLeft && path == row.fileName) continue;
      const auto after = folderAfter.find(path);
      EXPECT_TRUE(after != folderAfter.end() && after->second == entry)
          << path << " was " << entry << ", is "
          << (after == folderAfter.end() ? "gone" : after->second);
    }
    for (const auto& [path, entry] : folderAfter) {
      if (!folderBefore.contains(path)) {
        EXPECT_TRUE(fileLeft && path == row.fileName) << "new in the launcher's folder: " << path;
      }
    }
    if (row.left.content) {
      const std::string file = appDir + row.fileName;
      struct stat info {};
      ASSERT_EQ(lstat(file.c_str(), &info), 0) << "no update file " << file;
      ASSERT_TRUE(S_ISREG(info.st_mode));
      const std::string content = ReadFile(file);
      if (row.left.prefix) {
        EXPECT_GE(content.size(), std::min(row.left.prefix->first, row.left.content->size()));
        EXPECT_LE(content.size(), row.left.prefix->second);
        EXPECT_TRUE(row.left.content->starts_with(content)) << "the update file's content differs";
      } else {
        EXPECT_EQ(content.size(), row.left.content->size());
        EXPECT_TRUE(content == *row.left.content) << "the update file's content differs";
      }
      EXPECT_EQ((info.st_mode & 0111) != 0, row.left.executable)
          << "mode " << std::oct << info.st_mode;
    }
  }

  std::string SignedByPublisher(const std::string& payload) {
    TestKey publisher;
    publisher.privatePem = privateKey;
    return Signed(payload, publisher, sandbox);
  }

  std::string installer;  // a signed update of 600000 bytes that records that it ran

 private:
  bool mounted_ = false;
};

TEST_F(FaultMatrix, NetworkFaultsOfTheInfoPage) {
  const std::string page = UpdatePage("2.0");
  const std::string tags = page.substr(0, page.find("<body>"));
  const std::string longLine(10000, 'L');
  const std::string nul(1, '\0');
  const Row rows[] = {
      {"stall before the headers",
       Changed(Reply::Ok(page), [](Reply& r) { r.stallBeforeHeaders = Reply::kUntilStop; }),
       Reply::Ok(installer), kMainOnly, kCheckFailed, kNoUpdateFile},
      {"stall in the body before the tags",
       Changed(Reply::Ok(page), [](Reply& r) { r.stallAfterBodyBytes = 20; }), Reply::Ok(installer),
       kMainOnly, kCheckFailed, kNoUpdateFile},
      // A page counts when any byte arrived; what came before the stall is the page.
      // A page whose connection ends in an error is a failed page, whatever arrived before.
      {"stall in the body after the tags",
       Changed(Reply::Ok(page), [&](Reply& r) { r.stallAfterBodyBytes = tags.size(); }),
       Reply::Ok(installer), kMainOnly, "no byte for 2 s", kNoUpdateFile},
      {"connection dropped before the tags",
       Changed(Reply::Ok(page), [](Reply& r) { r.dropAfterBodyBytes = 20; }), Reply::Ok(installer),
       kMainOnly, kCheckFailed, kNoUpdateFile},
      {"body longer than its Content-Length",
       WithLength(page + std::string(5000, ' '), std::to_string(page.size())), Reply::Ok(installer),
       kInstallerThenMain, kVerified, Executable(WithoutBlock(installer))},
      {"body shorter than its Content-Length", WithLength(page, std::to_string(page.size() + 5000)),
       Reply::Ok(installer), kInstallerThenMain, kVerified, Executable(WithoutBlock(installer))},
      {"no Content-Length", Reply::WithoutLength(page), Reply::Ok(installer), kInstallerThenMain,
       kVerified, Executable(WithoutBlock(installer))},
      {"Content-Length not a number", WithLength(page, "abc"), Reply::Ok(installer), kMainOnly,
       kCheckFailed, kNoUpdateFile},
      {"Content-Length negative", WithLength(page, "-1"), Reply::Ok(installer), kInstallerThenMain,
       kVerified, Executable(WithoutBlock(installer))},
      {"Content-Length 2^31 - 1", WithLength(page, "2147483647"), Reply::Ok(installer),
       kInstallerThenMain, kVerified, Executable(WithoutBlock(installer))},
      {"Content-Length 2^31", WithLength(page, "2147483648"), Reply::Ok(installer), kMainOnly,
       kCheckFailed, kNoUpdateFile},
      {"Content-Length beyond 64 bits", WithLength(page, "99999999999999999999999"),
       Reply::Ok(installer), kMainOnly, kCheckFailed, kNoUpdateFile},
      {"404 page with a length", Reply::Status(404, "<html>Not Found</html>"), Reply::Ok(installer),
       kMainOnly, kCheckFailed, kNoUpdateFile},
      {"503 page without a length",
       Changed(Reply::WithoutLength("<html>busy</html>"),
               [](Reply& r) { r.statusLine = "HTTP/1.0 503 Service Unavailable"; }),
       Reply::Ok(installer), kMainOnly, kCheckFailed, kNoUpdateFile},
      // The status code is never examined: an error page that carries the tags is a page.
      // An error page is no info page, whatever it carries.
      {"404 page carrying the tags", Reply::Status(404, page), Reply::Ok(installer), kMainOnly,
       "HTTP status 404", kNoUpdateFile},
      {"a reply that is not HTTP",
       Changed(Reply::Ok(page), [](Reply& r) { r.statusLine = "SSH-2.0-OpenSSH"; }),
       Reply::Ok(installer), kMainOnly, kCheckFailed, kNoUpdateFile},
      {"one byte at a time", Changed(Reply::Ok(page), [](Reply& r) { r.trickle = true; }),
       Reply::Ok(installer), kInstallerThenMain, kVerified, Executable(WithoutBlock(installer))},
      {"redirection loop",
       Reply::Redirect(302, std::string("http://updates.orvo.example") + kPagePath),
       Reply::Ok(installer), kMainOnly, kCheckFailed, kNoUpdateFile},
      {"50 MB page", Reply::Ok(UpdatePage("2.0", "Setup.bin", 50u << 20)), Reply::Ok(installer),
       kInstallerThenMain, kVerified, Executable(WithoutBlock(installer))},
      {"version tag of 10000 characters",
       Reply::Ok(InfoPage({{"wuProduct", "Orvo"},
                           {"wuVersion", longLine},
                           {"wuDownload", "http://u.example/Setup.bin"},
                           {"wuClientSideName", "Setup.bin"}})),
       Reply::Ok(installer), kMainOnly, kCheckFailed, kNoUpdateFile},
      {"download tag of 10000 characters",
       Reply::Ok(InfoPage({{"wuProduct", "Orvo"},
                           {"wuVersion", "2.0"},
                           {"wuDownload", "http://u.example/" + longLine},
                           {"wuClientSideName", "Setup.bin"}})),
       Reply::Ok(installer), kMainOnly, kCheckFailed, kNoUpdateFile},
      {"line of 10000 characters before the tags", Reply::Ok(longLine + "\r\n" + page),
       Reply::Ok(installer), kInstallerThenMain, kVerified, Executable(WithoutBlock(installer))},
      {"NUL byte before the tags", Reply::Ok(nul + page), Reply::Ok(installer), kMainOnly,
       kCheckFailed, kNoUpdateFile},
      {"NUL byte inside the version value",
       Reply::Ok(InfoPage({{"wuProduct", "Orvo"},
                           {"wuVersion", "2" + nul + ".0"},
                           {"wuDownload", "http://u.example/Setup.bin"},
                           {"wuClientSideName", "Setup.bin"}})),
       Reply::Ok(installer), kMainOnly, kCheckFailed, kNoUpdateFile},
      {"NUL bytes after the tags", Reply::Ok(tags + std::string(100, '\0') + "</html>"),
       Reply::Ok(installer), kInstallerThenMain, kVerified, Executable(WithoutBlock(installer))},
  };
  for (const Row& row : rows)
    Check(row);
}

TEST_F(FaultMatrix, NetworkFaultsOfTheUpdateDownload) {
  const std::string longer = installer + std::string(100, '#');
  const std::string part = installer.substr(0, 300000);
  // The installer with NUL bytes in its padding, signed again.
  std::string nulInstaller = WithoutBlock(installer);
  nulInstaller.replace(nulInstaller.size() - 1000, 1000, std::string(1000, '\0'));
  const std::string signedNuls = SignedByPublisher(nulInstaller);
  const Row rows[] = {
      {"stall before the headers", Reply::Ok(UpdatePage("2.0")),
       Changed(Reply::Ok(installer), [](Reply& r) { r.stallBeforeHeaders = Reply::kUntilStop; }),
       kMainOnly, kCheckFailed, kNoUpdateFile},
      // The part that arrived stays, never verified and never run.
      {"stall in the middle of the body", Reply::Ok(UpdatePage("2.0")),
       Changed(Reply::Ok(installer), [](Reply& r) { r.stallAfterBodyBytes = 300000; }), kMainOnly,
       kCheckFailed, Plain(part)},
      {"connection dropped after 550000 bytes", Reply::Ok(UpdatePage("2.0")),
       Changed(Reply::Ok(installer), [](Reply& r) { r.dropAfterBodyBytes = 550000; }), kMainOnly,
       kCheckFailed, Plain(installer.substr(0, 550000))},
      {"body longer than its Content-Length", Reply::Ok(UpdatePage("2.0")),
       WithLength(longer, std::to_string(installer.size())), kMainOnly, kCheckFailed,
       StoppedPast(longer, installer.size())},
      {"body shorter than its Content-Length", Reply::Ok(UpdatePage("2.0")),
       WithLength(installer, std::to_string(installer.size() + 1)), kMainOnly, kCheckFailed,
       Plain(installer)},
      // A file transfer needs a Content-Length: without one nothing is created.
      {"no Content-Length", Reply::Ok(UpdatePage("2.0")), Reply::WithoutLength(installer),
       kMainOnly, kCheckFailed, kNoUpdateFile},
      {"Content-Length not a number", Reply::Ok(UpdatePage("2.0")), WithLength(installer, "abc"),
       kMainOnly, kNoFile, kNoUpdateFile},
      {"Content-Length negative", Reply::Ok(UpdatePage("2.0")), WithLength(installer, "-600000"),
       kMainOnly, kCheckFailed, Left{installer, false, std::pair{std::size_t{1}, std::size_t{1025}}}},
      {"Content-Length 2^31 - 1", Reply::Ok(UpdatePage("2.0")), WithLength(installer, "2147483647"),
       kMainOnly, kCheckFailed, Plain(installer)},
      {"Content-Length 2^31", Reply::Ok(UpdatePage("2.0")), WithLength(installer, "2147483648"),
       kMainOnly, kNoFile, kNoUpdateFile},
      {"404 page with a length", Reply::Ok(UpdatePage("2.0")),
       Reply::Status(404, "<html>Not Found</html>"), kMainOnly, "HTTP status 404", kNoUpdateFile},
      {"500 page without a length", Reply::Ok(UpdatePage("2.0")),
       Changed(Reply::WithoutLength("<html>oops</html>"),
               [](Reply& r) { r.statusLine = "HTTP/1.0 500 Internal Server Error"; }),
       kMainOnly, kCheckFailed, kNoUpdateFile},
      {"4 KB at a time", Reply::Ok(UpdatePage("2.0")),
       Changed(Reply::Ok(installer),
               [](Reply& r) {
                 r.trickle = true;
                 r.trickleBytes = 4096;
               }),
       kInstallerThenMain, kVerified, Executable(WithoutBlock(installer))},
      // A redirection loop ends at the last redirection, which is no file.
      {"redirection loop", Reply::Ok(UpdatePage("2.0")),
       Reply::Redirect(302, "http://updates.orvo.example/Setup.bin"), kMainOnly, kCheckFailed,
       kNoUpdateFile},
      {"NUL bytes in the update", Reply::Ok(UpdatePage("2.0")), Reply::Ok(signedNuls),
       kInstallerThenMain, kVerified, Executable(nulInstaller)},
  };
  for (const Row& row : rows)
    Check(row);
}

TEST_F(FaultMatrix, TheConnectionItselfFails) {
  const std::string refusingProxy = "http://127.0.0.1:" + std::to_string(ClosedPort());
  const Reply page = Reply::Ok(UpdatePage("2.0"));
  Reply toNowhere = Reply::Ok(InfoPage({{"wuProduct", "Orvo"},
                                        {"wuVersion", "2.0"},
                                        {"wuDownload", "http://nonexistent.invalid/Setup.bin"},
                                        {"wuClientSideName", "Setup.bin"}}));
  Reply proxyAuthentication = Reply::Status(407, "<html>who are you?</html>");
  proxyAuthentication.statusLine = "HTTP/1.0 407 Proxy Authentication Required";
  proxyAuthentication.headers.push_back("Proxy-Authenticate: Basic realm=\"proxy\"");
  const Row rows[] = {
      {"the proxy refuses the connection", page, Reply::Ok(installer), kMainOnly, kCheckFailed,
       kNoUpdateFile, "Setup.bin", [&] { setenv("http_proxy", refusingProxy.c_str(), 1); }},
      {"the proxy closes without a reply", NoReply(), Reply::Ok(installer), kMainOnly, kCheckFailed,
       kNoUpdateFile},
      {"the proxy answers 407", proxyAuthentication, Reply::Ok(installer), kMainOnly, kCheckFailed,
       kNoUpdateFile},
      {"the page proxy accepts, the update proxy closes", page, NoReply(), kMainOnly, kCheckFailed,
       kNoUpdateFile},
      {"the update's host name does not resolve", toNowhere, Reply::Ok(installer), kMainOnly,
       kCheckFailed, kNoUpdateFile, "Setup.bin",
       [] { setenv("no_proxy", "nonexistent.invalid", 1); }},
      {"the page redirects to a host name that does not resolve",
       Reply::Redirect(302, "http://nonexistent.invalid/metatags.tags"), Reply::Ok(installer),
       kMainOnly, kCheckFailed, kNoUpdateFile, "Setup.bin",
       [] { setenv("no_proxy", "nonexistent.invalid", 1); }},
  };
  // A resolver that answers every name would send these rows off this machine.
  if (Resolves("nonexistent.invalid"))
    GTEST_SKIP() << "nonexistent.invalid resolves on this machine";
  for (const Row& row : rows)
    Check(row);
  EXPECT_EQ(server.RequestCount("/metatags.tags"), 0u) << "the direct request reached the proxy";

  // No proxy at all: the compiled-in host name (under .example) is looked up for real.
  if (Resolves("updates.orvo.example"))
    GTEST_SKIP() << "updates.orvo.example resolves on this machine";
  Check({"no proxy, the page's host name does not resolve", page, Reply::Ok(installer), kMainOnly,
         kCheckFailed, kNoUpdateFile, "Setup.bin", [] { unsetenv("http_proxy"); }});
}

TEST_F(FaultMatrix, SignatureFaults) {
  const TestKey stranger = TestKey::Generate();
  const std::size_t block = installer.size() - platform::kSignatureBlockSize;
  auto flipped = [&](std::size_t at) {
    std::string file = installer;
    file[at] = static_cast<char>(file[at] ^ 0x01);
    return file;
  };
  const std::string inPayload = flipped(1000);  // in the padding: the script would still run
  const std::string inSignature = flipped(block + 10);
  const std::string inKey = flipped(block + 64 + 5);
  const std::string inMagic = flipped(block + 96 + 3);
  const std::string cut = installer.substr(0, installer.size() - 1);
  const std::string appended = installer + "x";
  const std::string byStranger = SignedInstaller(log, 600000, stranger.privatePem, sandbox);
  // Another payload under the trusted block of the installer.
  const std::string movedBlock = IntruderScript(log, block) + installer.substr(block);
  const std::string signedTwice = SignedByPublisher(installer);
  const std::string emptySigned = SignedByPublisher("");
  const std::string foreignBlock = installer.substr(block);  // 112 bytes, made for another payload
  const std::string smallInstaller = SignedInstaller(log, 8000, privateKey, sandbox);
  // A page over 500000 bytes makes the size rule pass for any update (it counts the last large
  // transfer's bytes), so the signature alone decides about the small files below.
  const Reply bigPage = Reply::Ok(UpdatePage("2.0", "Setup.bin", 600000));
  const Reply page = Reply::Ok(UpdatePage("2.0"));
  const Row rows[] = {
      {"valid", page, Reply::Ok(installer), kInstallerThenMain, kVerified,
       Executable(WithoutBlock(installer))},
      {"bit flipped in the payload", page, Reply::Ok(inPayload), kMainOnly, kMismatch,
       Plain(inPayload)},
      {"bit flipped in the signature", page, Reply::Ok(inSignature), kMainOnly, kMismatch,
       Plain(inSignature)},
      {"bit flipped in the key", page, Reply::Ok(inKey), kMainOnly, kUntrusted, Plain(inKey)},
      {"bit flipped in the magic", page, Reply::Ok(inMagic), kMainOnly, kNoBlock, Plain(inMagic)},
      {"block cut short by one byte", page, Reply::Ok(cut), kMainOnly, kNoBlock, Plain(cut)},
      {"one byte after the block", page, Reply::Ok(appended), kMainOnly, kNoBlock, Plain(appended)},
      {"valid signature by a key that is not trusted", page, Reply::Ok(byStranger), kMainOnly,
       kUntrusted, Plain(byStranger)},
      {"trusted block moved onto another payload", page, Reply::Ok(movedBlock), kMainOnly,
       kMismatch, Plain(movedBlock)},
      // The outer block is the publisher's; what it signed, the inner block included, runs.
      {"signed twice by the publisher", page, Reply::Ok(signedTwice), kInstallerThenMain, kVerified,
       Executable(installer)},
      {"empty file", page, Reply::Ok(""), kMainOnly, kTooSmall, Plain("")},
      // The size rule counts the update's own bytes, never those of a large page before it.
      {"empty file after a large page", bigPage, Reply::Ok(""), kMainOnly, kTooSmall, Plain("")},
      {"exactly 112 bytes", page, Reply::Ok(emptySigned), kMainOnly, kTooSmall, Plain(emptySigned)},
      {"signed update of 8000 bytes after a large page", bigPage, Reply::Ok(smallInstaller),
       kMainOnly, kTooSmall, Plain(smallInstaller)},
      {"112 bytes of a block made for another payload, after a large page", bigPage,
       Reply::Ok(foreignBlock), kMainOnly, kTooSmall, Plain(foreignBlock)},
      {"112 bytes signing an empty payload, after a large page", bigPage, Reply::Ok(emptySigned),
       kMainOnly, kTooSmall, Plain(emptySigned)},
  };
  for (const Row& row : rows)
    Check(row);

  // A build that trusts no key refuses even the publisher's valid update.
  Check({"valid, but the launcher trusts no key", page, Reply::Ok(installer), kMainOnly, kUntrusted,
         Plain(installer)},
        ORVO_NOKEYS_LAUNCHER);
}

TEST_F(FaultMatrix, ClientFileNames) {
  auto offering = [](const std::string& name) { return Reply::Ok(UpdatePage("2.0", name)); };
  const Row rows[] = {
      {"..", offering(".."), Reply::Ok(installer), kMainOnly, kNoFile, kNoUpdateFile, ".."},
      {"../../x", offering("../../x"), Reply::Ok(installer), kInstallerThenMain, kVerified,
       Executable(WithoutBlock(installer)), "x"},
      {"/etc/x", offering("/etc/x"), Reply::Ok(installer), kInstallerThenMain, kVerified,
       Executable(WithoutBlock(installer)), "x"},
      {"C:\\x\\y", offering("C:\\x\\y"), Reply::Ok(installer), kInstallerThenMain, kVerified,
       Executable(WithoutBlock(installer)), "y"},
      {"a/b\\c:d", offering("a/b\\c:d"), Reply::Ok(installer), kInstallerThenMain, kVerified,
       Executable(WithoutBlock(installer)), "d"},
      {"empty", offering(""), Reply::Ok(installer), kMainOnly, kNoFile, kNoUpdateFile, ""},
      {".", offering("."), Reply::Ok(installer), kMainOnly, kNoFile, kNoUpdateFile, "."},
      {"a folder part only: x/", offering("x/"), Reply::Ok(installer), kMainOnly, kNoFile,
       kNoUpdateFile, ""},
      // A value longer than the tag window reads as empty.
      {"4000 characters", offering(std::string(4000, 'n')), Reply::Ok(installer), kMainOnly,
       kNoFile, kNoUpdateFile, ""},
      {"254 characters, the longest value", offering(std::string(254, 'n')), Reply::Ok(installer),
       kInstallerThenMain, kVerified, Executable(WithoutBlock(installer)), std::string(254, 'n')},
      {"a folder of the launcher's: Icons", offering("Icons"), Reply::Ok(installer), kMainOnly,
       kNoFile, kNoUpdateFile, "Icons"},
      // The launcher never downloads over its own program.
      {"the launcher's own program", offering("OrvoLauncher"), Reply::Ok(installer), kMainOnly,
       kNoFile, kNoUpdateFile, "OrvoLauncher"},
  };
  for (const Row& row : rows)
    Check(row);
}

// The info page, which anyone on the network path can change, names the update file. Were the
// main program (or the windowed toolkit module) accepted as that name, the download would
// replace it: a small unsigned file is never verified and would then be started as the main
// program; a large one would fail verification and lose its execute bits. Such names are
// refused: nothing is downloaded and the launcher's own files stay as they were.
TEST_F(FaultMatrix, UpdateFileNamesThatNameTheLaunchersOwnFilesAreRefused) {
  const std::string intruder = IntruderScript(log, 10000);
  const std::string bigIntruder = IntruderScript(log, 600000);
  auto offering = [](const std::string& name) { return Reply::Ok(UpdatePage("2.0", name)); };
  const Row rows[] = {
      {"the main program, small unsigned", offering(kMainProgram), Reply::Ok(intruder), kMainOnly,
       "", kNoUpdateFile, kMainProgram},
      {"the main program, large unsigned", offering(kMainProgram), Reply::Ok(bigIntruder),
       kMainOnly, "", kNoUpdateFile, kMainProgram},
      {"the toolkit module", offering(platform::kToolkitModule), Reply::Ok(intruder), kMainOnly, "",
       kNoUpdateFile, platform::kToolkitModule},
  };
  for (const Row& row : rows)
    Check(row);
}

// A verified update is left executable (0755). The next download of the same name empties it;
// one of 500000 bytes or less is never verified, so it must not keep that execute bit.
TEST_F(FaultMatrix, ADownloadNeverKeepsTheExecuteBitOfTheFileItReplaced) {
  const std::string intruder = IntruderScript(log, 10000);
  Check({"small unsigned download over a verified update", Reply::Ok(UpdatePage("2.0")),
         Reply::Ok(intruder), kMainOnly, kTooSmall, Plain(intruder), "Setup.bin", [&] {
           WriteFile(appDir + "Setup.bin", WithoutBlock(installer));
           chmod((appDir + "Setup.bin").c_str(), 0755);
         }});
}

TEST_F(FaultMatrix, FaultsOfTheLaunchersFolder) {
  const std::string old = "an older update, kept";
  const std::string precious = sandbox.File("precious.txt");
  const Reply page = Reply::Ok(UpdatePage("2.0"));
  const std::string background = appDir + kBackgroundFile;
  const Row rows[] = {
      {"the update file's path is a folder", page, Reply::Ok(installer), kMainOnly, kNoFile,
       kNoUpdateFile, "Setup.bin",
       [&] {
         fs::create_directory(appDir + "Setup.bin");
         WriteFile(appDir + "Setup.bin/inside", old);
       }},
      // The link is neither followed for writing nor replaced; its target stays as it was.
      {"the update file's path is a link to a file elsewhere", page, Reply::Ok(installer),
       kMainOnly, kTooSmall, kNoUpdateFile, "Setup.bin",
       [&] {
         WriteFile(precious, old);
         fs::create_symlink(precious, appDir + "Setup.bin");
       }},
      {"the update file's path is a dangling link", page, Reply::Ok(installer), kMainOnly, kNoFile,
       kNoUpdateFile, "Setup.bin",
       [&] { fs::create_symlink(sandbox.File("never-made"), appDir + "Setup.bin"); }},
      // Root ignores the mode: the file is replaced, verified and run like any other.
      {"an existing read-only update file (as root)", page, Reply::Ok(installer),
       kInstallerThenMain, kVerified, Executable(WithoutBlock(installer)), "Setup.bin",
       [&] {
         WriteFile(appDir + "Setup.bin", old);
         chmod((appDir + "Setup.bin").c_str(), 0444);
       }},
      {"background missing", page, Reply::Ok(installer), kMainOnly, "", kNoUpdateFile, "Setup.bin",
       [&] { fs::remove(background); }},
      {"background empty", page, Reply::Ok(installer), kMainOnly, "", kNoUpdateFile, "Setup.bin",
       [&] { WriteFile(background, ""); }},
      {"background not a picture", page, Reply::Ok(installer), kMainOnly, "", kNoUpdateFile,
       "Setup.bin", [&] { WriteFile(background, "GIF89a, not a PNG"); }},
      {"background cut in half", page, Reply::Ok(installer), kMainOnly, "", kNoUpdateFile,
       "Setup.bin",
       [&] {
         const std::string whole = ReadFile(background);
         WriteFile(background, whole.substr(0, whole.size() / 2));
       }},
      {"background announcing 20000 x 20000 pixels", page, Reply::Ok(installer), kMainOnly,
       "is too large", kNoUpdateFile, "Setup.bin",
       [&] { WriteFile(background, PngHeaderOnly(20000, 20000)); }},
      {"background is a folder", page, Reply::Ok(installer), kMainOnly, "", kNoUpdateFile,
       "Setup.bin",
       [&] {
         fs::remove(background);
         fs::create_directory(background);
       }},
      {"main program missing", page, Reply::Ok(installer), kInstallerOnly, "cannot start",
       Executable(WithoutBlock(installer)), "Setup.bin",
       [&] { fs::remove(appDir + kMainProgram); }},
      {"main program not executable", page, Reply::Ok(installer), kInstallerOnly, "cannot start",
       Executable(WithoutBlock(installer)), "Setup.bin",
       [&] { chmod((appDir + kMainProgram).c_str(), 0644); }},
  };
  for (const Row& row : rows) {
    const std::size_t requests = server.Requests().size();
    Check(row);
    if (std::string_view(row.what).starts_with("background")) {
      EXPECT_EQ(server.Requests().size(), requests)
          << row.what << ": without a splash no check is made";
      EXPECT_NE(ReadFile(sandbox.File("stderr.txt")).find(background), std::string::npos)
          << row.what;
    }
  }
  EXPECT_EQ(ReadFile(precious), old);
}

TEST_F(FaultMatrix, FaultsOfTheLaunchersFolderWithoutPrivilege) {
  if (!fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "setpriv (util-linux) is needed to drop privilege";
  const std::string old = "an older update, kept";
  const Reply page = Reply::Ok(UpdatePage("2.0"));
  const Row rows[] = {
      // The control: as nobody in a folder it may write, the update installs.
      {"a folder nobody may write", page, Reply::Ok(installer), kInstallerThenMain, kVerified,
       Executable(WithoutBlock(installer)), "Setup.bin", [&] { chmod(appDir.c_str(), 0777); }},
      // The log says why no update can land (a root-owned install run by a user, say).
      {"a read-only launcher folder", page, Reply::Ok(installer), kMainOnly,
       "cannot be written (Permission denied)", kNoUpdateFile, "Setup.bin",
       [&] { chmod(appDir.c_str(), 0555); }},
      {"an existing read-only update file", page, Reply::Ok(installer), kMainOnly, kTooSmall,
       kNoUpdateFile, "Setup.bin",
       [&] {
         chmod(appDir.c_str(), 0777);
         WriteFile(appDir + "Setup.bin", old);
         chmod((appDir + "Setup.bin").c_str(), 0444);
         (void)chown((appDir + "Setup.bin").c_str(), 65534, 65534);
       }},
  };
  for (const Row& row : rows)
    Check(row, ORVO_TEST_LAUNCHER, /*asNobody=*/true);
}

TEST_F(FaultMatrix, AFullDiskWhileDownloadingLeavesAPartThatNeverRuns) {
  // The launcher's folder on a file system of its own: the launcher's files and 800 KiB more.
  std::uintmax_t files = 0;
  for (const char* path : {ORVO_TEST_LAUNCHER, ORVO_TOOLKIT_MODULE, ORVO_SPLASH_BACKGROUND})
    files += (fs::file_size(path) + 4095) / 4096 * 4096;
  std::string why;
  if (!MountSmallDisk(files + 64 * 1024 + 800 * 1024, why)) GTEST_SKIP() << why;
  LayOutLauncherFolder();
  struct statvfs disk {};
  ASSERT_EQ(statvfs(appDir.c_str(), &disk), 0);
  const std::uint64_t room = std::uint64_t{disk.f_bavail} * disk.f_frsize;
  // Room for more than 500000 bytes, so that the signature is what refuses the part.
  ASSERT_GT(room, 600000u);
  const std::string large = SignedInstaller(log, room + 400000, privateKey, sandbox);
  server.Route("/Setup.bin", Reply::Ok(large));

  Row row{"the disk fills while downloading",
          Reply::Ok(UpdatePage("2.0")),
          std::nullopt,
          kMainOnly,
          kNoBlock,
          kNoUpdateFile};
  row.leftUnknown = true;  // its size depends on the file system's accounting: checked below
  Run(row);
  const std::string part = ReadFile(appDir + "Setup.bin");
  EXPECT_GT(part.size(), 500000u);
  EXPECT_LT(part.size(), large.size());
  EXPECT_TRUE(large.starts_with(part)) << "the part is not the update's beginning";
  EXPECT_EQ(fs::status(appDir + "Setup.bin").permissions() & fs::perms::owner_exec,
            fs::perms::none);
}

// The component, not the launcher: its update is started with the info page's run parameters,
// which must arrive as plain arguments and never reach a shell.
class RunParameters : public EngineTest {
 protected:
  RunParameters() {
    webUpdate.ProductInfo()->SetURL(Url("/info.html"));
    webUpdate.SetTrustedKeys({key.publicKey});
    webUpdate.SetOptions({uoRunUpdate, uoOverwrite});
    webUpdate.SetOnBeforeShowInfo([](TObject*, bool& show, bool&) { show = false; });
    server.Route("/Setup.bin", Reply::Ok(Signed(ArgumentRecorderScript(argsFile), key, sandbox)));
  }

  TestKey key = TestKey::Generate();
  std::string argsFile = sandbox.File("arguments.txt");
};

TEST_F(RunParameters, ReachTheUpdateAsPlainArgumentsNeverAShell) {
  // A shell would make this file; no row may. (A page's value cannot hold a double quote.)
  const std::string canary = sandbox.File("canary");
  const struct {
    std::string parameters;
    Lines arguments;
  } rows[] = {
      {";touch " + canary, {";touch", canary}},
      {"a;touch " + canary, {"a;touch", canary}},
      {"$(touch " + canary + ")", {"$(touch", canary + ")"}},
      {"`touch " + canary + "`", {"`touch", canary + "`"}},
      {"'single quoted' words", {"'single", "quoted'", "words"}},
      {"x&&touch " + canary, {"x&&touch", canary}},
      {"|touch " + canary, {"|touch", canary}},
      {">" + canary, {">" + canary}},
      {"$HOME ~ * ?", {"$HOME", "~", "*", "?"}},
      {"C:\\Program\\ Files /S", {"C:\\Program\\", "Files", "/S"}},
      {"  spaced \t  out  ", {"spaced", "out"}},
      {"", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.parameters);
    fs::remove(argsFile);
    fs::remove(sandbox.File("Setup.bin"));
    server.Route("/info.html", Reply::Ok(InfoPage({{"wuProduct", "Orvo"},
                                                   {"wuVersion", "2.0"},
                                                   {"wuDownload", Url("/Setup.bin")},
                                                   {"wuClientSideName", "Setup.bin"},
                                                   {"wuRunParameters", row.parameters}})));
    ASSERT_TRUE(webUpdate.CheckForUpdate());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(argsFile); })) << "the update did not run";
    // printf '%s\n' prints one empty line when it is given no argument.
    std::string expected = row.arguments.empty() ? "\n" : "";
    for (const auto& argument : row.arguments)
      expected += argument + "\n";
    EXPECT_EQ(ReadFile(argsFile), expected);
    EXPECT_FALSE(fs::exists(canary));
  }
}

// Were the update read until the server closes, whatever its Content-Length said, a server that
// never stops would keep the launcher downloading for ever (it never stalls, so no time-out ends
// it) and fill the launcher's folder; past 2^31 - 1 bytes the 32-bit count of received bytes
// would overflow, and 2^32 bytes later it would be back at the announced length. Here the
// component alone gets a body of 2^31 + 4096 bytes announced as 600000, into /dev/null.
using OverlongBody = EngineTest;

TEST_F(OverlongBody, StopsAtTheFirstReadPastTheAnnouncedLength) {
  Reply endless = Reply::Generated((std::uint64_t{1} << 31) + 4096);
  endless.headers = {"Content-Length: 600000"};
  server.Route("/endless", endless);
  webUpdate.HttpTransfer(Url("/endless"), "", "", /*ContentLengthRequired=*/true, /*ToFile=*/true,
                         "/dev/null");
  EXPECT_FALSE(webUpdate.Success());
  // No more than the announced length and one read buffer.
  EXPECT_GE(webUpdate.BytesReceived(), 600000);
  EXPECT_LE(webUpdate.BytesReceived(), 600000 + 64 * 1024);
}

}  // namespace
}  // namespace testsupport

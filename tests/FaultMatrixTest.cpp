// Fault and attack cases, end to end: the launcher program run headless against the tests'
// loopback server, one table row per case. Every row checks the launcher's promises: its exit
// status says whether it started the main program, the main program is started exactly once (when
// there is one to start), nothing is written outside the launcher's folder, no staging folder is
// left anywhere, the launcher's own files stay as they were, nothing but a verified update is ever
// placed in its folder, and no code runs that the publisher did not sign. Each row then says which
// lines the run log holds, what the launcher reported on standard error, which verified update it
// placed in its folder (if any), and, for a case that the info page alone decides, that the update
// was never asked for.

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "launcher/Unit1.h"
#include "launcher/UpdateHistory.h"
#include "platform/Environment.h"
#include "platform/ToolkitLoader.h"
#include "tests/support/LauncherFixture.h"
#include "webupdate/ReleasePage.h"
#include "webupdate/ReleasePlatform.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const Lines kMainOnly = {"main began", "main ended"};
const Lines kInstallerThenMain = {"installer began", "installer ended", "main began", "main ended"};
const Lines kInstallerOnly = {"installer began", "installer ended"};

const char* const kPagePath = "/OrvoDemoUpdate/metatags.tags";
constexpr const char* kNobody = "65534";
constexpr const char* kStagingPrefix = ".orvo-update-";

// What the launcher reports on standard error (ORVO_LAUNCHER_VERBOSE=1): the component's reason
// after "the check or the download failed: " when the check or the transfer failed or the page
// or the file was refused, after "no verified update: " when the transfer ended in an error
// without the error event (a length that is no number, a file that cannot be stored), and
// "downloaded N bytes, signature verified, placed at PATH" for an update it runs.
const std::string kCheckFailed = "the check or the download failed";
const std::string kVerified = "signature verified, placed at ";
const std::string kRefusedName = "refusing the update file name";
std::string Failed(const std::string& reason) {
  return kCheckFailed + ": " + reason;
}
std::string NotVerified(const std::string& reason) {
  return "no verified update: " + reason;
}
const std::string kNoBlock = Failed("the update's signature: the file has no signature block");
const std::string kUntrusted =
    Failed("the update's signature: the file is signed by a key that is not trusted");
const std::string kMismatch =
    Failed("the update's signature: the signature does not match the file");
const std::string kDiffers = Failed("the download differs from the release page");
const std::string kPageUntrusted = Failed("the release page is not signed by a trusted publisher");
const std::string kMalformedSize = Failed("the release page's size or hash is malformed");
std::string TooSmall(std::size_t signedSize) {
  return Failed("update of " + std::to_string(signedSize) + " bytes is too small to run");
}
// The response announced another length than the release page's size (the installer's 600000).
std::string Announced(const std::string& length) {
  return Failed("the server announced " + length + " bytes, the release page 600000");
}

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

// A program of `size` bytes (or more, when it does not fit) that records "intruder began/ended"
// if it ever runs.
std::string IntruderProgram(const std::string& log, std::size_t size) {
  return TestProgram({.log = log, .who = "intruder"}, size);
}

// What a folder holds, entry by entry (relative path to kind, mode and content), so that a
// change to anything in it shows as a difference. Symbolic links are recorded, not followed;
// a pipe or a device is recorded by its kind, never opened.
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
    } else if (S_ISFIFO(info.st_mode)) {
      entry += "pipe";
    } else if (!S_ISREG(info.st_mode)) {
      entry += "other kind of file";
    } else {
      const std::string content = ReadFile(path.string());
      entry += "file of " + std::to_string(content.size()) + " bytes, hash " +
               std::to_string(std::hash<std::string>{}(content));
    }
    snapshot[path.lexically_relative(root).string()] = entry;
  }
  return snapshot;
}

// Staging folders (and their files) anywhere below `root`.
Lines StagingLeft(const fs::path& root) {
  Lines found;
  std::error_code error;
  fs::recursive_directory_iterator it(root, error), end;
  for (; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(kStagingPrefix))
      found.push_back(it->path().string());
  }
  return found;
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

// Starts a local process that, until it is killed, keeps putting `content` (executable) at
// `path`: written beside it, then renamed over whatever is there.
pid_t StartSwapper(const std::string& path, const std::string& content) {
  const std::string beside = path + ".swap";
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child makes system calls only: the parent has threads.
  const timespec pause{0, 100000};
  for (;;) {
    const int fd = open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd >= 0) {
      (void)!write(fd, content.data(), content.size());
      close(fd);
    }
    rename(beside.c_str(), path.c_str());
    nanosleep(&pause, nullptr);
  }
}

// One case: what the server answers, and what the run must leave behind.
struct Row {
  std::string what;
  Reply page;
  std::optional<Reply> update;  // served at /Setup.bin
  Lines whos;                   // the run log by who and what
  std::string said;             // a line the launcher reports ("": none checked)
  // The verified update (executable, its block cut off) placed under fileName; none: the
  // launcher's folder is exactly as it was, whatever the case put at that name.
  std::optional<std::string> placed;
  std::string fileName = "Setup.bin";
  std::function<void()> prepare = {};  // runs after the launcher folder is laid out
  bool asked = true;                   // false: the update must never be asked for
  std::function<void()> after = {};    // runs once the launcher has ended, before the checks
  Lines casesOwn = {};  // entries of the launcher's folder that the case itself keeps changing
  int status = kExitMainProgramStarted;  // the launcher's exit status
};

const std::optional<std::string> kNothingPlaced;

// The info page alone refuses the update: it is never even asked for.
Row NeverAsked(Row row) {
  row.asked = false;
  return row;
}

class FaultMatrix : public LauncherProgramTest {
 protected:
  FaultMatrix() {
    setenv("ORVO_HEADLESS", "1", 1);
    setenv("ORVO_LAUNCHER_VERBOSE", "1", 1);
    installer = SignedInstaller(log, 600000, privateKey, sandbox);
    verified = WithoutBlock(installer);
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
    WriteTestProgram(appDir + kMainProgram, {.log = log, .who = "main"});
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
    server.Route(kPagePath, Reply::Ok(UpdatePage("2.0", installer)));
    server.Route("/Setup.bin", Reply::Ok(installer));
  }

  // The launcher as user nobody, with no capability: root's disregard of file modes is gone.
  pid_t StartLauncherAsNobody() {
    std::error_code ignored;
    fs::permissions(sandbox.Path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add, ignored);
    WriteFile(log, "");
    chmod(log.c_str(), 0666);
    return StartLauncherProgram(
        {"/usr/bin/setpriv", "--reuid", kNobody, "--regid", kNobody, "--clear-groups", "--"});
  }

  // A case's preparation that installs a main program of `version` (the file version the
  // launcher reads), which records its start like the fixture's main program does.
  std::function<void()> Installed(const std::string& version) {
    return [this, version] {
      WriteTestProgram(appDir + kMainProgram, {.log = log, .who = "main", .version = version});
    };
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
    // What the case itself keeps changing is not looked at: it may change while it is read. Nor
    // is the launcher's own record of update outcomes, which the cases about it check.
    std::vector<fs::path> casesOwn = {appDir + launcher::kStateFile};
    for (const auto& name : row.casesOwn)
      casesOwn.push_back(appDir + name);
    const Snapshot folderBefore = TakeSnapshot(appDir, casesOwn);
    const std::size_t updateRequests = server.RequestCount("/Setup.bin");

    const int status =
        WaitForLauncherProgram(asNobody ? StartLauncherAsNobody() : StartLauncherProgram());
    if (row.after) row.after();
    EXPECT_EQ(status, row.status) << "the launcher's exit status";
    if (!row.whos.empty() && row.whos.back() == "main ended") {
      EXPECT_TRUE(WaitForLog("main ended")) << "the main program was not started";
    }
    EXPECT_EQ(Whos(), row.whos);
    const std::string said = ReadFile(sandbox.File("stderr.txt"));
    // Values from the network reach the log escaped: no control byte but the line ends.
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](char c) { return c != '\n' && (c < 0x20 || c == 0x7f); }),
              0)
        << said;
    if (!row.said.empty()) {
      EXPECT_NE(said.find(row.said), std::string::npos) << said;
    }
    if (!row.asked) {
      EXPECT_EQ(server.RequestCount("/Setup.bin"), updateRequests) << "the update was asked for\n"
                                                                   << said;
    }

    // Nothing written outside the launcher's folder: not beside it, not in the temporary folder
    // (the sandbox is TMPDIR), not in the current folder, not where a climbing or absolute file
    // name points; and no staging folder is left anywhere, the launcher's folder included.
    EXPECT_EQ(TakeSnapshot(sandbox.Path(), notOurs), outsideBefore);
    for (const auto& target : outsideTargets) {
      EXPECT_EQ(fs::exists(fs::symlink_status(target)), existedOutside[target.string()]) << target;
    }
    EXPECT_EQ(StagingLeft(sandbox.Path()), Lines{});

    // In the launcher's folder only a placed update may have changed or appeared.
    const Snapshot folderAfter = TakeSnapshot(appDir, casesOwn);
    const auto mayChange = [&](const std::string& path) {
      return row.placed && path == row.fileName;
    };
    for (const auto& [path, entry] : folderBefore) {
      if (mayChange(path)) continue;
      const auto after = folderAfter.find(path);
      EXPECT_TRUE(after != folderAfter.end() && after->second == entry)
          << path << " was " << entry << ", is "
          << (after == folderAfter.end() ? "gone" : after->second);
    }
    for (const auto& [path, entry] : folderAfter) {
      if (!folderBefore.contains(path)) {
        EXPECT_TRUE(mayChange(path)) << "new in the launcher's folder: " << path;
      }
    }
    if (row.placed) {
      const std::string file = appDir + row.fileName;
      struct stat info {};
      ASSERT_EQ(lstat(file.c_str(), &info), 0) << "no update placed at " << file;
      ASSERT_TRUE(S_ISREG(info.st_mode));
      const std::string content = ReadFile(file);
      EXPECT_EQ(content.size(), row.placed->size());
      EXPECT_TRUE(content == *row.placed) << "the placed update is not the verified one";
      EXPECT_EQ(info.st_mode & 0111, 0111u) << "mode " << std::oct << info.st_mode;
    }
  }

  std::string SignedByPublisher(const std::string& payload) {
    TestKey publisher;
    publisher.privatePem = privateKey;
    return Signed(payload, publisher, sandbox);
  }

  // A signed installer of 600000 bytes that records its start and end and does `what` besides.
  std::string InstallerThat(ProgramSettings what) {
    what.log = log;
    what.who = "installer";
    return SignedByPublisher(TestProgram(what, 600000 - platform::kSignatureBlockSize));
  }

  // The publisher's page offering `update` as Setup.bin, with `extra` tags.
  Reply OfferOf(const std::string& update, const Tags& extra = {},
                const std::string& version = "2.0") {
    Tags tags = {{"wuProduct", "Orvo Command"},
                 {"wuVersion", version},
                 {"wuDownload", "http://updates.orvo.example/Setup.bin"},
                 {"wuClientSideName", "Setup.bin"}};
    tags.insert(tags.end(), extra.begin(), extra.end());
    return Reply::Ok(SignedInfoPage(privateKey, tags, update));
  }

  // The SHA-512 that a page states for `update` (without its signature block).
  static std::string PayloadSha512(const std::string& update) {
    platform::Sha512Stream hash;
    hash.Update({reinterpret_cast<const std::uint8_t*>(update.data()),
                 update.size() - platform::kSignatureBlockSize});
    return webupdate::ToHex(hash.Final());
  }

  std::string StateFile() const { return appDir + launcher::kStateFile; }
  launcher::UpdateHistory History() const {
    return launcher::UpdateHistory::Parse(fs::exists(StateFile()) ? ReadFile(StateFile()) : "");
  }
  // A state file that remembers `update` as failed `failures` times, the last time `ago`.
  void RememberFailed(const std::string& update, std::chrono::seconds ago, int failures = 1) {
    const auto at = webupdate::UtcNow() - ago;
    WriteFile(StateFile(), "OrvoLauncherState/1\nfailed " + PayloadSha512(update) + " " +
                               std::to_string(at.time_since_epoch().count()) + " " +
                               std::to_string(failures) + "\n");
  }

  std::string installer;  // a signed update of 600000 bytes that records that it ran
  std::string verified;   // the same without its signature block: what a run places

 private:
  bool mounted_ = false;
};

TEST_F(FaultMatrix, NetworkFaultsOfTheInfoPage) {
  const std::string page = UpdatePage("2.0", installer);
  const std::string tags = page.substr(0, page.find("<body>"));
  const std::string longLine(10000, 'L');
  const std::string nul(1, '\0');
  // A page with these tags and their statement, signed by the publisher.
  const auto signedPage = [&](const std::string& version, const std::string& download) {
    return Reply::Ok(SignedInfoPage(privateKey,
                                    {{"wuProduct", "Orvo Command"},
                                     {"wuVersion", version},
                                     {"wuDownload", download},
                                     {"wuClientSideName", "Setup.bin"}},
                                    installer));
  };
  const Row rows[] = {
      {"stall before the headers",
       Changed(Reply::Ok(page), [](Reply& r) { r.stallBeforeHeaders = Reply::kUntilStop; }),
       Reply::Ok(installer), kMainOnly, Failed("no byte for 2 s"), kNothingPlaced},
      {"stall in the body before the tags",
       Changed(Reply::Ok(page), [](Reply& r) { r.stallAfterBodyBytes = 20; }), Reply::Ok(installer),
       kMainOnly, Failed("no byte for 2 s"), kNothingPlaced},
      // A page whose connection ends in an error is a failed page, whatever arrived before.
      {"stall in the body after the tags",
       Changed(Reply::Ok(page), [&](Reply& r) { r.stallAfterBodyBytes = tags.size(); }),
       Reply::Ok(installer), kMainOnly, Failed("no byte for 2 s"), kNothingPlaced},
      {"connection dropped before the tags",
       Changed(Reply::Ok(page), [](Reply& r) { r.dropAfterBodyBytes = 20; }), Reply::Ok(installer),
       kMainOnly, kCheckFailed, kNothingPlaced},
      {"body longer than its Content-Length",
       WithLength(page + std::string(5000, ' '), std::to_string(page.size())), Reply::Ok(installer),
       kInstallerThenMain, kVerified, verified},
      {"body shorter than its Content-Length", WithLength(page, std::to_string(page.size() + 5000)),
       Reply::Ok(installer), kInstallerThenMain, kVerified, verified},
      {"no Content-Length", Reply::WithoutLength(page), Reply::Ok(installer), kInstallerThenMain,
       kVerified, verified},
      {"Content-Length not a number", WithLength(page, "abc"), Reply::Ok(installer), kMainOnly,
       Failed("Content-Length is not an integer: abc"), kNothingPlaced},
      {"Content-Length negative", WithLength(page, "-1"), Reply::Ok(installer), kInstallerThenMain,
       kVerified, verified},
      {"Content-Length 2^31 - 1", WithLength(page, "2147483647"), Reply::Ok(installer),
       kInstallerThenMain, kVerified, verified},
      {"Content-Length 2^31", WithLength(page, "2147483648"), Reply::Ok(installer), kMainOnly,
       Failed("Content-Length is not an integer: 2147483648"), kNothingPlaced},
      {"Content-Length beyond 64 bits", WithLength(page, "99999999999999999999999"),
       Reply::Ok(installer), kMainOnly, Failed("Content-Length is not an integer"), kNothingPlaced},
      {"404 page with a length", Reply::Status(404, "<html>Not Found</html>"), Reply::Ok(installer),
       kMainOnly, Failed("the server answered with HTTP status 404"), kNothingPlaced},
      {"503 page without a length",
       Changed(Reply::WithoutLength("<html>busy</html>"),
               [](Reply& r) { r.statusLine = "HTTP/1.0 503 Service Unavailable"; }),
       Reply::Ok(installer), kMainOnly, Failed("the server answered with HTTP status 503"),
       kNothingPlaced},
      // An error page is no info page, whatever it carries.
      {"404 page carrying the tags", Reply::Status(404, page), Reply::Ok(installer), kMainOnly,
       Failed("the server answered with HTTP status 404"), kNothingPlaced},
      {"a reply that is not HTTP",
       Changed(Reply::Ok(page), [](Reply& r) { r.statusLine = "SSH-2.0-OpenSSH"; }),
       Reply::Ok(installer), kMainOnly, kCheckFailed, kNothingPlaced},
      // About a second for the whole page: well within the page deadline.
      {"one byte at a time", Changed(Reply::Ok(page), [](Reply& r) { r.trickle = true; }),
       Reply::Ok(installer), kInstallerThenMain, kVerified, verified},
      {"redirection loop",
       Reply::Redirect(302, std::string("http://updates.orvo.example") + kPagePath),
       Reply::Ok(installer), kMainOnly, kCheckFailed, kNothingPlaced},
      {"version tag of 10000 characters", signedPage(longLine, "http://u.example/Setup.bin"),
       Reply::Ok(installer), kMainOnly, kCheckFailed, kNothingPlaced},
      {"download tag of 10000 characters", signedPage("2.0", "http://u.example/" + longLine),
       Reply::Ok(installer), kMainOnly, kCheckFailed, kNothingPlaced},
      {"line of 10000 characters before the tags", Reply::Ok(longLine + "\r\n" + page),
       Reply::Ok(installer), kInstallerThenMain, kVerified, verified},
      {"NUL byte before the tags", Reply::Ok(nul + page), Reply::Ok(installer), kMainOnly,
       kCheckFailed, kNothingPlaced},
      {"NUL byte inside the version value",
       signedPage("2" + nul + ".0", "http://u.example/Setup.bin"), Reply::Ok(installer), kMainOnly,
       kCheckFailed, kNothingPlaced},
      {"NUL bytes after the tags", Reply::Ok(tags + std::string(100, '\0') + "</html>"),
       Reply::Ok(installer), kInstallerThenMain, kVerified, verified},
  };
  for (const Row& row : rows)
    Check(row);
  // A large page within the component's 64 MiB cap is read whole. Its 50 MB can take a busy
  // machine longer than the tests' launcher allows a page (2 s without a byte, 8 s in all), so
  // it runs under the limits a product build has.
  Check({"50 MB page", Reply::Ok(UpdatePage("2.0", installer, "Setup.bin", 50u << 20)),
         Reply::Ok(installer), kInstallerThenMain, kVerified, verified},
        ORVO_PRODUCT_LIMITS_LAUNCHER);
}

// Whatever goes wrong with the update's transfer, nothing of it stays: the bytes went into a
// staging folder of the launcher's own, which is removed. A response that announces any length
// but the release page's size is refused before its first byte.
TEST_F(FaultMatrix, NetworkFaultsOfTheUpdateDownload) {
  const std::string longer = installer + std::string(100, '#');
  // The installer with NUL bytes in its padding, signed again.
  std::string nulInstaller = WithoutBlock(installer);
  nulInstaller.replace(nulInstaller.size() - 1000, 1000, std::string(1000, '\0'));
  const std::string signedNuls = SignedByPublisher(nulInstaller);
  const Reply page = Reply::Ok(UpdatePage("2.0", installer));
  const Row rows[] = {
      // The stall ends the transfer before any response arrived.
      {"stall before the headers", page,
       Changed(Reply::Ok(installer), [](Reply& r) { r.stallBeforeHeaders = Reply::kUntilStop; }),
       kMainOnly, Failed("no byte for 2 s"), kNothingPlaced},
      {"stall in the middle of the body", page,
       Changed(Reply::Ok(installer), [](Reply& r) { r.stallAfterBodyBytes = 300000; }), kMainOnly,
       Failed("no byte for 2 s"), kNothingPlaced},
      {"connection dropped after 550000 bytes", page,
       Changed(Reply::Ok(installer), [](Reply& r) { r.dropAfterBodyBytes = 550000; }), kMainOnly,
       Failed("received 550000 of 600000 bytes"), kNothingPlaced},
      {"body longer than its Content-Length", page,
       WithLength(longer, std::to_string(installer.size())), kMainOnly,
       Failed("more data than announced"), kNothingPlaced},
      {"body shorter than its Content-Length", page,
       WithLength(installer, std::to_string(installer.size() + 1)), kMainOnly, Announced("600001"),
       kNothingPlaced},
      {"no Content-Length", page, Reply::WithoutLength(installer), kMainOnly,
       Failed("the response has no Content-Length"), kNothingPlaced},
      // A length that is no 32-bit number fails the transfer without the error event: the
      // launcher reports it when it finds no verified update.
      {"Content-Length not a number", page, WithLength(installer, "abc"), kMainOnly,
       NotVerified("Content-Length is not an integer: abc"), kNothingPlaced},
      {"Content-Length negative", page, WithLength(installer, "-600000"), kMainOnly,
       Announced("-600000"), kNothingPlaced},
      {"Content-Length 2^31 - 1", page, WithLength(installer, "2147483647"), kMainOnly,
       Announced("2147483647"), kNothingPlaced},
      {"Content-Length 2^31", page, WithLength(installer, "2147483648"), kMainOnly,
       NotVerified("Content-Length is not an integer: 2147483648"), kNothingPlaced},
      {"404 page with a length", page, Reply::Status(404, "<html>Not Found</html>"), kMainOnly,
       Failed("the server answered with HTTP status 404"), kNothingPlaced},
      {"500 page without a length", page,
       Changed(Reply::WithoutLength("<html>oops</html>"),
               [](Reply& r) { r.statusLine = "HTTP/1.0 500 Internal Server Error"; }),
       kMainOnly, Failed("the server answered with HTTP status 500"), kNothingPlaced},
      // About 4 MB a second: far above the minimum rate.
      {"4 KB at a time", page,
       Changed(Reply::Ok(installer),
               [](Reply& r) {
                 r.trickle = true;
                 r.trickleBytes = 4096;
               }),
       kInstallerThenMain, kVerified, verified},
      // A redirection loop ends at the last redirection, which is no file.
      {"redirection loop", page, Reply::Redirect(302, "http://updates.orvo.example/Setup.bin"),
       kMainOnly, kCheckFailed, kNothingPlaced},
      {"NUL bytes in the update", Reply::Ok(UpdatePage("2.0", signedNuls)), Reply::Ok(signedNuls),
       kInstallerThenMain, kVerified, nulInstaller},
  };
  for (const Row& row : rows)
    Check(row);
}

TEST_F(FaultMatrix, TheConnectionItselfFails) {
  const std::string refusingProxy = "http://127.0.0.1:" + std::to_string(ClosedPort());
  const Reply page = Reply::Ok(UpdatePage("2.0", installer));
  const Reply toNowhere =
      Reply::Ok(SignedInfoPage(privateKey,
                               {{"wuProduct", "Orvo Command"},
                                {"wuVersion", "2.0"},
                                {"wuDownload", "http://nonexistent.invalid/Setup.bin"},
                                {"wuClientSideName", "Setup.bin"}},
                               installer));
  Reply proxyAuthentication = Reply::Status(407, "<html>who are you?</html>");
  proxyAuthentication.statusLine = "HTTP/1.0 407 Proxy Authentication Required";
  proxyAuthentication.headers.push_back("Proxy-Authenticate: Basic realm=\"proxy\"");
  const Row rows[] = {
      {"the proxy refuses the connection", page, Reply::Ok(installer), kMainOnly, kCheckFailed,
       kNothingPlaced, "Setup.bin", [&] { setenv("http_proxy", refusingProxy.c_str(), 1); }},
      {"the proxy closes without a reply", NoReply(), Reply::Ok(installer), kMainOnly, kCheckFailed,
       kNothingPlaced},
      {"the proxy answers 407", proxyAuthentication, Reply::Ok(installer), kMainOnly,
       Failed("the proxy answered with HTTP status 407: it asks for credentials"), kNothingPlaced},
      {"the page proxy accepts, the update proxy closes", page, NoReply(), kMainOnly, kCheckFailed,
       kNothingPlaced},
      {"the update's host name does not resolve", toNowhere, Reply::Ok(installer), kMainOnly,
       kCheckFailed, kNothingPlaced, "Setup.bin",
       [] { setenv("no_proxy", "nonexistent.invalid", 1); }},
      {"the page redirects to a host name that does not resolve",
       Reply::Redirect(302, "http://nonexistent.invalid/metatags.tags"), Reply::Ok(installer),
       kMainOnly, kCheckFailed, kNothingPlaced, "Setup.bin",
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
         kCheckFailed, kNothingPlaced, "Setup.bin", [] { unsetenv("http_proxy"); }});
}

// Each tampered file is served under a page that the publisher signed for exactly those bytes,
// so that the page lets it through and the file's own signature block is what refuses it. A
// file of 500000 bytes or less is refused on the page's size alone, before any download.
TEST_F(FaultMatrix, SignatureFaults) {
  const TestKey stranger = TestKey::Generate();
  const std::size_t block = installer.size() - platform::kSignatureBlockSize;
  auto flipped = [&](std::size_t at) {
    std::string file = installer;
    file[at] = static_cast<char>(file[at] ^ 0x01);
    return file;
  };
  const std::string inPayload = flipped(block - 1000);  // in the padding: it would still run
  const std::string inSignature = flipped(block + 10);
  const std::string inKey = flipped(block + 64 + 5);
  const std::string inMagic = flipped(block + 96 + 3);
  const std::string cut = installer.substr(0, installer.size() - 1);
  const std::string appended = installer + "x";
  const std::string byStranger = SignedInstaller(log, 600000, stranger.privatePem, sandbox);
  // Another payload under the trusted block of the installer.
  const std::string movedBlock = IntruderProgram(log, block) + installer.substr(block);
  const std::string signedTwice = SignedByPublisher(installer);
  const std::string emptySigned = SignedByPublisher("");
  const std::string foreignBlock = installer.substr(block);  // 112 bytes, made for another payload
  const std::string smallInstaller = SignedInstaller(log, 9000, privateKey, sandbox);
  // A page for exactly `file`, served with it.
  const auto pageFor = [](const std::string& file, std::size_t pageSize = 0) {
    return Reply::Ok(UpdatePage("2.0", file, "Setup.bin", pageSize));
  };
  const Row rows[] = {
      {"valid", pageFor(installer), Reply::Ok(installer), kInstallerThenMain, kVerified, verified},
      {"bit flipped in the payload", pageFor(inPayload), Reply::Ok(inPayload), kMainOnly, kMismatch,
       kNothingPlaced},
      {"bit flipped in the signature", pageFor(inSignature), Reply::Ok(inSignature), kMainOnly,
       kMismatch, kNothingPlaced},
      {"bit flipped in the key", pageFor(inKey), Reply::Ok(inKey), kMainOnly, kUntrusted,
       kNothingPlaced},
      {"bit flipped in the magic", pageFor(inMagic), Reply::Ok(inMagic), kMainOnly, kNoBlock,
       kNothingPlaced},
      {"block cut short by one byte", pageFor(cut), Reply::Ok(cut), kMainOnly, kNoBlock,
       kNothingPlaced},
      {"one byte after the block", pageFor(appended), Reply::Ok(appended), kMainOnly, kNoBlock,
       kNothingPlaced},
      {"valid signature by a key that is not trusted", pageFor(byStranger), Reply::Ok(byStranger),
       kMainOnly, kUntrusted, kNothingPlaced},
      {"trusted block moved onto another payload", pageFor(movedBlock), Reply::Ok(movedBlock),
       kMainOnly, kMismatch, kNothingPlaced},
      // The page is the publisher's for the installer; the server sends other bytes of the same
      // size. The hash taken while writing differs before the block is even looked at.
      {"the page's installer, a tampered file served", pageFor(installer), Reply::Ok(inPayload),
       kMainOnly, kDiffers, kNothingPlaced},
      // The outer block is the publisher's; what it signed, the inner block included, runs.
      {"signed twice by the publisher", pageFor(signedTwice), Reply::Ok(signedTwice),
       kInstallerThenMain, kVerified, installer},
      // A size of 0 is no size a page may state.
      NeverAsked(
          {"empty file", pageFor(""), Reply::Ok(""), kMainOnly, kMalformedSize, kNothingPlaced}),
      // The size rule reads the page's signed size, never the bytes of a large page before it.
      NeverAsked({"empty file after a large page", pageFor("", 600000), Reply::Ok(""), kMainOnly,
                  kMalformedSize, kNothingPlaced}),
      NeverAsked({"exactly 112 bytes", pageFor(emptySigned), Reply::Ok(emptySigned), kMainOnly,
                  TooSmall(112), kNothingPlaced}),
      NeverAsked({"signed update of 9000 bytes after a large page", pageFor(smallInstaller, 600000),
                  Reply::Ok(smallInstaller), kMainOnly, TooSmall(9000), kNothingPlaced}),
      NeverAsked({"112 bytes of a block made for another payload, after a large page",
                  pageFor(foreignBlock, 600000), Reply::Ok(foreignBlock), kMainOnly, TooSmall(112),
                  kNothingPlaced}),
      NeverAsked({"112 bytes signing an empty payload, after a large page",
                  pageFor(emptySigned, 600000), Reply::Ok(emptySigned), kMainOnly, TooSmall(112),
                  kNothingPlaced}),
  };
  for (const Row& row : rows)
    Check(row);

  // A build that trusts no key refuses even the publisher's valid page, before any download.
  Check(NeverAsked({"valid, but the launcher trusts no key", pageFor(installer),
                    Reply::Ok(installer), kMainOnly, kPageUntrusted, kNothingPlaced}),
        ORVO_NOKEYS_LAUNCHER);
}

TEST_F(FaultMatrix, ClientFileNames) {
  auto offering = [&](const std::string& name) {
    return Reply::Ok(UpdatePage("2.0", installer, name));
  };
  const Row rows[] = {
      NeverAsked({"..", offering(".."), Reply::Ok(installer), kMainOnly, kRefusedName,
                  kNothingPlaced, ".."}),
      {"../../x", offering("../../x"), Reply::Ok(installer), kInstallerThenMain, kVerified,
       verified, "x"},
      {"/etc/x", offering("/etc/x"), Reply::Ok(installer), kInstallerThenMain, kVerified, verified,
       "x"},
      {"C:\\x\\y", offering("C:\\x\\y"), Reply::Ok(installer), kInstallerThenMain, kVerified,
       verified, "y"},
      {"a/b\\c:d", offering("a/b\\c:d"), Reply::Ok(installer), kInstallerThenMain, kVerified,
       verified, "d"},
      NeverAsked({"empty", offering(""), Reply::Ok(installer), kMainOnly, kRefusedName,
                  kNothingPlaced, ""}),
      NeverAsked(
          {".", offering("."), Reply::Ok(installer), kMainOnly, kRefusedName, kNothingPlaced, "."}),
      NeverAsked({"a folder part only: x/", offering("x/"), Reply::Ok(installer), kMainOnly,
                  kRefusedName, kNothingPlaced, ""}),
      // A value longer than the tag window reads as empty, which is not the name the statement
      // was signed for.
      NeverAsked({"4000 characters", offering(std::string(4000, 'n')), Reply::Ok(installer),
                  kMainOnly, kPageUntrusted, kNothingPlaced, ""}),
      {"254 characters, the longest value", offering(std::string(254, 'n')), Reply::Ok(installer),
       kInstallerThenMain, kVerified, verified, std::string(254, 'n')},
      NeverAsked({"a folder of the launcher's: Icons", offering("Icons"), Reply::Ok(installer),
                  kMainOnly, kRefusedName, kNothingPlaced, "Icons"}),
      // The launcher never downloads over its own program.
      NeverAsked({"the launcher's own program", offering("OrvoLauncher"), Reply::Ok(installer),
                  kMainOnly, kRefusedName, kNothingPlaced, "OrvoLauncher"}),
  };
  for (const Row& row : rows)
    Check(row);
}

// The info page, which anyone on the network path can change, names the update file. Were the
// main program (or the windowed toolkit module) accepted as that name, the update would replace
// it. Such names are refused: nothing is downloaded and the launcher's own files stay as they
// were, whatever the file is.
TEST_F(FaultMatrix, UpdateFileNamesThatNameTheLaunchersOwnFilesAreRefused) {
  const std::string intruder = IntruderProgram(log, 10000);
  const std::string bigIntruder = IntruderProgram(log, 600000);
  auto offering = [](const std::string& file, const std::string& name) {
    return Reply::Ok(UpdatePage("2.0", file, name));
  };
  const Row rows[] = {
      // Refused on its size first.
      NeverAsked({"the main program, small unsigned", offering(intruder, kMainProgram),
                  Reply::Ok(intruder), kMainOnly, TooSmall(10000), kNothingPlaced, kMainProgram}),
      NeverAsked({"the main program, large unsigned", offering(bigIntruder, kMainProgram),
                  Reply::Ok(bigIntruder), kMainOnly, kRefusedName, kNothingPlaced, kMainProgram}),
      NeverAsked({"the main program, the publisher's installer", offering(installer, kMainProgram),
                  Reply::Ok(installer), kMainOnly, kRefusedName, kNothingPlaced, kMainProgram}),
      NeverAsked({"the toolkit module", offering(bigIntruder, platform::kToolkitModule),
                  Reply::Ok(bigIntruder), kMainOnly, kRefusedName, kNothingPlaced,
                  platform::kToolkitModule}),
  };
  for (const Row& row : rows)
    Check(row);
}

// A verified update from an earlier run lies at the client file name, executable. A refused
// download, small or large, leaves it exactly as it was: the bytes of a download never reach that
// name unless they are verified.
TEST_F(FaultMatrix, ARefusedDownloadLeavesTheUpdateBeforeItAsItWas) {
  const std::string intruder = IntruderProgram(log, 10000);
  const std::string bigIntruder = IntruderProgram(log, 600000);
  const auto earlierUpdate = [&] {
    WriteFile(appDir + "Setup.bin", verified);
    chmod((appDir + "Setup.bin").c_str(), 0755);
  };
  const Row rows[] = {
      NeverAsked({"small unsigned download over a verified update",
                  Reply::Ok(UpdatePage("2.0", intruder)), Reply::Ok(intruder), kMainOnly,
                  TooSmall(10000), kNothingPlaced, "Setup.bin", earlierUpdate}),
      {"large unsigned download over a verified update", Reply::Ok(UpdatePage("2.0", bigIntruder)),
       Reply::Ok(bigIntruder), kMainOnly, kNoBlock, kNothingPlaced, "Setup.bin", earlierUpdate},
  };
  for (const Row& row : rows)
    Check(row);
}

TEST_F(FaultMatrix, FaultsOfTheLaunchersFolder) {
  const std::string old = "an older update, kept";
  const std::string precious = sandbox.File("precious.txt");
  const Reply page = Reply::Ok(UpdatePage("2.0", installer));
  const std::string background = appDir + kBackgroundFile;
  const Row rows[] = {
      // A folder cannot be replaced by a file: the verified update stays in staging and goes.
      {"the update file's path is a folder", page, Reply::Ok(installer), kMainOnly,
       Failed("cannot place the update at " + appDir + "Setup.bin: Is a directory"), kNothingPlaced,
       "Setup.bin",
       [&] {
         fs::create_directory(appDir + "Setup.bin");
         WriteFile(appDir + "Setup.bin/inside", old);
       }},
      // The link itself is replaced by the verified update, never written through; its target
      // stays as it was (the snapshot outside the folder shows it, and it is checked below).
      {"the update file's path is a link to a file elsewhere", page, Reply::Ok(installer),
       kInstallerThenMain, kVerified, verified, "Setup.bin",
       [&] {
         WriteFile(precious, old);
         fs::create_symlink(precious, appDir + "Setup.bin");
       }},
      {"the update file's path is a dangling link", page, Reply::Ok(installer), kInstallerThenMain,
       kVerified, verified, "Setup.bin",
       [&] { fs::create_symlink(sandbox.File("never-made"), appDir + "Setup.bin"); }},
      {"an existing read-only update file (as root)", page, Reply::Ok(installer),
       kInstallerThenMain, kVerified, verified, "Setup.bin",
       [&] {
         WriteFile(appDir + "Setup.bin", old);
         chmod((appDir + "Setup.bin").c_str(), 0444);
       }},
      {"background missing", page, Reply::Ok(installer), kMainOnly, "", kNothingPlaced, "Setup.bin",
       [&] { fs::remove(background); }},
      {"background empty", page, Reply::Ok(installer), kMainOnly, "", kNothingPlaced, "Setup.bin",
       [&] { WriteFile(background, ""); }},
      {"background not a picture", page, Reply::Ok(installer), kMainOnly, "", kNothingPlaced,
       "Setup.bin", [&] { WriteFile(background, "GIF89a, not a PNG"); }},
      {"background cut in half", page, Reply::Ok(installer), kMainOnly, "", kNothingPlaced,
       "Setup.bin",
       [&] {
         const std::string whole = ReadFile(background);
         WriteFile(background, whole.substr(0, whole.size() / 2));
       }},
      {"background announcing 20000 x 20000 pixels", page, Reply::Ok(installer), kMainOnly,
       "is too large", kNothingPlaced, "Setup.bin",
       [&] { WriteFile(background, PngHeaderOnly(20000, 20000)); }},
      {"background is a folder", page, Reply::Ok(installer), kMainOnly, "", kNothingPlaced,
       "Setup.bin",
       [&] {
         fs::remove(background);
         fs::create_directory(background);
       }},
      // The launcher says so in its exit status.
      {"main program missing",
       page,
       Reply::Ok(installer),
       kInstallerOnly,
       "cannot start",
       verified,
       "Setup.bin",
       [&] { fs::remove(appDir + kMainProgram); },
       true,
       {},
       {},
       kExitMainProgramNotStarted},
      {"main program not executable",
       page,
       Reply::Ok(installer),
       kInstallerOnly,
       "cannot start",
       verified,
       "Setup.bin",
       [&] { chmod((appDir + kMainProgram).c_str(), 0644); },
       true,
       {},
       {},
       kExitMainProgramNotStarted},
  };
  for (const Row& row : rows) {
    const std::size_t requests = server.Requests().size();
    Check(row);
    if (row.what.starts_with("background")) {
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
  const Reply page = Reply::Ok(UpdatePage("2.0", installer));
  const Row rows[] = {
      // The control: as nobody in a folder it may write, the update installs.
      {"a folder nobody may write", page, Reply::Ok(installer), kInstallerThenMain, kVerified,
       verified, "Setup.bin", [&] { chmod(appDir.c_str(), 0777); }},
      // The log says why no update can land (a root-owned install run by a user, say); the
      // download finds no place for its staging folder.
      {"a read-only launcher folder", page, Reply::Ok(installer), kMainOnly,
       NotVerified("cannot make a private folder in " + appDir + ": Permission denied"),
       kNothingPlaced, "Setup.bin", [&] { chmod(appDir.c_str(), 0555); }},
      // A file's mode guards its content, the folder's mode its names. The update is placed by
      // a rename, which the folder allows, and a user who installed the launcher where they may
      // write expects the update to land: the read-only file is replaced, as `mv` would, not
      // written through.
      {"an existing read-only update file", page, Reply::Ok(installer), kInstallerThenMain,
       kVerified, verified, "Setup.bin",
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

TEST_F(FaultMatrix, AFullDiskWhileDownloadingLeavesNothing) {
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
  ASSERT_GT(room, 600000u);
  const std::string large = SignedInstaller(log, room + 400000, privateKey, sandbox);
  const Row row{"the disk fills while downloading",
                Reply::Ok(UpdatePage("2.0", large)),
                Reply::Ok(large),
                kMainOnly,
                NotVerified("cannot write the update: No space left on device"),
                kNothingPlaced};
  server.Route(kPagePath, row.page);
  server.Route("/Setup.bin", *row.update);
  Run(row);
  struct statvfs afterwards {};
  ASSERT_EQ(statvfs(appDir.c_str(), &afterwards), 0);
  EXPECT_EQ(std::uint64_t{afterwards.f_bavail} * afterwards.f_frsize, room)
      << "the part was not removed";
}

// Attacks on the update by whoever controls the network path or the update server, or can
// write in the launcher's folder, each as one row (their names are those of The Update
// Framework's threat model, as docs/reliability.md lists them).
TEST_F(FaultMatrix, Attacks) {
  const TestKey stranger = TestKey::Generate();
  const std::string byStranger = SignedInstaller(log, 600000, stranger.privatePem, sandbox);
  const std::string unsignedFile = IntruderProgram(log, 600000);
  const auto offer = [](const std::string& version, const std::string& name) {
    return Tags{{"wuProduct", "Orvo Command"},
                {"wuVersion", version},
                {"wuDownload", "http://updates.orvo.example/Setup.bin"},
                {"wuClientSideName", name}};
  };
  // A file planted under a name that the main program would read from the launcher's folder:
  // a library it loads, its settings. Unsigned bytes under the publisher's page reach the
  // staging folder and are refused there; a page signed by another key is refused at once.
  const auto planted = [&](const std::string& name) {
    return std::vector<Row>{
        {"arbitrary installation: " + name + ", unsigned, under the publisher's page",
         Reply::Ok(UpdatePage("2.0", unsignedFile, name)), Reply::Ok(unsignedFile), kMainOnly,
         kNoBlock, kNothingPlaced, name},
        NeverAsked({"arbitrary installation: " + name + ", page and file signed by a foreign key",
                    Reply::Ok(SignedInfoPage(stranger.privatePem, offer("2.0", name), byStranger)),
                    Reply::Ok(byStranger), kMainOnly, kPageUntrusted, kNothingPlaced, name}),
    };
  };
  // The publisher's statement for Setup.bin on a page that names the library instead.
  Tags mixed = offer("2.0", "libOrvoCore.so");
  for (const auto& tag : ReleaseTags(privateKey, offer("2.0", "Setup.bin"), installer))
    mixed.push_back(tag);

  Reply slowPage = Reply::Ok(UpdatePage("2.0", installer));
  slowPage.trickle = true;
  slowPage.trickleDelay = std::chrono::milliseconds(500);
  Reply slowUpdate = Reply::Ok(installer);  // 200 bytes a second
  slowUpdate.trickle = true;
  slowUpdate.trickleBytes = 100;
  slowUpdate.trickleDelay = std::chrono::milliseconds(500);
  Reply endless = Reply::Generated(std::uint64_t{1} << 40);
  endless.headers = {"Content-Length: 2147483647"};

  // A local process that keeps putting another program at the client file name.
  const std::string clientFile = appDir + "Setup.bin";
  const std::string intruder = IntruderProgram(log, 1000);
  pid_t swapper = -1;
  const auto startSwapper = [&] {
    swapper = StartSwapper(clientFile, intruder);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(clientFile); })) << "the swapper never swapped";
  };
  const auto stopSwapper = [&] {
    EXPECT_EQ(waitpid(swapper, nullptr, WNOHANG), 0) << "the swapper ended before the launcher";
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
  };
  const std::string outside = sandbox.File("outside.txt");
  const std::string outsideText = "a file outside the launcher's folder";

  std::vector<Row> rows = {
      NeverAsked({"mix-and-match: the statement for Setup.bin on a page naming libOrvoCore.so",
                  Reply::Ok(InfoPage(mixed)), Reply::Ok(installer), kMainOnly, kPageUntrusted,
                  kNothingPlaced, "libOrvoCore.so"}),
      // The dotted-number rule refuses an older version before the page's statement is read;
      // the statement's own rollback rule backs hosts that compare versions otherwise.
      NeverAsked({"rollback: 2.0.0.0 installed, the publisher's page for 1.5.0.0",
                  Reply::Ok(UpdatePage("1.5.0.0", installer)), Reply::Ok(installer), kMainOnly,
                  "no newer version", kNothingPlaced, "Setup.bin", Installed("2.0.0.0")}),
      NeverAsked({"replay: 2.0.0.0 installed, the publisher's page for 2.0.0.0",
                  Reply::Ok(UpdatePage("2.0.0.0", installer)), Reply::Ok(installer), kMainOnly,
                  "no newer version", kNothingPlaced, "Setup.bin", Installed("2.0.0.0")}),
      {"the control: 2.0.0.0 installed, the publisher's page for 2.0.0.1",
       Reply::Ok(UpdatePage("2.0.0.1", installer)), Reply::Ok(installer), kInstallerThenMain,
       kVerified, verified, "Setup.bin", Installed("2.0.0.0")},
      NeverAsked({"wrong software: the publisher's page for another product",
                  Reply::Ok(UpdatePage("2.0", installer, "Setup.bin", 0, "Orvo Viewer")),
                  Reply::Ok(installer), kMainOnly,
                  Failed("the release page is for \"Orvo Viewer\", not \"Orvo Command\""),
                  kNothingPlaced}),
      NeverAsked({"freeze: the publisher's page, expired",
                  Reply::Ok(SignedInfoPage(privateKey, offer("2.0", "Setup.bin"), installer,
                                           "2020-01-01T00:00:00Z")),
                  Reply::Ok(installer), kMainOnly,
                  Failed("the release page expired at 2020-01-01T00:00:00Z: the update server may "
                         "be holding back newer releases (freeze)"),
                  kNothingPlaced}),
      {"the control: the publisher's page, expiring in 2099",
       Reply::Ok(SignedInfoPage(privateKey, offer("2.0", "Setup.bin"), installer,
                                "2099-12-31T00:00:00Z")),
       Reply::Ok(installer), kInstallerThenMain, kVerified, verified},
      // The tests' launcher has a page deadline of 8 s and a rate window of 10 s
      // (tests/CMakeLists.txt). A byte every half second never trips the 2 s stall rule; the
      // page's deadline ends it, and the update's minimum rate.
      NeverAsked({"slow retrieval: the info page, a byte every 0.5 s", slowPage,
                  Reply::Ok(installer), kMainOnly, Failed("not complete within 8 s"),
                  kNothingPlaced}),
      {"slow retrieval: the update, 200 bytes a second", Reply::Ok(UpdatePage("2.0", installer)),
       slowUpdate, kMainOnly, Failed("slower than 1024 bytes a second for 10 s"), kNothingPlaced},
      // Refused on its announced length, before its first byte is stored.
      {"endless data: Content-Length 2^31 - 1 and a body that never ends",
       Reply::Ok(UpdatePage("2.0", installer)), endless, kMainOnly, Announced("2147483647"),
       kNothingPlaced},
      // The name is replaced, never written through: the other name of the file keeps its
      // content and mode.
      {"a hard link at the client file name to a file outside the folder",
       Reply::Ok(UpdatePage("2.0", installer)), Reply::Ok(installer), kInstallerThenMain, kVerified,
       verified, "Setup.bin",
       [&] {
         WriteFile(outside, outsideText);
         chmod(outside.c_str(), 0640);
         ASSERT_EQ(link(outside.c_str(), clientFile.c_str()), 0) << std::strerror(errno);
       }},
      // Nothing opens the pipe: the verified update takes its name.
      {"a FIFO at the client file name", Reply::Ok(UpdatePage("2.0", installer)),
       Reply::Ok(installer), kInstallerThenMain, kVerified, verified, "Setup.bin",
       [&] { ASSERT_EQ(mkfifo(clientFile.c_str(), 0644), 0) << std::strerror(errno); }},
  };
  // What runs is the staged copy that was verified, whatever lies at the name by then.
  Row swap{"swap between check and start: a local process keeps replacing Setup.bin",
           Reply::Ok(UpdatePage("2.0", installer)),
           Reply::Ok(installer),
           kInstallerThenMain,
           kVerified,
           kNothingPlaced,
           "Setup.bin",
           startSwapper};
  swap.after = stopSwapper;
  swap.casesOwn = {"Setup.bin", "Setup.bin.swap"};
  rows.push_back(swap);
  for (const char* name : {"libOrvoCore.so", "OrvoCommand.ini"})
    for (Row& row : planted(name))
      rows.push_back(std::move(row));

  for (const Row& row : rows)
    Check(row);
  EXPECT_EQ(ReadFile(outside), outsideText);
  EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0640));
}

// Times at both ends of the expiry's format compare in whole seconds, and values from the network
// reach the log escaped.
TEST_F(FaultMatrix, ExpiriesAtTheEdgesAndControlBytesInTheLog) {
  const auto expiring = [&](const char* expires) {
    return Reply::Ok(SignedInfoPage(privateKey,
                                    {{"wuProduct", "Orvo Command"},
                                     {"wuVersion", "2.0"},
                                     {"wuDownload", "http://updates.orvo.example/Setup.bin"},
                                     {"wuClientSideName", "Setup.bin"}},
                                    installer, expires));
  };
  const std::string kExpired = "the release page expired at ";
  const std::string escape = "3.0\x1b[2J\x07";
  Reply redirection = Reply::Redirect(302, "ftp://evil.example/\x1b]0;owned\x07");
  const Row rows[] = {
      {"expires 9999-12-31T23:59:59Z", expiring("9999-12-31T23:59:59Z"), Reply::Ok(installer),
       kInstallerThenMain, kVerified, verified},
      {"expires 2262-04-11T23:47:17Z, past 64-bit nanoseconds", expiring("2262-04-11T23:47:17Z"),
       Reply::Ok(installer), kInstallerThenMain, kVerified, verified},
      NeverAsked({"expired 1970-01-01T00:00:00Z", expiring("1970-01-01T00:00:00Z"),
                  Reply::Ok(installer), kMainOnly, kExpired + "1970-01-01T00:00:00Z",
                  kNothingPlaced}),
      NeverAsked({"expired 1600-01-01T00:00:00Z, before 64-bit nanoseconds",
                  expiring("1600-01-01T00:00:00Z"), Reply::Ok(installer), kMainOnly,
                  kExpired + "1600-01-01T00:00:00Z", kNothingPlaced}),
      NeverAsked({"expired 0001-01-01T00:00:00Z", expiring("0001-01-01T00:00:00Z"),
                  Reply::Ok(installer), kMainOnly, kExpired + "0001-01-01T00:00:00Z",
                  kNothingPlaced}),
      NeverAsked({"control bytes in the offered version of an unsigned page",
                  Reply::Ok(InfoPage({{"wuProduct", "Orvo Command"},
                                      {"wuVersion", escape},
                                      {"wuDownload", "http://updates.orvo.example/Setup.bin"},
                                      {"wuClientSideName", "Setup.bin"}})),
                  Reply::Ok(installer), kMainOnly, "offered \"3.0\\x1b[2J\\x07\"", kNothingPlaced}),
      NeverAsked({"control bytes in a refused redirection", redirection, Reply::Ok(installer),
                  kMainOnly, "\\x1b]0;owned\\x07", kNothingPlaced}),
  };
  for (const Row& row : rows)
    Check(row);
}

// The limits on time hold over every path: the page deadline over a chain of pages, the minimum
// rate over bursts that each look fast.
TEST_F(FaultMatrix, TheTimeLimitsHoldOverChainsAndBursts) {
  // Each page alone arrives in about 4 s, within the 8 s deadline; three of them do not.
  const auto slowly = [](std::string body) {
    Reply reply = Reply::Ok(body);
    reply.trickle = true;
    reply.trickleDelay = std::chrono::milliseconds(250);
    reply.trickleBytes = body.size() / 16 + 1;
    return reply;
  };
  const auto redirecting = [&](const std::string& to) {
    return slowly(InfoPage({{"wuRedirection", "http://updates.orvo.example/" + to}}));
  };
  server.Route("/second.tags", redirecting("third.tags"));
  server.Route("/third.tags", slowly(UpdatePage("2.0", installer)));
  Check(NeverAsked({"three pages, each within the deadline, together past it",
                    redirecting("second.tags"), Reply::Ok(installer), kMainOnly,
                    "not complete within", kNothingPlaced}));
  EXPECT_EQ(server.RequestCount("/third.tags"), 1u) << "the chain was not followed";

  // 6000 bytes every 7 s: about 860 bytes a second, below the minimum of 1024, while each burst
  // lifts the speed of the last few seconds above it; the 9 s stall limit never fires.
  Reply bursts = Reply::Ok(installer);
  bursts.trickle = true;
  bursts.trickleBytes = 6000;
  bursts.trickleDelay = std::chrono::seconds(7);
  Check({"bursts of 6000 bytes every 7 s", Reply::Ok(UpdatePage("2.0", installer)), bursts,
         kMainOnly, Failed("slower than 1024 bytes a second for 10 s"), kNothingPlaced},
        ORVO_SLOWSTALL_LAUNCHER);
}

// A launcher asked to end mid-download ends as after an abort; one that is killed leaves its
// staging folders, which the next start removes; two launchers on one folder run one update.
class KilledOrDoubled : public FaultMatrix {
 protected:
  // An update of 600000 bytes that takes about 20 s to arrive, well above the minimum rate.
  Reply SlowUpdate() const {
    Reply slow = Reply::Ok(installer);
    slow.trickle = true;
    slow.trickleBytes = 3000;
    slow.trickleDelay = std::chrono::milliseconds(100);
    return slow;
  }
  bool WaitForStaging() {
    return WaitFor([&] { return !StagingLeft(appDir).empty(); }, std::chrono::seconds(20));
  }
  std::string Said() const { return ReadFile(errorFile); }
};

TEST_F(KilledOrDoubled, AskedToEndMidDownloadItStopsCleansUpAndStartsTheMainProgram) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ResetLauncherFolder();
    fs::remove(log);
    server.Route("/Setup.bin", SlowUpdate());
    const pid_t launcher = StartLauncherProgram();
    ASSERT_TRUE(WaitForStaging()) << "the download never began";
    kill(launcher, signal);
    EXPECT_EQ(WaitForLauncherProgram(launcher), kExitMainProgramStarted);
    EXPECT_TRUE(WaitForLog("main ended"));
    EXPECT_EQ(Whos(), kMainOnly);
    EXPECT_EQ(StagingLeft(sandbox.Path()), Lines{});
    EXPECT_FALSE(fs::exists(appDir + "Setup.bin"));
    EXPECT_NE(Said().find("asked to end"), std::string::npos) << Said();
  }
}

TEST_F(KilledOrDoubled, AKilledLaunchersLeftoversGoAtTheNextStart) {
  const std::string sleeper = SignedInstaller(log, 600000, privateKey, sandbox, 2);
  const struct {
    std::string what;
    Reply update;
    std::string killedAfter;  // "": once the download began
  } cases[] = {
      {"killed mid-download", SlowUpdate(), ""},
      {"killed while the installer runs", Reply::Ok(sleeper), "installer began"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetLauncherFolder();
    fs::remove(log);
    server.Route(kPagePath,
                 Reply::Ok(UpdatePage("2.0", c.killedAfter.empty() ? installer : sleeper)));
    server.Route("/Setup.bin", c.update);
    const pid_t launcher = StartLauncherProgram();
    if (c.killedAfter.empty()) {
      ASSERT_TRUE(WaitForStaging());
    } else {
      ASSERT_TRUE(WaitForLog(c.killedAfter));
    }
    kill(launcher, SIGKILL);
    EXPECT_EQ(WaitForLauncherProgram(launcher), -1);
    const Lines left = StagingLeft(appDir);
    ASSERT_FALSE(left.empty()) << "nothing was left to clear";
    if (!c.killedAfter.empty()) {
      ASSERT_TRUE(WaitForLog("installer ended"));
    }

    // The next start finds nothing newer (2.0.0.0 installed by hand) and clears the leftovers.
    Installed("2.0.0.0")();
    fs::remove(log);
    EXPECT_EQ(RunLauncherProgram(), kExitMainProgramStarted);
    EXPECT_TRUE(WaitForLog("main ended"));
    EXPECT_EQ(StagingLeft(sandbox.Path()), Lines{}) << Said();
    EXPECT_NE(Said().find("removed " + std::to_string(left.size()) + " leftovers"),
              std::string::npos)
        << Said();
  }
}

TEST_F(KilledOrDoubled, TwoLaunchersOnOneFolderRunTheInstallerOnce) {
  const std::string sleeper = SignedInstaller(log, 600000, privateKey, sandbox, 2);
  const std::string firstSaid = sandbox.File("first.txt"), secondSaid = sandbox.File("second.txt");
  for (const bool together : {true, false}) {
    SCOPED_TRACE(together ? "started together" : "the second while the installer runs");
    ResetLauncherFolder();
    fs::remove(log);
    server.Route(kPagePath, Reply::Ok(UpdatePage("2.0", sleeper)));
    server.Route("/Setup.bin", Reply::Ok(sleeper));
    errorFile = firstSaid;
    const pid_t first = StartLauncherProgram();
    if (!together) {
      ASSERT_TRUE(WaitForLog("installer began"));
    }
    errorFile = secondSaid;
    const pid_t second = StartLauncherProgram();
    EXPECT_EQ(WaitForLauncherProgram(first), kExitMainProgramStarted);
    EXPECT_EQ(WaitForLauncherProgram(second), kExitMainProgramStarted);
    ASSERT_TRUE(WaitFor([&] {
      const Lines whos = Whos();
      return std::count(whos.begin(), whos.end(), "main ended") == 2;
    })) << "two launchers, two starts of the main program";
    // One installer, and no main program before it ended.
    const Lines whos = Whos();
    EXPECT_EQ(std::count(whos.begin(), whos.end(), "installer began"), 1);
    EXPECT_EQ(std::vector(whos.begin(), whos.begin() + 2),
              (Lines{"installer began", "installer ended"}));
    const std::string waited = ReadFile(firstSaid) + ReadFile(secondSaid);
    EXPECT_NE(waited.find("another launcher is checking for updates in this folder"),
              std::string::npos)
        << waited;
  }
  errorFile = sandbox.File("stderr.txt");
}

// An update never leaves the user without a working main program: a release for another
// platform is never downloaded, and what an installer leaves behind is checked before the main
// program starts; a main program that it removed or broke is put back from the copy kept before
// it ran.
TEST_F(FaultMatrix, AnUpdateNeverLeavesTheUserWithoutAWorkingProgram) {
  const std::string own = platform::BuildPlatform();
  const std::string other(own == webupdate::kWindowsX86_64 ? webupdate::kLinuxX86_64
                                                           : webupdate::kWindowsX86_64);
  const std::string failing = InstallerThat({.exitCode = 3});
  const std::string deleting = InstallerThat({.remove = kMainProgram, .exitCode = 3});
  const std::string breaking =
      InstallerThat({.install = kMainProgram, .payload = "not a program at all\n"});
  const std::string installing =
      InstallerThat({.install = kMainProgram,
                     .payload = TestProgram({.log = log, .who = "main", .version = "2.0.0.0"})});
  const Lines kRestored = {"installer began", "installer ended", "main began", "main ended"};
  const std::string kPutBack = "put back the main program as it was before the update";

  Row rows[] = {
      NeverAsked(
          {"a release for another platform", OfferOf(installer, {{"wuPlatform", other}}),
           Reply::Ok(installer), kMainOnly,
           Failed("the release page is for the platform " + other + ", this program is for " + own),
           kNothingPlaced}),
      NeverAsked({"a page of the first format, which names no platform",
                  OfferOf(installer, {{"wuPlatform", ""}}), Reply::Ok(installer), kMainOnly,
                  Failed("the release page names no platform; this program is for " + own),
                  kNothingPlaced}),
      NeverAsked({"the platform changed after signing",
                  Reply::Ok(Changed(OfferOf(installer),
                                    [&](Reply& r) {
                                      const auto at = r.body.find(own);
                                      r.body.replace(at, own.size(), other);
                                    })
                                .body),
                  Reply::Ok(installer), kMainOnly, kPageUntrusted, kNothingPlaced}),
      {"an installer that fails: exit code 3, the version unchanged", OfferOf(failing),
       Reply::Ok(failing), kInstallerThenMain,
       "the update to 2.0 was not installed: its installer ended with exit code 3, the main "
       "program's version is \"\"",
       WithoutBlock(failing)},
      {"an installer that deletes the main program", OfferOf(deleting), Reply::Ok(deleting),
       kRestored, kPutBack, WithoutBlock(deleting)},
      {"an installer that leaves a main program that is no program", OfferOf(breaking),
       Reply::Ok(breaking), kRestored, kPutBack, WithoutBlock(breaking)},
      {"an installer that installs the offered version", OfferOf(installing, {}, "2.0.0.0"),
       Reply::Ok(installing), kInstallerThenMain, "installed version 2.0.0.0",
       WithoutBlock(installing)},
      {"no main program and no update",
       Reply::Status(404, "none"),
       std::nullopt,
       {},
       "cannot start ",
       kNothingPlaced},
  };
  rows[6].casesOwn = {kMainProgram};
  rows[7].prepare = [&] { fs::remove(appDir + kMainProgram); };
  rows[7].status = kExitMainProgramNotStarted;
  for (const Row& row : rows) {
    Check(row);
    const std::string said = ReadFile(sandbox.File("stderr.txt"));
    const std::string sha = row.update ? PayloadSha512(row.update->body) : "";
    const bool failed = row.update && row.placed && row.said != "installed version 2.0.0.0";
    EXPECT_EQ(History().WaitsUntil(sha, webupdate::UtcNow()).has_value(), failed)
        << "a release that did not install is remembered, one that did is not";
    // The user hears of a main program put back, in a message box or on standard error.
    EXPECT_EQ(said.find("OrvoLauncher: The update to version 2.0 failed") != std::string::npos,
              row.said == kPutBack)
        << said;
  }
  // What the installer removed or broke was put back as it was: the folder's snapshot would
  // differ otherwise, and the main program ran from it.
}

TEST_F(FaultMatrix, AReleaseThatDidNotInstallWaitsBeforeItRunsAgain) {
  const std::string failing = InstallerThat({.exitCode = 3});
  const std::string another = InstallerThat({.exitCode = 4});
  const Row first{"the release fails",
                  OfferOf(failing),
                  Reply::Ok(failing),
                  kInstallerThenMain,
                  "its installer ended with exit code 3",
                  WithoutBlock(failing)};
  Check(first);
  ASSERT_TRUE(History().WaitsUntil(PayloadSha512(failing), webupdate::UtcNow()));

  // The same folder from here on: what the launcher remembers carries over.
  const auto again = [&](const Row& row) {
    SCOPED_TRACE(row.what);
    fs::remove(log);
    server.Route(kPagePath, row.page);
    server.Route("/Setup.bin", *row.update);
    if (row.prepare) row.prepare();
    Run(row);
  };
  again(NeverAsked({"the same release, within the hour", OfferOf(failing), Reply::Ok(failing),
                    kMainOnly, "did not install before; it is tried again after",
                    WithoutBlock(failing)}));
  Row later{"the same release, an hour and a minute later",
            OfferOf(failing),
            Reply::Ok(failing),
            kInstallerThenMain,
            "its installer ended with exit code 3",
            WithoutBlock(failing)};
  later.prepare = [&] { RememberFailed(failing, std::chrono::minutes(61)); };
  again(later);
  // Failed twice now: two hours until the next try.
  const auto until = History().WaitsUntil(PayloadSha512(failing), webupdate::UtcNow());
  ASSERT_TRUE(until);
  EXPECT_GT(*until, webupdate::UtcNow() + std::chrono::minutes(119));
  again({"a new signed release after a failed one, at once", OfferOf(another), Reply::Ok(another),
         kInstallerThenMain, "its installer ended with exit code 4", WithoutBlock(another)});
}

TEST_F(FaultMatrix, APhasedRolloutReachesItsShareOfInstallations) {
  using namespace std::chrono_literals;
  const auto now = webupdate::UtcNow();
  const auto rollout = [&](std::chrono::hours startedAgo, const char* hours) {
    return Tags{{"wuRolloutStart", webupdate::FormatUtcTime(now - startedAgo)},
                {"wuRolloutHours", hours}};
  };
  const auto drawn = [&](double draw) {
    return [this, draw] {
      WriteFile(StateFile(), "OrvoLauncherState/1\ndraw " + std::to_string(draw) + "\n");
    };
  };
  const std::string kNotYet = "has not reached this installation yet";
  const Row rows[] = {
      NeverAsked({"0 %: the rollout begins in an hour", OfferOf(installer, rollout(-1h, "48")),
                  Reply::Ok(installer), kMainOnly, kNotYet, kNothingPlaced, "Setup.bin",
                  drawn(0.0)}),
      {"50 %: an installation that drew 0.25", OfferOf(installer, rollout(50h, "100")),
       Reply::Ok(installer), kInstallerThenMain, kVerified, verified, "Setup.bin", drawn(0.25)},
      NeverAsked({"50 %: an installation that drew 0.75", OfferOf(installer, rollout(50h, "100")),
                  Reply::Ok(installer), kMainOnly, kNotYet + " (50 % of installations so far)",
                  kNothingPlaced, "Setup.bin", drawn(0.75)}),
      {"100 %: an installation that drew 0.999", OfferOf(installer, rollout(100h, "100")),
       Reply::Ok(installer), kInstallerThenMain, kVerified, verified, "Setup.bin", drawn(0.999)},
      NeverAsked({"a rollout with hours but no start",
                  OfferOf(installer, {{"wuRolloutHours", "24"}}), Reply::Ok(installer), kMainOnly,
                  "the release page's rollout is malformed", kNothingPlaced}),
  };
  for (const Row& row : rows)
    Check(row);

  // An installation without a draw makes one when it first meets a rollout, and keeps it.
  Check({"100 %: an installation with no draw yet", OfferOf(installer, rollout(200h, "100")),
         Reply::Ok(installer), kInstallerThenMain, kVerified, verified});
  const auto draw = History().Draw();
  ASSERT_TRUE(draw) << "no draw was kept";
  // The installer did not install 2.0, so the second start waits; the draw stays as it was.
  fs::remove(log);
  Run({"the same installation again", OfferOf(installer, rollout(200h, "100")),
       Reply::Ok(installer), kMainOnly, "did not install before", verified});
  EXPECT_EQ(History().Draw(), draw);
}

TEST_F(FaultMatrix, ADamagedOrUnwritableStateFileOnlyMeansNoHistory) {
  const std::string failing = InstallerThat({.exitCode = 3});
  const std::string sha = PayloadSha512(failing);
  Row rows[] = {
      {"a damaged state file", OfferOf(failing), Reply::Ok(failing), kInstallerThenMain,
       "its installer ended with exit code 3", WithoutBlock(failing)},
      {"a read-only state file", OfferOf(failing), Reply::Ok(failing), kInstallerThenMain,
       "its installer ended with exit code 3", WithoutBlock(failing)},
      {"a folder where the state file belongs", OfferOf(failing), Reply::Ok(failing),
       kInstallerThenMain, "cannot remember the update's outcome", WithoutBlock(failing)},
  };
  rows[0].prepare = [&] { WriteFile(StateFile(), std::string("OrvoLauncherState/1\n\0\xff", 23)); };
  rows[1].prepare = [&] {
    WriteFile(StateFile(), "OrvoLauncherState/1\ndraw 0.5\n");
    chmod(StateFile().c_str(), 0444);
  };
  rows[2].prepare = [&] { fs::create_directory(StateFile()); };
  for (int i = 0; i < 2; ++i) {
    Check(rows[i]);
    // Written whole again, with this failure in it.
    EXPECT_TRUE(History().WaitsUntil(sha, webupdate::UtcNow())) << rows[i].what;
  }
  Check(rows[2]);
  EXPECT_TRUE(fs::is_directory(StateFile()));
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
    server.Route("/Setup.bin", Reply::Ok(update));
  }

  TestKey key = TestKey::Generate();
  std::string argsFile = sandbox.File("arguments.txt");
  std::string update = Signed(ArgumentRecorderProgram(argsFile), key, sandbox);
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
    server.Route("/info.html", Reply::Ok(SignedInfoPage(key.privatePem,
                                                        {{"wuProduct", "Orvo"},
                                                         {"wuVersion", "2.0"},
                                                         {"wuDownload", Url("/Setup.bin")},
                                                         {"wuClientSideName", "Setup.bin"},
                                                         {"wuRunParameters", row.parameters}},
                                                        update)));
    ASSERT_TRUE(webUpdate.CheckForUpdate());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(argsFile); })) << "the update did not run";
    std::string expected;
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

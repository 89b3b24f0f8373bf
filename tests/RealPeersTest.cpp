// The launcher and the update component against the servers that publishers and users really
// run, from their Debian packages: nginx as the update server, reached directly and through squid
// and tinyproxy as the user's proxy, and nginx's basic authentication answered by the
// component's user name and password. The launcher here has the production stall timeout (60 s),
// so a transfer that only ends when that timer fires shows as a start that takes a minute.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "launcher/Unit1.h"
#include "platform/Environment.h"
#include "tests/support/LauncherFixture.h"
#include "tests/support/RealPeers.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// A start that finds or installs an update takes well under a second on loopback, a few on a
// busy machine; a start that waits for the stall timer takes 60 s per transfer. The bound lies
// halfway.
constexpr auto kStartBound = std::chrono::seconds(30);

const char* const kUser = "publisher";
const char* const kPassword = "Orvo-2-update";
const char* const kOldVersion = "1.0.0.0";
const char* const kNewVersion = "2.0.0.0";

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

std::vector<std::string> LinesOf(const std::string& path) {
  std::vector<std::string> lines;
  if (!fs::exists(path)) return lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// "GET /OrvoDemoUpdate/Setup.bin 200" of an access log line; the Via header follows it.
std::string RequestOf(const std::string& accessLine) {
  std::size_t end = 0;
  for (int word = 0; word < 3 && end != std::string::npos; ++word)
    end = accessLine.find(' ', end + 1);
  return accessLine.substr(0, end);
}

void RunCommand(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Publishes version 2.0.0.0 of the main program the way a publisher does, with the project's
// publisher tool and the build's test key, and serves it with nginx; a launcher folder holds
// version 1.0.0.0.
class RealPeers : public LauncherProgramTest {
 protected:
  void SetUp() override {
    // nobody, whom the peers run as, passes through the sandbox to their folders and the pages.
    fs::permissions(sandbox.Path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::copy_file(ORVO_REALPEERS_LAUNCHER, appDir + "OrvoLauncher",
                  fs::copy_options::overwrite_existing);
    setenv("ORVO_HEADLESS", "1", 1);
    setenv("ORVO_LAUNCHER_VERBOSE", "1", 1);

    BuildMain(kOldVersion, appDir + kMainProgram);
    const std::string newMain = sandbox.File("OrvoCommand-2.0.0.0");
    BuildMain(kNewVersion, newMain);
    for (const char* folder : {"OrvoDemoUpdate", "private"}) {
      const std::string dir = www + "/" + folder;
      fs::create_directories(dir);
      WriteFile(dir + "/Setup.bin", Installer(ReadFile(newMain)));
      // The update is signed first: the page states the size and hash of the signed file.
      RunCommand(
          Filled("@TOOL@ sign --key '@KEY@' '@DIR@/Setup.bin' && "
                 "@TOOL@ page --product 'Orvo Command' --version @VERSION@ --platform @PLATFORM@ "
                 "--download http://updates.orvo.example/@FOLDER@/Setup.bin "
                 "--client-file Setup.bin --notes-text 'Orvo Command @VERSION@' "
                 "--key '@KEY@' --file '@DIR@/Setup.bin' --output '@DIR@/metatags.tags'",
                 {{"@TOOL@", ORVO_PUBLISH},
                  {"@KEY@", ORVO_TEST_PUBLISHER_KEY},
                  {"@DIR@", dir},
                  {"@FOLDER@", folder},
                  {"@VERSION@", kNewVersion},
                  {"@PLATFORM@", platform::BuildPlatform()}}));
      if (HasFatalFailure()) return;
    }
    // nginx's workers read what the publisher wrote, whatever the umask.
    fs::permissions(www, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(www))
      fs::permissions(entry.path(),
                      entry.is_directory() ? fs::perms::others_read | fs::perms::others_exec
                                           : fs::perms::others_read,
                      fs::perm_options::add);

    const std::string nginxFolder = sandbox.File("nginx");
    fs::create_directories(nginxFolder);
    WriteFile(nginxFolder + "/htpasswd", std::string(kUser) + ":" + PasswordHash(kPassword) + "\n");
    nginx = StartNginx(nginxFolder, www,
                       Filled(R"(    location /private/ {
      auth_basic "Orvo updates";
      auth_basic_user_file @FOLDER@/htpasswd;
    }
)",
                              {{"@FOLDER@", nginxFolder}}));
    ASSERT_TRUE(nginx->WaitUntilListening()) << nginx->Output();
  }

  // A main program that carries `version` as its file version and logs it.
  void BuildMain(const std::string& version, const std::string& target) {
    WriteTestProgram(target, {.log = log, .who = "main", .where = version, .version = version});
  }

  // An installer of 600000 bytes (signature block included) that carries `newMain` and puts it
  // in place of the main program in the launcher's folder: the folder above the installer's own,
  // since the launcher starts it from its private folder there.
  std::string Installer(const std::string& newMain) {
    return TestProgram({.log = log,
                        .who = "installer",
                        .where = kNewVersion,
                        .install = kMainProgram,
                        .payload = newMain},
                       600000 - platform::kSignatureBlockSize);
  }

  static std::string PasswordHash(const std::string& password) {
    std::string hash;
    if (FILE* out = popen(("openssl passwd -apr1 '" + password + "'").c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, out) != nullptr)
        hash += buffer;
      pclose(out);
    }
    while (!hash.empty() && hash.back() == '\n')
      hash.pop_back();
    EXPECT_EQ(hash.rfind("$apr1$", 0), 0u) << hash;
    return hash;
  }

  void UseProxy(const Peer& peer) {
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(peer.Port())).c_str(), 1);
  }

  // One start of the launcher, timed from its start to its end, then its main program's end.
  Clock::duration StartLauncher(const std::string& what) {
    fs::remove(log);
    const Clock::time_point began = Clock::now();
    const pid_t pid = StartLauncherProgram();
    int status = 0;
    // Long enough to see how long a stalled start really takes.
    const bool ended =
        WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::minutes(3));
    const Clock::duration took = Clock::now() - began;
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << what << ": the launcher did not end";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << ": status " << status;
    EXPECT_TRUE(WaitForLog("main ended")) << what << ": the main program was not started";
    std::printf("[ peers    ] %s: %.2f s\n", what.c_str(), Seconds(took));
    std::fflush(stdout);
    return took;
  }

  std::vector<std::string> AccessLog() const { return LinesOf(nginx->Folder() + "/access.log"); }
  std::string LauncherSaid() const { return ReadFile(sandbox.File("stderr.txt")); }

  std::string www = sandbox.File("www");
  std::unique_ptr<Peer> nginx;
};

// How the user's requests reach nginx.
struct Route {
  const char* name;
  // Starts the proxy in front of nginx's port; none: the launcher asks nginx itself.
  std::unique_ptr<Peer> (*startProxy)(const std::string& folder, std::uint16_t nextPort);
  const char* via;  // what nginx logs of the Via header ("-": none)
};

const Route kRoutes[] = {
    {"Direct", nullptr, "-"},
    {"ThroughSquid", StartSquid, "(squid/"},
    {"ThroughTinyproxy", StartTinyproxy, "(tinyproxy/"},
};

void PrintTo(const Route& route, std::ostream* out) {
  *out << route.name;
}

class LauncherThroughRealPeers : public RealPeers, public ::testing::WithParamInterface<Route> {
 protected:
  // Starts the row's proxy in front of nginx, and points http_proxy at the row's way in.
  void TakeTheRoute() {
    if (GetParam().startProxy != nullptr) {
      proxy = GetParam().startProxy(sandbox.File("proxy"), nginx->Port());
      ASSERT_TRUE(proxy->WaitUntilListening()) << proxy->Output();
    }
    UseProxy(proxy ? *proxy : *nginx);
  }

  // The requests of nginx's access log, each checked to have come the row's way.
  Lines RequestsThatTookTheRoute() const {
    const char* via = GetParam().via;
    Lines requests;
    for (const auto& line : AccessLog()) {
      requests.push_back(RequestOf(line));
      const std::string logged = line.substr(requests.back().size());
      EXPECT_TRUE(via == std::string("-") ? logged == " -" : logged.find(via) != std::string::npos)
          << line;
    }
    return requests;
  }

  std::unique_ptr<Peer> proxy;
};

TEST_P(LauncherThroughRealPeers, InstallsTheUpdateThenFindsNothingNewEachStartInSeconds) {
  const Route& route = GetParam();
  ASSERT_NO_FATAL_FAILURE(TakeTheRoute());

  const auto first = StartLauncher(std::string(route.name) + ", first start (2.0.0.0 offered)");
  EXPECT_EQ(Log(), (Lines{"installer began 2.0.0.0", "installer ended 2.0.0.0",
                          "main began 2.0.0.0", "main ended 2.0.0.0"}))
      << LauncherSaid();
  const auto second = StartLauncher(std::string(route.name) + ", second start (nothing new)");
  EXPECT_EQ(Log(), (Lines{"main began 2.0.0.0", "main ended 2.0.0.0"})) << LauncherSaid();

  EXPECT_LT(first, kStartBound);
  EXPECT_LT(second, kStartBound);

  // Every request took the row's way to nginx.
  EXPECT_EQ(RequestsThatTookTheRoute(),
            (Lines{"GET /OrvoDemoUpdate/metatags.tags 200", "GET /OrvoDemoUpdate/Setup.bin 200",
                   "GET /OrvoDemoUpdate/metatags.tags 200"}));
}

// The publisher's check of the live page takes the same way as the launcher, and says what the
// launcher would do without running anything.
TEST_P(LauncherThroughRealPeers, ThePublishersCheckFetchesThePageAndTheFileTheSameWay) {
  ASSERT_NO_FATAL_FAILURE(TakeTheRoute());

  std::string said;
  const std::string command = Filled(
      "@TOOL@ check --trust '@KEY@' --product 'Orvo Command' --installed @OLD@ "
      "http://updates.orvo.example/OrvoDemoUpdate/metatags.tags 2>&1",
      {{"@TOOL@", ORVO_PUBLISH}, {"@KEY@", ORVO_TEST_PUBLIC_KEY}, {"@OLD@", kOldVersion}});
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char buffer[256];
  while (fgets(buffer, sizeof buffer, out) != nullptr)
    said += buffer;
  EXPECT_EQ(pclose(out), 0) << said;
  EXPECT_EQ(said, "would download 2.0.0.0 (600000 bytes) and run Setup.bin\n");
  EXPECT_TRUE(Log().empty()) << "the check ran something";

  EXPECT_EQ(RequestsThatTookTheRoute(),
            (Lines{"GET /OrvoDemoUpdate/metatags.tags 200", "GET /OrvoDemoUpdate/Setup.bin 200"}));
}

INSTANTIATE_TEST_SUITE_P(Routes, LauncherThroughRealPeers, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<Route>& row) {
                           return std::string(row.param.name);
                         });

// The launcher names no user; a host of the component does, and nginx asks for it.
TEST_F(RealPeers, BasicAuthenticationIsAnsweredByTheComponentsUserNameAndPassword) {
  UseProxy(*nginx);
  RecordEvents();
  webUpdate.ProductInfo()->SetURL("http://updates.orvo.example/private/metatags.tags");
  webUpdate.ProductInfo()->SetVersion(kOldVersion);
  webUpdate.SetTrustedKeys(platform::LoadPublicKeysPemFile(ORVO_TEST_PUBLIC_KEY));
  webUpdate.SetOptions({uoRunUpdate, uoOverwrite});

  const struct {
    const char* what;
    const char* user;
    const char* password;
    bool installs;
  } cases[] = {
      {"no user name", "", "", false},
      {"wrong password", kUser, "Orvo-2-updatE", false},
      {"right password", kUser, kPassword, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(log);
    const std::size_t seen = AccessLog().size();
    webUpdate.SetUserName(c.user);
    webUpdate.SetPassword(c.password);

    const Clock::time_point began = Clock::now();
    EXPECT_EQ(webUpdate.CheckForUpdate(), c.installs);
    const Clock::duration took = Clock::now() - began;
    std::printf("[ peers    ] basic authentication, %s: %.2f s\n", c.what, Seconds(took));
    std::fflush(stdout);
    EXPECT_LT(took, kStartBound);

    // nginx writes a request's log line when it finishes the request, which can be just after the
    // client has gone: wait for the last line this case must produce.
    Lines requests;
    auto answered = [&](const std::string& request) {
      return std::find(requests.begin(), requests.end(), request) != requests.end();
    };
    const std::string last =
        c.installs ? "GET /private/Setup.bin 200" : "GET /private/metatags.tags 401";
    WaitFor(
        [&] {
          const Lines all = AccessLog();
          requests.clear();
          for (std::size_t i = seen; i < all.size(); ++i)
            requests.push_back(RequestOf(all[i]));
          return answered(last);
        },
        std::chrono::seconds(30));
    if (!c.installs) {
      EXPECT_TRUE(answered("GET /private/metatags.tags 401")) << ::testing::PrintToString(requests);
    }
    EXPECT_EQ(answered("GET /private/metatags.tags 200"), c.installs)
        << ::testing::PrintToString(requests);
    EXPECT_EQ(answered("GET /private/Setup.bin 200"), c.installs)
        << ::testing::PrintToString(requests);
    EXPECT_EQ(fs::exists(sandbox.File("Setup.bin")), c.installs);
    if (c.installs) {
      ASSERT_TRUE(WaitForLog("installer ended"));
      EXPECT_EQ(Log(), (Lines{"installer began 2.0.0.0", "installer ended 2.0.0.0"}));
    } else {
      EXPECT_EQ(Folded().back(), "DownloadError");
      EXPECT_TRUE(Log().empty());
    }
  }
}

}  // namespace
}  // namespace testsupport

#include "tests/support/RealPeers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tests/support/Sandbox.h"

extern char** environ;

namespace testsupport {
namespace {

constexpr uid_t kNobody = 65534;

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

bool Accepts(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// A peer ends with the test's process however that ends (a crash, ctest's time-out, Ctrl-C):
// setpriv gives it SIGTERM as its parent-death signal, after any change of user (which would
// clear it). Root's peers drop to nobody, which then owns their folder: the programs refuse to
// run as root or would write where the test must not.
std::vector<std::string> Wrapped(const std::string& folder, std::vector<std::string> argv) {
  std::vector<std::string> setpriv{"/usr/bin/setpriv", "--pdeathsig", "TERM"};
  if (geteuid() == 0) {
    std::error_code ignored;
    (void)lchown(folder.c_str(), kNobody, kNobody);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored))
      (void)lchown(entry.path().c_str(), kNobody, kNobody);
    const std::string id = std::to_string(kNobody);
    setpriv.insert(setpriv.end(), {"--reuid", id, "--regid", id, "--clear-groups"});
  }
  argv.insert(argv.begin(), setpriv.begin(), setpriv.end());
  return argv;
}

}  // namespace

std::string Filled(std::string text,
                   std::initializer_list<std::pair<std::string_view, std::string>> values) {
  for (const auto& [placeholder, value] : values)
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
      text.replace(at, placeholder.size(), value);
  return text;
}

std::uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error(std::string("cannot bind a loopback port: ") + std::strerror(errno));
  }
  close(fd);
  return ntohs(address.sin_port);
}

Peer::Peer(std::string folder, std::vector<std::string> argv, std::uint16_t port)
    : folder_(std::move(folder)), port_(port) {
  argv = Wrapped(folder_, std::move(argv));
  const std::string output = folder_ + "/output.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> args;
  for (auto& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  const int error = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    pid_ = -1;
    ended_ = true;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
}

Peer::~Peer() {
  if (pid_ <= 0) return;
  if (!ended_) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Ended() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Whatever of the group is left (a helper that the peer started, say).
  kill(-pid_, SIGKILL);
  if (!ended_) waitpid(pid_, nullptr, 0);
}

bool Peer::Ended() {
  if (!ended_ && waitpid(pid_, nullptr, WNOHANG) == pid_) ended_ = true;
  return ended_;
}

bool Peer::WaitUntilListening(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Ended()) {
    if (Accepts(port_)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string Peer::Output() const {
  try {
    return ReadFile(folder_ + "/output.txt");
  } catch (const std::exception& error) {
    return error.what();
  }
}

std::unique_ptr<Peer> StartNginx(const std::string& folder, const std::string& root,
                                 const std::string& serverExtra) {
  std::filesystem::create_directories(folder + "/temp");
  const std::uint16_t port = FreeLoopbackPort();
  // Every path nginx writes lies in the folder, temporary files included. One process, no master
  // and workers: its parent-death signal reaches the process that serves, and it keeps the
  // environment it was started with, where the test command's mark is seen (a master's process
  // title writes over it).
  WriteFile(folder + "/nginx.conf", Filled(R"(daemon off;
master_process off;
pid @FOLDER@/nginx.pid;
error_log @FOLDER@/error.log info;
events { worker_connections 64; }
http {
  log_format peers '$request_method $request_uri $status $http_via';
  access_log @FOLDER@/access.log peers;
  client_body_temp_path @FOLDER@/temp/client_body;
  proxy_temp_path @FOLDER@/temp/proxy;
  fastcgi_temp_path @FOLDER@/temp/fastcgi;
  uwsgi_temp_path @FOLDER@/temp/uwsgi;
  scgi_temp_path @FOLDER@/temp/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:@PORT@;
    root @ROOT@;
@EXTRA@  }
}
)",
                                           {{"@FOLDER@", folder},
                                            {"@PORT@", std::to_string(port)},
                                            {"@ROOT@", root},
                                            {"@EXTRA@", serverExtra}}));
  // -e: errors before the configuration is read go to the folder too, not to /var/log.
  return std::make_unique<Peer>(
      folder,
      std::vector<std::string>{"/usr/sbin/nginx", "-p", folder + "/", "-c", folder + "/nginx.conf",
                               "-e", folder + "/error.log"},
      port);
}

std::unique_ptr<Peer> StartSquid(const std::string& folder, std::uint16_t originPort) {
  std::filesystem::create_directories(folder);
  const std::uint16_t port = FreeLoopbackPort();
  // No cache, no digest or netdb exchange, no ICMP helper: a plain relay to one origin server,
  // which sees nothing but the clients' requests. Clients send absolute URIs; never_direct makes
  // squid take them all to the peer.
  WriteFile(folder + "/squid.conf", Filled(R"(http_port 127.0.0.1:@PORT@
visible_hostname localhost
pid_filename @FOLDER@/squid.pid
cache_log @FOLDER@/cache.log
access_log stdio:@FOLDER@/access.log
cache_store_log none
coredump_dir @FOLDER@
netdb_filename none
pinger_enable off
shutdown_lifetime 0 seconds
cache deny all
cache_peer 127.0.0.1 parent @ORIGIN@ 0 no-query no-digest no-netdb-exchange originserver name=updates
never_direct allow all
http_access allow localhost
http_access deny all
)",
                                           {{"@FOLDER@", folder},
                                            {"@PORT@", std::to_string(port)},
                                            {"@ORIGIN@", std::to_string(originPort)}}));
  // The service name prefixes squid's shared-memory segments (/dev/shm/NAME-cf__queues.shm, ...):
  // under the default, "squid", a squid already running on the machine holds them and this one
  // ends before it listens, or two of ours share them. Letters and digits only.
  const std::string serviceName = "orvo" + std::to_string(getpid()) + "p" + std::to_string(port);
  return std::make_unique<Peer>(folder,
                                std::vector<std::string>{"/usr/sbin/squid", "-n", serviceName, "-N",
                                                         "-f", folder + "/squid.conf"},
                                port);
}

std::unique_ptr<Peer> StartTinyproxy(const std::string& folder, std::uint16_t upstreamPort) {
  std::filesystem::create_directories(folder);
  const std::uint16_t port = FreeLoopbackPort();
  WriteFile(folder + "/tinyproxy.conf", Filled(R"(Port @PORT@
Listen 127.0.0.1
Timeout 60
MaxClients 16
PidFile "@FOLDER@/tinyproxy.pid"
LogFile "@FOLDER@/tinyproxy.log"
LogLevel Info
Upstream http 127.0.0.1:@UPSTREAM@
)",
                                               {{"@FOLDER@", folder},
                                                {"@PORT@", std::to_string(port)},
                                                {"@UPSTREAM@", std::to_string(upstreamPort)}}));
  return std::make_unique<Peer>(
      folder,
      std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", folder + "/tinyproxy.conf"}, port);
}

}  // namespace testsupport

#pragma once
// The servers that publishers and users really run between the launcher and its updates (nginx,
// squid, tinyproxy, from their Debian packages), started by a test as foreground processes, each
// with its configuration, logs and pid file in a folder of the test's sandbox and listening on a
// loopback port chosen at run time. Started by root, they run as nobody; the folders above a
// peer's own must then be searchable by others.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// `text` with each placeholder ("@PORT@", say) replaced by its value, for configuration files.
std::string Filled(std::string text,
                   std::initializer_list<std::pair<std::string_view, std::string>> values);

// A loopback port that nothing listens on at the moment of the call.
std::uint16_t FreeLoopbackPort();

// One running server program; stopped (SIGTERM, then SIGKILL to its process group) when the
// object goes, and sent SIGTERM when the test's process ends without that (killed, crashed).
class Peer {
 public:
  // Starts `argv` in a process group of its own, standard output and error in
  // `folder`/output.txt, expecting it to listen on 127.0.0.1:`port`.
  Peer(std::string folder, std::vector<std::string> argv, std::uint16_t port);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Waits until the port accepts a connection; false when the program ended or time ran out.
  bool WaitUntilListening(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::uint16_t Port() const { return port_; }
  const std::string& Folder() const { return folder_; }
  // What the program printed, for failure messages.
  std::string Output() const;

 private:
  bool Ended();

  std::string folder_;
  std::uint16_t port_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

// nginx serving `root` for any host name, in origin form and in the absolute form that proxy
// clients send. `serverExtra` is placed inside its server block (locations, say). Its access log
// (`folder`/access.log) has one line per request: method, URI, status, then the Via header.
std::unique_ptr<Peer> StartNginx(const std::string& folder, const std::string& root,
                                 const std::string& serverExtra = "");

// squid as a forward proxy that sends every request to the origin server at `originPort`, under a
// service name of its own (squid's shared memory is named after it).
std::unique_ptr<Peer> StartSquid(const std::string& folder, std::uint16_t originPort);

// tinyproxy as a forward proxy that sends every request on to `upstreamPort` as to a proxy.
std::unique_ptr<Peer> StartTinyproxy(const std::string& folder, std::uint16_t upstreamPort);

}  // namespace testsupport

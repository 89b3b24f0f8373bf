// loopback-server --port N --root DIR [--rate BYTES_PER_SECOND]: serves the files under DIR
// read-only on 127.0.0.1, for trying the launcher by hand, at most at the given rate (the splash
// of a demo download then stays on screen long enough to be seen). The first line of output is
// "PORT <n>"; it runs until SIGINT or SIGTERM, or until the program that started it ends.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "tests/support/LoopbackServer.h"

namespace fs = std::filesystem;
using testsupport::Reply;

namespace {

Reply ServeFile(const fs::path& root, std::string_view path, unsigned rate) {
  path = path.substr(0, path.find('?'));
  if (!path.starts_with('/')) return Reply::Status(404, "Not Found");
  fs::path file = root;
  for (const auto& segment : fs::path(path.substr(1))) {
    // Nothing outside the root is ever served.
    if (segment == "..") return Reply::Status(404, "Not Found");
    file /= segment;
  }
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return Reply::Status(404, "Not Found");
  Reply reply = Reply::File(file.string());
  if (rate > 0) {
    // Pieces every 10 ms.
    reply.trickle = true;
    reply.trickleDelay = std::chrono::milliseconds(10);
    reply.trickleBytes = std::max(1u, rate / 100);
  }
  return reply;
}

bool ReadNumber(std::string_view text, unsigned& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  unsigned port = 0, rate = 0;
  fs::path root;
  bool ok = argc == 5 || argc == 7;
  for (int i = 1; ok && i + 1 < argc; i += 2) {
    const std::string_view option = argv[i], value = argv[i + 1];
    if (option == "--port") {
      ok = ReadNumber(value, port) && port <= 65535;
    } else if (option == "--rate") {
      ok = ReadNumber(value, rate);
    } else {
      ok = option == "--root" && !value.empty();
      root = value;
    }
  }
  if (!ok || root.empty()) {
    std::cerr << "usage: loopback-server --port N --root DIR [--rate BYTES_PER_SECOND]\n";
    return 2;
  }

  // Blocked before the server starts its threads, so only sigwait() receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // It serves the script that started it and ends with it, also when that is killed; a starter
  // that ended before the request was made is seen as a new parent.
  const pid_t starter = getppid();
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != starter) return 1;

  testsupport::LoopbackServer server(static_cast<std::uint16_t>(port));
  server.Fallback([root, rate](const testsupport::Request& request) {
    return ServeFile(root, request.path, rate);
  });
  std::cout << "PORT " << server.Port() << std::endl;

  int received = 0;
  sigwait(&stopSignals, &received);
  return 0;
}

// The tests' HTTP server checked with plain sockets, so that its faults cannot hide behind a
// client's own handling.

#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// A blocking connection that sends `request` at once.
class Client {
 public:
  Client(const LoopbackServer& server, std::string_view request)
      : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.Port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // MSG_NOSIGNAL turns a send to a closed connection into an error return; without it SIGPIPE
    // would end the whole test process.
    EXPECT_EQ(send(fd_, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Everything received so far once it holds at least n bytes or the stream has ended.
  const std::string& ReadAtLeast(std::size_t n) {
    char buf[65536];
    // Bytes pile up in received_ across calls, so a later call carries on where the last one
    // stopped. The result may be longer than n, because recv hands over whatever has arrived.
    while (received_.size() < n) {
      const ssize_t r = recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) break;  // end of stream or reset
      received_.append(buf, static_cast<std::size_t>(r));
    }
    return received_;
  }
  // npos is larger than any string's size, so only the end of the stream or an error ends the
  // loop.
  const std::string& ReadToEnd() { return ReadAtLeast(std::string::npos); }

 private:
  int fd_;
  std::string received_;
};

std::string Fetch(const LoopbackServer& server, std::string_view request) {
  Client client(server, request);
  return client.ReadToEnd();
}

// The request asks for no length handling: the reply is complete when the server closes the
// connection.
std::string Get(const LoopbackServer& server, std::string_view path) {
  return Fetch(server, "GET " + std::string(path) + " HTTP/1.0\r\n\r\n");
}

std::string BodyOf(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? "<no head>" : response.substr(end + 4);
}

TEST(LoopbackServerTest, RoutesByPathInBothRequestFormsAndRecordsTheHost) {
  LoopbackServer server;
  // The query is part of the route's key: the last case asks for /info.html alone and gets 404.
  server.Route("/info.html?x=1", Reply::Ok("info"));
  server.Route("/", Reply::Ok("root"));
  server.Route("/auth", [](const Request& request) {
    return request.Header("Authorization") == "Basic dTpw" ? Reply::Ok("in")
                                                           : Reply::Status(401, "no");
  });

  const std::string info = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ninfo";
  struct Case {
    std::string request, path, host, response;
  };
  // In the absolute form the host comes from the URL, port included, and beats the Host header
  // ("other" is ignored); a URL without a path means "/". Header names match in any letter case,
  // and blanks around a value are dropped.
  const std::vector<Case> cases = {
      {"GET http://updates.example/info.html?x=1 HTTP/1.0\r\nHost: other\r\n\r\n", "/info.html?x=1",
       "updates.example", info},
      {"GET http://updates.example:8080 HTTP/1.0\r\n\r\n", "/", "updates.example:8080",
       "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nroot"},
      {"GET /info.html?x=1 HTTP/1.0\r\nhost:  127.0.0.1 \r\n\r\n", "/info.html?x=1", "127.0.0.1",
       info},
      {"GET /auth HTTP/1.0\r\nAUTHORIZATION: Basic dTpw\r\n\r\n", "/auth", "",
       "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nin"},
      {"GET /auth HTTP/1.0\r\n\r\n", "/auth", "",
       "HTTP/1.0 401 Unauthorized\r\nContent-Length: 2\r\n\r\nno"},
      {"GET /info.html HTTP/1.0\r\n\r\n", "/info.html", "",
       "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nNot Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Fetch(server, c.request), c.response);
    // Fetch returns only after the stream has ended, and requests go out one by one, so the last
    // recorded request is this case's.
    const Request recorded = server.Requests().back();
    EXPECT_EQ(recorded.requestLine, c.request.substr(0, c.request.find('\r')));
    EXPECT_EQ(recorded.method, "GET");
    EXPECT_EQ(recorded.version, "HTTP/1.0");
    EXPECT_EQ(recorded.path, c.path);
    EXPECT_EQ(recorded.host, c.host);
  }
  // Counting goes by the path after the host is split off, so the absolute and the plain request
  // for the info page add up to 2.
  EXPECT_EQ(server.RequestCount("/info.html?x=1"), 2u);
  EXPECT_EQ(server.RequestCount("/auth"), 2u);
}

TEST(LoopbackServerTest, SendsRepliesByteForByte) {
  Reply raw = Reply::WithoutLength("b");
  raw.statusLine = "HTTP/1.0 203 Odd";
  // An unreadable length, a second one that contradicts it and stray blanks must all go out
  // unchanged.
  raw.headers = {"Content-Length: abc", "Content-Length: 99999999999", "X-Odd:  spaced "};
  Reply silent = Reply::Ok("never sent");
  silent.closeWithoutReply = true;

  // The s suffix keeps the NUL byte: "a\0b"s has three bytes, while a plain literal would be cut
  // to "a".
  const std::vector<std::pair<Reply, std::string>> cases = {
      {Reply::Ok("a\0b"s), "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\na\0b"s},
      {Reply::WithoutLength("x"), "HTTP/1.0 200 OK\r\n\r\nx"},
      {Reply::Redirect(301, "/next"),
       "HTTP/1.0 301 Moved Permanently\r\nLocation: /next\r\nContent-Length: 25\r\n\r\n"
       "<a href=\"/next\">moved</a>"},
      {raw,
       "HTTP/1.0 203 Odd\r\nContent-Length: abc\r\nContent-Length: 99999999999\r\n"
       "X-Odd:  spaced \r\n\r\nb"},
      {silent, ""},
  };
  LoopbackServer server;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    server.Route("/r" + std::to_string(i), cases[i].first);
    EXPECT_EQ(Get(server, "/r" + std::to_string(i)), cases[i].second);
  }
}

TEST(LoopbackServerTest, DeliversExactlyTheBodyBytesTheReplyAllows) {
  const auto file =
      std::filesystem::temp_directory_path() / ("loopback-server-test-" + std::to_string(getpid()));
  {
    std::string content(150000, '\0');
    FillPattern(0, content.data(), content.size());
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is served.
    std::ofstream(file, std::ios::binary) << content;
  }
  // Of 1048576 generated bytes exactly 100001 may arrive.
  Reply dropped = Reply::Generated(1 << 20);
  dropped.dropAfterBodyBytes = 100001;
  Reply trickled = Reply::Generated(1000);
  trickled.trickle = true;
  trickled.trickleDelay = 0ms;
  trickled.dropAfterBodyBytes = 7;
  Reply paused = Reply::Generated(200000);
  // A pause, unlike a drop, loses nothing: after 70000 bytes the reply goes on to all 200000.
  paused.stallAfterBodyBytes = 70000;
  paused.stallFor = 0ms;

  struct Case {
    Reply reply;
    std::size_t bodySize;
  };
  const std::vector<Case> cases = {
      {Reply::Generated((3 << 20) + 5), (3 << 20) + 5},
      {dropped, 100001},
      {trickled, 7},
      {paused, 200000},
      {Reply::File(file.string()), 150000},
  };
  LoopbackServer server;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    server.Route("/r" + std::to_string(i), cases[i].reply);
    const std::string body = BodyOf(Get(server, "/r" + std::to_string(i)));
    ASSERT_EQ(body.size(), cases[i].bodySize);
    std::size_t mismatch = 0;
    // Stops at the first wrong byte, so a failure shows its offset. The cast matters where char is
    // signed, as bytes from 0x80 up would compare as negative.
    while (mismatch < body.size() &&
           static_cast<std::uint8_t>(body[mismatch]) == PatternByte(mismatch)) {
      ++mismatch;
    }
    EXPECT_EQ(mismatch, body.size()) << "first byte off the pattern";
  }
  std::filesystem::remove(file);

  std::string pattern(1024, '\0');
  FillPattern(0, pattern.data(), pattern.size());
  // The second argument is the stream offset of the first byte. Bytes from offset 256 must not
  // pass as bytes from 0, so the pattern may not simply repeat every 256 bytes.
  EXPECT_TRUE(MatchesPattern(std::string_view(pattern).substr(256), 256));
  EXPECT_FALSE(MatchesPattern(std::string_view(pattern).substr(256), 0));
  EXPECT_FALSE(MatchesPattern(std::string_view(pattern).substr(1), 0));
}

TEST(LoopbackServerTest, StopEndsStalledReplies) {
  LoopbackServer server;
  Reply beforeHeaders = Reply::Ok("abcdef");
  beforeHeaders.stallBeforeHeaders = Reply::kUntilStop;
  Reply midBody = Reply::Ok("abcdef");
  midBody.stallAfterBodyBytes = 2;
  server.Route("/before", beforeHeaders);
  server.Route("/middle", midBody);

  Client before(server, "GET /before HTTP/1.0\r\n\r\n");
  Client middle(server, "GET /middle HTTP/1.0\r\n\r\n");
  const std::string upToStall = "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nab";
  // The head promises 6 bytes but only "ab" comes before the stall. It arrives while the other
  // connection is stalled too, so the server has to handle both at once.
  EXPECT_EQ(middle.ReadAtLeast(upToStall.size()), upToStall);
  // Both requests must have reached the server before Stop, or there would be no stalled reply to
  // end. The 60 s are only an upper limit; 0 ms asks about the present state.
  ASSERT_TRUE(server.WaitForRequests(2, 60s));
  EXPECT_FALSE(server.WaitForRequests(3, 0ms));

  server.Stop();
  // Both reads return only if Stop closes the connections. The first reply never sends its head,
  // and the second never sends "cdef".
  EXPECT_EQ(before.ReadToEnd(), "");
  EXPECT_EQ(middle.ReadToEnd(), upToStall);
}

}  // namespace
}  // namespace testsupport

// The WinINet client against the tests' loopback server, reached through http_proxy as the
// Linux tests reach it: the request it sends, the body's pieces, the raw Content-Length, the
// redirection rule, the time limits, no_proxy and the receiver's stop. Also the rules every
// system shares (HttpClient.cpp), and the download rate as a figure.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/HttpClient.h"
#include "tests/support/LoopbackServer.h"

namespace {

using namespace std::chrono_literals;
using platform::HttpOutcome;
using platform::HttpRequest;
using platform::HttpResult;
using platform::HttpScheme;
using testsupport::LoopbackServer;
using testsupport::Reply;
using testsupport::Request;
using Clock = std::chrono::steady_clock;

// Everything a transfer handed out, and where it stops.
class Recorder : public platform::HttpReceiver {
 public:
  bool OnResponse(int code, const std::optional<std::string>& length) override {
    ++responses;
    status = code;
    contentLength = length;
    return acceptResponse;
  }
  bool OnBody(std::span<const char> piece) override {
    ++pieces;
    largestPiece = std::max(largestPiece, piece.size());
    bytes += piece.size();
    if (keepBody) body.append(piece.data(), piece.size());
    if (throwAtBody) throw std::runtime_error("receiver gave up");
    if (stopAfterBytes && bytes >= *stopAfterBytes) return false;
    return !stopAfterPieces || pieces < *stopAfterPieces;
  }

  bool acceptResponse = true;
  bool keepBody = true;
  bool throwAtBody = false;
  std::optional<int> stopAfterPieces;
  std::optional<std::uint64_t> stopAfterBytes;

  int responses = 0;
  int status = -1;
  std::optional<std::string> contentLength;
  std::string body;
  std::uint64_t bytes = 0;
  int pieces = 0;
  std::size_t largestPiece = 0;
};

// A request as the proxy saw it: "GET host/path", or "CONNECT host:port" for a tunnel. WinINet
// names port 80 in the URL it sends to a proxy; it is the same server.
std::string Hop(const Request& request) {
  if (request.method == "CONNECT") return "CONNECT " + request.path;
  std::string host = request.host;
  if (host.ends_with(":80")) host.resize(host.size() - 3);
  return request.method + " " + host + request.path;
}

// The C runtime's environment, which the client reads, set for one test and put back after.
class Environment {
 public:
  ~Environment() {
    for (const auto& [name, value] : saved_)
      _putenv_s(name.c_str(), value.c_str());
  }
  void Set(const std::string& name, const std::string& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old != nullptr ? old : "";
    }
    _putenv_s(name.c_str(), value.c_str());  // an empty value removes the variable
  }

 private:
  std::map<std::string, std::string> saved_;
};

class HttpClientWin32 : public ::testing::Test {
 protected:
  HttpClientWin32() {
    for (const char* name : {"https_proxy", "all_proxy", "no_proxy"})
      environment.Set(name, "");
    environment.Set("http_proxy", server.ProxyUrl());
  }

  HttpResult Get(const std::string& path, Recorder& recorder) {
    HttpRequest request = base;
    request.path = path;
    return platform::HttpGet(request, recorder);
  }

  LoopbackServer server;
  Environment environment;
  HttpRequest base = [] {
    HttpRequest request;
    request.host = "updates.example";
    request.stallTimeoutSeconds = 10;
    return request;
  }();
};

TEST_F(HttpClientWin32, HandsOutTheBodyInPiecesOfAtMost1025Bytes) {
  const std::uint64_t size = (3 << 20) + 5;
  server.Route("/update.bin", Reply::Generated(size));
  Recorder recorder;
  const HttpResult result = Get("/update.bin", recorder);
  EXPECT_EQ(result.outcome, HttpOutcome::BodyEnded) << result.error;
  EXPECT_EQ(recorder.responses, 1);
  EXPECT_EQ(recorder.status, 200);
  EXPECT_EQ(recorder.contentLength, std::to_string(size));
  ASSERT_EQ(recorder.body.size(), size);
  EXPECT_TRUE(testsupport::MatchesPattern(recorder.body));
  EXPECT_EQ(recorder.largestPiece, platform::kHttpReadSize);
  EXPECT_GE(recorder.pieces, static_cast<int>(size / platform::kHttpReadSize));
}

// Bytes that have arrived are handed out (and reported) while the link waits for more: a read
// that waited for a whole buffer would hold these 3000 bytes until the stall limit ended the
// transfer, and the receiver would never get to stop it.
TEST_F(HttpClientWin32, HandsOutWhatHasArrivedWhileTheLinkWaits) {
  Reply halting = Reply::Generated(100000);
  halting.stallAfterBodyBytes = 3000;
  server.Route("/halting.bin", halting);
  Recorder recorder;
  recorder.stopAfterBytes = 3000;
  const HttpResult result = Get("/halting.bin", recorder);
  EXPECT_EQ(result.outcome, HttpOutcome::Stopped) << result.error;
  EXPECT_EQ(recorder.bytes, 3000u);
  EXPECT_TRUE(testsupport::MatchesPattern(recorder.body));
}

TEST_F(HttpClientWin32, PassesTheContentLengthOnAsTheServerSentIt) {
  const std::string whole = "0123456789AB";
  const struct {
    std::vector<std::string> headers;
    std::optional<std::string> contentLength;
    std::string body;
  } cases[] = {
      {{"Content-Length: 12"}, "12", whole},
      {{"Content-Length:   12  "}, "12", whole},
      {{"Content-Length: abc"}, "abc", whole},
      {{"Content-Length: -1"}, "-1", whole},
      {{"Content-Length: 99999999999"}, "99999999999", whole},
      {{"Content-Length: abc", "Content-Length: 12"}, "abc", whole},
      {{"X-Length: 12"}, std::nullopt, whole},
      // WinINet may stop reading at a length it understands (the rest then never arrives) or
      // hand on what came in the same read: the component's length check decides.
      {{"Content-Length: 4"}, "4", "0123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.front());
    Reply reply = Reply::WithoutLength(whole);
    reply.headers = c.headers;
    server.Route("/page", reply);
    Recorder recorder;
    const HttpResult result = Get("/page", recorder);
    EXPECT_EQ(result.outcome, HttpOutcome::BodyEnded) << result.error;
    EXPECT_EQ(recorder.status, 200);
    EXPECT_EQ(recorder.contentLength, c.contentLength);
    EXPECT_TRUE(recorder.body == c.body || recorder.body == whole) << recorder.body;
  }
}

TEST_F(HttpClientWin32, SendsAPlainHttp10GetWithoutCachesThatAsksForAClose) {
  server.Fallback([](const Request& request) { return Reply::Ok(request.path); });
  // Blanks and bytes beyond ASCII go percent-encoded, the rest as the page wrote it. (WinINet
  // drops dot segments, "/a/../x" going out as "/x", before the request leaves.)
  Recorder recorder;
  const HttpResult result = Get("/a/x y/\xC3\xBC.bin?q=http://b/c&d=%41", recorder);
  EXPECT_EQ(result.outcome, HttpOutcome::BodyEnded) << result.error;
  EXPECT_EQ(recorder.body, "/a/x%20y/%C3%BC.bin?q=http://b/c&d=%41");
  const std::vector<Request> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const Request& r = requests[0];
  std::string headers;
  for (const auto& [name, value] : r.headers)
    headers += name + ": " + value + "\n";
  std::printf("The proxy saw:\n%s\n%s", r.requestLine.c_str(), headers.c_str());
  EXPECT_TRUE(r.target.starts_with("http://")) << "not the absolute form a proxy expects";
  EXPECT_EQ(Hop(r), "GET updates.example/a/x%20y/%C3%BC.bin?q=http://b/c&d=%41");
  EXPECT_EQ(r.version, "HTTP/1.0");
  EXPECT_EQ(r.Header("User-Agent"), "TWebUpdate");
  EXPECT_EQ(r.Header("Accept"), "*/*");
  EXPECT_EQ(r.Header("Pragma"), "no-cache");
  EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_EQ(r.Header("Authorization"), std::nullopt);
  EXPECT_EQ(r.Header("Cookie"), std::nullopt);
}

TEST_F(HttpClientWin32, OffersUserNameAndPasswordWhenTheServerAsks) {
  server.Route("/private", [](const Request& request) {
    // "orvo:secret" in Base64.
    if (request.Header("Authorization") == "Basic b3J2bzpzZWNyZXQ=") return Reply::Ok("welcome");
    Reply challenge = Reply::Status(401, "who are you?");
    challenge.headers.push_back("WWW-Authenticate: Basic realm=\"updates\"");
    return challenge;
  });
  base.userName = "orvo";
  base.password = "secret";
  Recorder recorder;
  const HttpResult result = Get("/private", recorder);
  EXPECT_EQ(result.outcome, HttpOutcome::BodyEnded) << result.error;
  EXPECT_EQ(recorder.responses, 1);
  EXPECT_EQ(recorder.status, 200);
  EXPECT_EQ(recorder.body, "welcome");
}

TEST_F(HttpClientWin32, FollowsOnlyTheRedirectionsTheRuleAllows) {
  server.Route("/new", Reply::Ok("moved"));
  const struct {
    std::string location;
    std::string reached;  // the next hop's request (Hop); empty: refused, no hop
  } cases[] = {
      {"http://other.example/new", "GET other.example/new"},
      {"http://other.example:80/new", "GET other.example/new"},
      {"/new", "GET updates.example/new"},
      {"new", "GET updates.example/new"},
      // Followed up to TLS: the proxy is asked for a tunnel to port 443 (which this build's
      // server cannot serve).
      {"https://other.example/new", "CONNECT other.example:443"},
      {"http://updates.example:8080/new", ""},
      {"https://updates.example:80/new", ""},
      {"http://user@updates.example/new", ""},
      {"ftp://updates.example/new", ""},
      {"http://[::1]/new", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    Reply redirect = Reply::Redirect(302, c.location);
    server.Route("/start", redirect);
    const std::size_t before = server.Requests().size();
    Recorder recorder;
    const HttpResult result = Get("/start", recorder);
    const std::vector<Request> requests = server.Requests();
    EXPECT_EQ(recorder.responses, 1);
    if (c.reached.empty()) {
      EXPECT_EQ(result.outcome, HttpOutcome::Failed);
      EXPECT_NE(result.error.find("refused a redirection"), std::string::npos) << result.error;
      EXPECT_EQ(recorder.status, 302);
      EXPECT_EQ(requests.size(), before + 1);
    } else {
      ASSERT_EQ(requests.size(), before + 2);
      EXPECT_EQ(Hop(requests.back()), c.reached);
      if (requests.back().method == "GET") {
        EXPECT_EQ(result.outcome, HttpOutcome::BodyEnded) << result.error;
        EXPECT_EQ(recorder.body, "moved");
      }
    }
  }
}

TEST_F(HttpClientWin32, FollowsTenRedirectionsButNotEleven) {
  for (int hop = 0; hop < 11; ++hop)
    server.Route("/hop" + std::to_string(hop),
                 Reply::Redirect(301, "/hop" + std::to_string(hop + 1)));
  server.Route("/hop11", Reply::Ok("arrived"));
  Recorder tenHops;
  const HttpResult ten = Get("/hop1", tenHops);
  EXPECT_EQ(ten.outcome, HttpOutcome::BodyEnded) << ten.error;
  EXPECT_EQ(tenHops.body, "arrived");

  Recorder elevenHops;
  const HttpResult eleven = Get("/hop0", elevenHops);
  EXPECT_EQ(eleven.outcome, HttpOutcome::Failed);
  EXPECT_EQ(elevenHops.status, 301);
  EXPECT_EQ(elevenHops.body, "");
  EXPECT_EQ(server.RequestCount("/hop11"), 1u);
  EXPECT_EQ(server.RequestCount("/hop10"), 2u);  // the eleventh redirection, not followed
}

TEST_F(HttpClientWin32, EndsATransferAtItsTimeLimits) {
  Reply beforeHeaders = Reply::Ok("late");
  beforeHeaders.stallBeforeHeaders = Reply::kUntilStop;
  Reply midBody = Reply::Generated(100000);
  midBody.stallAfterBodyBytes = 5000;
  Reply dripping = Reply::Generated(100000);
  dripping.trickle = true;
  dripping.trickleDelay = 100ms;
  server.Route("/before", beforeHeaders);
  server.Route("/middle", midBody);
  server.Route("/dripping", dripping);

  const struct {
    const char* path;
    std::function<void(HttpRequest&)> limit;
    std::string error;
    std::uint64_t bytes;
    std::chrono::seconds expected;  // when the limit falls due
  } cases[] = {
      {"/before", [](HttpRequest& r) { r.stallTimeoutSeconds = 2; }, "no byte for 2 s", 0, 2s},
      {"/middle", [](HttpRequest& r) { r.stallTimeoutSeconds = 2; }, "no byte for 2 s", 5000, 2s},
      {"/dripping", [](HttpRequest& r) { r.deadlineSeconds = 2; }, "not complete within 2 s", 0,
       2s},
      {"/dripping",
       [](HttpRequest& r) {
         r.minimumRate = 1000;
         r.rateWindowSeconds = 2;
       },
       "slower than 1000 bytes a second for 2 s", 0, 2s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    HttpRequest request = base;
    request.path = c.path;
    c.limit(request);
    Recorder recorder;
    const auto started = Clock::now();
    const HttpResult result = platform::HttpGet(request, recorder);
    const auto took = Clock::now() - started;
    EXPECT_EQ(result.outcome, HttpOutcome::Failed);
    EXPECT_EQ(result.error, c.error);
    if (c.bytes != 0) {
      EXPECT_EQ(recorder.bytes, c.bytes);
    }
    EXPECT_GE(took, c.expected - 100ms);
    EXPECT_LT(took, c.expected + 3s);
  }
}

TEST_F(HttpClientWin32, AHostThatNoProxyNamesGoesDirectly) {
  server.Route("/x", Reply::Ok("through the proxy"));
  environment.Set("no_proxy", "127.0.0.0/8, .direct.example");
  Recorder proxied;
  EXPECT_EQ(Get("/x", proxied).outcome, HttpOutcome::BodyEnded);
  EXPECT_EQ(proxied.body, "through the proxy");
  ASSERT_EQ(server.RequestCount("/x"), 1u);

  // A server of its own on port 80 of this machine, when the test may listen there.
  std::optional<LoopbackServer> direct;
  try {
    direct.emplace(80);
    direct->Route("/x", Reply::Ok("directly"));
  } catch (const std::system_error& error) {
    std::printf("No server on port 80 (%s): the direct connection must fail\n", error.what());
  }
  // 127.0.0.2 is this machine too, with no server on its port 80.
  for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(host);
    base.host = host;
    Recorder recorder;
    const HttpResult result = Get("/x", recorder);
    if (direct && base.host == "127.0.0.1") {
      EXPECT_EQ(result.outcome, HttpOutcome::BodyEnded) << result.error;
      EXPECT_EQ(recorder.body, "directly");
      const std::vector<Request> seen = direct->Requests();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].target, "/x") << "not the origin form of a direct request";
    } else {
      EXPECT_EQ(result.outcome, HttpOutcome::Failed);
      EXPECT_EQ(recorder.status, 0);
    }
  }
  EXPECT_EQ(server.RequestCount("/x"), 1u) << "the proxy saw a host that no_proxy names";
}

TEST_F(HttpClientWin32, TheReceiverStopsTheTransfer) {
  server.Route("/update.bin", Reply::Generated(200000));
  Recorder refusesResponse;
  refusesResponse.acceptResponse = false;
  EXPECT_EQ(Get("/update.bin", refusesResponse).outcome, HttpOutcome::Stopped);
  EXPECT_EQ(refusesResponse.pieces, 0);

  Recorder stopsAtFirstPiece;
  stopsAtFirstPiece.stopAfterPieces = 1;
  EXPECT_EQ(Get("/update.bin", stopsAtFirstPiece).outcome, HttpOutcome::Stopped);
  EXPECT_EQ(stopsAtFirstPiece.pieces, 1);
  EXPECT_EQ(stopsAtFirstPiece.bytes, platform::kHttpReadSize);

  Recorder throws;
  throws.throwAtBody = true;
  EXPECT_THROW((void)Get("/update.bin", throws), std::runtime_error);
  EXPECT_EQ(throws.pieces, 1);
}

TEST_F(HttpClientWin32, ReportsStatusZeroWhenNoResponseArrives) {
  Reply silent = Reply::Ok("never sent");
  silent.closeWithoutReply = true;
  server.Route("/silent", silent);
  const struct {
    const char* what;
    std::function<void(HttpRequest&)> change;
    std::string error;  // a part of the error; empty: any
  } cases[] = {
      {"closed without a reply", [](HttpRequest& r) { r.path = "/silent"; }, "without a response"},
      {"a port in the host", [](HttpRequest& r) { r.host = "updates.example:8080"; },
       "not a plain host name"},
      {"certificate authorities of our own",
       [](HttpRequest& r) {
         r.scheme = HttpScheme::Https;
         r.certificateAuthorities = "C:/authorities.pem";
       },
       "system's store only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRequest request = base;
    request.path = "/page";
    c.change(request);
    Recorder recorder;
    const HttpResult result = platform::HttpGet(request, recorder);
    EXPECT_EQ(result.outcome, HttpOutcome::Failed);
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(recorder.responses, 1);
    EXPECT_EQ(recorder.status, 0);
    EXPECT_EQ(recorder.contentLength, std::nullopt);
  }
  EXPECT_EQ(server.RequestCount("/page"), 0u);
}

// The rules every system's client keeps, from HttpClient.cpp.
TEST(HttpClientRules, ARedirectionMayMoveUpToHttpsButNeverDown) {
  const platform::HttpTarget http{HttpScheme::Http, "updates.example", "/a/start?x=1"};
  const platform::HttpTarget https{HttpScheme::Https, "updates.example", "/a/start"};
  const struct {
    const platform::HttpTarget& from;
    std::string location;
    std::optional<std::string> to;  // the next hop's URL; nullopt: refused
  } cases[] = {
      {http, "https://updates.example/new", "https://updates.example/new"},
      {http, "HTTPS://other.example:443/new", "https://other.example/new"},
      {http, "http://other.example", "http://other.example/"},
      {http, "http://other.example?q", "http://other.example/?q"},
      {http, "/new#part", "http://updates.example/new"},
      {http, "new", "http://updates.example/a/new"},
      {http, "../new", "http://updates.example/a/../new"},
      {http, "?y=2", "http://updates.example/a/start?y=2"},
      {https, "/new", "https://updates.example/new"},
      {https, "//other.example/new", "https://other.example/new"},
      {https, "https://updates.example:443/new", "https://updates.example/new"},
      {https, "http://updates.example/new", std::nullopt},
      {https, "http://updates.example:80/new", std::nullopt},
      {https, "https://updates.example:8443/new", std::nullopt},
      {http, "https://updates.example:80/new", std::nullopt},
      {http, "http://updates.example:99999/new", std::nullopt},
      {http, "https://user@updates.example/new", std::nullopt},
      {http, "//updates.example:8080/new", std::nullopt},
      {http, "http:/updates.example/new", std::nullopt},
      {http, "file:///etc/passwd", std::nullopt},
      {http, "http://[::1]/new", std::nullopt},
      {http, "http://bad host/new", std::nullopt},
      {http, "/new path", std::nullopt},
      {http, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::HttpUrl(c.from) + " -> " + c.location);
    std::string resolved;
    const auto next = platform::AllowedRedirection(c.from, c.location, resolved);
    EXPECT_EQ(next ? std::optional(platform::HttpUrl(*next)) : std::nullopt, c.to);
    EXPECT_FALSE(resolved.empty() && !c.location.empty());
  }
}

// The read size's rule (ReadPace), step by step: durations are given, not measured.
TEST(HttpClientRules, TheReadSizeFollowsTheLink) {
  using platform::ReadPace;
  ReadPace pace;
  // At the start every read asks first, up to 8 KiB.
  EXPECT_TRUE(pace.Asking());
  EXPECT_EQ(pace.Size(), ReadPace::kSmallest);
  // A question answered after a wait, or with less than a full buffer: it goes on asking.
  pace.Asked(ReadPace::kSmallest, ReadPace::kWaited);
  pace.Asked(1448, 0ms);
  EXPECT_TRUE(pace.Asking());
  // A full buffer at once: the link outruns the reads, which stop asking and grow while they
  // fill at once, up to 64 KiB.
  pace.Asked(ReadPace::kSmallest, 0ms);
  EXPECT_FALSE(pace.Asking());
  std::size_t size = ReadPace::kSmallest;
  for (const std::size_t expected : {16u << 10, 32u << 10, 64u << 10, 64u << 10}) {
    pace.Read(size, size, ReadPace::kAtOnce);
    size = pace.Size();
    EXPECT_EQ(size, expected);
  }
  // A read that waited a little, or that ended with the body, changes nothing.
  pace.Read(size, size, ReadPace::kWaited - 1ms);
  pace.Read(100, size, 0ms);
  EXPECT_EQ(pace.Size(), ReadPace::kLargest);
  // Reads that wait halve it; one of 8 KiB that waits goes back to asking.
  for (const std::size_t expected : {32u << 10, 16u << 10, 8u << 10}) {
    pace.Read(size, size, ReadPace::kWaited);
    size = pace.Size();
    EXPECT_EQ(size, expected);
    EXPECT_FALSE(pace.Asking());
  }
  pace.Read(size, size, 1s);
  EXPECT_TRUE(pace.Asking());
  EXPECT_EQ(pace.Size(), ReadPace::kSmallest);
}

TEST(HttpClientRules, NoProxyNamesHostsDomainsAndAddresses) {
  const struct {
    const char* list;
    const char* host;
    bool named;
  } cases[] = {
      {"updates.example", "updates.example", true},
      {"updates.example", "UPDATES.Example.", true},
      {"example", "updates.example", true},
      {".example", "updates.example", true},
      {"other.example, updates.example", "updates.example", true},
      {"other.example updates.example", "updates.example", true},
      {"*", "anything.example", true},
      {"127.0.0.0/8", "127.1.2.3", true},
      {"10.0.0.0/8", "127.1.2.3", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"date.example", "updates.example", false},
      {"pdates.example", "updates.example", false},
      {"updates.example.org", "updates.example", false},
      {"", "updates.example", false},
      {"*.example", "updates.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    EXPECT_EQ(platform::NoProxyNames(c.list, c.host), c.named);
  }

  const auto proxy = platform::ParseProxyUrl("http://us%40r:p%3Aw@proxy.example:3128/");
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->host, "proxy.example");
  EXPECT_EQ(proxy->port, 3128);
  EXPECT_EQ(proxy->userName, "us@r");
  EXPECT_EQ(proxy->password, "p:w");
  EXPECT_EQ(platform::ParseProxyUrl("127.0.0.1")->port, 1080);
  EXPECT_EQ(platform::ParseProxyUrl("[::1]:8080")->host, "[::1]");
  EXPECT_FALSE(platform::ParseProxyUrl("socks5://127.0.0.1:1080"));
  EXPECT_FALSE(platform::ParseProxyUrl("http://127.0.0.1:0"));
}

// A figure, not a limit: the download rate from the loopback server, through WinINet.
TEST_F(HttpClientWin32, BenchmarkDownloadRate) {
  const std::uint64_t size = 100 << 20;
  server.Route("/big.bin", Reply::Generated(size));
  Recorder recorder;
  recorder.keepBody = false;
  const auto started = Clock::now();
  const HttpResult result = Get("/big.bin", recorder);
  const std::chrono::duration<double> took = Clock::now() - started;
  EXPECT_EQ(result.outcome, HttpOutcome::BodyEnded) << result.error;
  EXPECT_EQ(recorder.bytes, size);
  std::printf("WinINet from the loopback server: %llu MB in %.2f s, %.1f MB/s (%d pieces)\n",
              static_cast<unsigned long long>(size >> 20), took.count(),
              static_cast<double>(size) / 1e6 / took.count(), recorder.pieces);
}

}  // namespace

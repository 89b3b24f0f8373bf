// One HTTP transfer against the loopback server: the request it sends, the success rules,
// the progress reports, the abort checkpoints and the failures that must not escape.

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/Win32Text.h"
#endif

#include "platform/Timer.h"
#include "tests/support/EngineFixture.h"
#include "webupdate/Transfer.h"

namespace testsupport {
namespace {

// The reply's head and body in one write. A body longer than its Content-Length that arrives with
// its head is read whole by both systems' clients; one that arrives after it, WinINet cuts at that
// length (platform/HttpClient.h), and when it arrives so is up to the machine's timing.
Reply InOneWrite(Reply reply) {
  reply.inOneWrite = true;
  return reply;
}

class Transfer : public EngineTest {
 protected:
  Transfer() { RecordEvents(); }

  void IntoMemory(const std::string& path) {
    webUpdate.HttpTransfer(Url(path), "", "", false, false, "");
  }
  void IntoFile(const std::string& path, const std::string& file) {
    webUpdate.HttpTransfer(Url(path), "", "", true, true, file);
  }
  int Errors() const {
    return static_cast<int>(std::count(events.begin(), events.end(), "DownloadError"));
  }
};

TEST_F(Transfer, SendsAPlainHttp10GetThroughTheProxy) {
  server.Route("/a/info.html?x=http://b/c", Reply::Ok("page"));
  webUpdate.HttpTransfer("HTTP://updates.example/a/info.html?x=http://b/c", "", "", false, false,
                         "");
  ASSERT_TRUE(webUpdate.Success());
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const Request& r = requests[0];
#ifdef _WIN32
  // WinINet names the port in the URL it sends to a proxy; it is the same server.
  EXPECT_EQ(r.requestLine, "GET http://updates.example:80/a/info.html?x=http://b/c HTTP/1.0");
#else
  EXPECT_EQ(r.requestLine, "GET http://updates.example/a/info.html?x=http://b/c HTTP/1.0");
#endif
  EXPECT_EQ(r.Header("User-Agent"), "TWebUpdate");
  EXPECT_EQ(r.Header("Accept"), "*/*");
  EXPECT_EQ(r.Header("Pragma"), "no-cache");
  EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(r.Header("Authorization"), std::nullopt);
}

TEST_F(Transfer, AsksForACloseAndEndsAFileOnceItsLengthHasArrived) {
  // A server or proxy that keeps the connection open after the body (squid does when asked to).
  webUpdate.SetStallTimeout(10);
  Reply keptOpen = Reply::Generated(70000);
  keptOpen.stallAfterBodyBytes = 70000;
  server.Route("/update.bin", keptOpen);
  const auto started = std::chrono::steady_clock::now();
  IntoFile("/update.bin", sandbox.File("update.bin"));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(webUpdate.Success());
  EXPECT_LT(took, std::chrono::seconds(5)) << "the transfer waited for the server to close";
  EXPECT_TRUE(MatchesPattern(sandbox.Read("update.bin")));
  const Request request = server.Requests().back();
  EXPECT_EQ(request.Header("Connection"), "close");
  EXPECT_EQ(request.Header("Proxy-Connection"), std::nullopt);
}

TEST_F(Transfer, SendsThePathAsThePageWroteIt) {
  server.Fallback([](const Request& request) { return Reply::Ok(request.path); });
  IntoMemory("/a/../x/./y");
  ASSERT_TRUE(webUpdate.Success());
#ifdef _WIN32
  // WinINet drops dot segments before the request leaves (platform/HttpClient.h).
  EXPECT_EQ(server.Requests().back().path, "/x/y");
#else
  EXPECT_EQ(server.Requests().back().path, "/a/../x/./y");
#endif
}

TEST_F(Transfer, OffersUserNameAndPasswordWhenTheServerAsks) {
  server.Route("/private.html", [](const Request& request) {
    // "orvo:secret" in Base64.
    if (request.Header("Authorization") == "Basic b3J2bzpzZWNyZXQ=") return Reply::Ok("welcome");
    Reply challenge = Reply::Status(401, "who are you?");
    challenge.headers.push_back("WWW-Authenticate: Basic realm=\"updates\"");
    return challenge;
  });
  webUpdate.HttpTransfer(Url("/private.html"), "orvo", "secret", false, false, "");
  EXPECT_TRUE(webUpdate.Success());
  EXPECT_EQ(webUpdate.Lines(), (std::vector<std::string>{"welcome"}));
}

TEST_F(Transfer, MemorySucceedsWhenAnyByteArrives) {
  const struct {
    const char* what;
    Reply reply;
    bool success;
    std::vector<std::string> lines;
  } cases[] = {
      {"with length", Reply::Ok("a\r\nb"), true, {"a", "b"}},
      {"without length", Reply::WithoutLength("page"), true, {"page"}},
      {"longer than announced",
       InOneWrite(WithHeaders({"Content-Length: 2"}, "abcd")),
       true,
       {"abcd"}},
      {"error page", Reply::Status(404, "not here"), false, {"abcd"}},
      {"server error", Reply::Status(500, "oops"), false, {"abcd"}},
      {"byte zero", Reply::Ok(std::string("one\ntw\0o\nthree", 14)), true, {"one", "tw"}},
      {"empty", Reply::Ok(""), false, {"one", "tw"}},  // the last good page stays
      {"no reply", NoReply(), false, {"one", "tw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    server.Route("/page", c.reply);
    IntoMemory("/page");
    EXPECT_EQ(webUpdate.Success(), c.success);
    EXPECT_EQ(Errors(), c.success ? 0 : 1);
    EXPECT_EQ(webUpdate.Lines(), c.lines);
  }
}

TEST_F(Transfer, FileSucceedsOnlyWithExactlyTheAnnouncedLength) {
  const std::string file = sandbox.File("update.bin");
  const Reply longer = InOneWrite(WithHeaders({"Content-Length: 4"}, "0123456789"));
  Reply dropped = Reply::Generated(100000);
  dropped.dropAfterBodyBytes = 40000;
  const struct {
    const char* what;
    Reply reply;
    bool success;
    std::optional<std::uintmax_t> size;  // nullopt: no file was created
  } cases[] = {
      {"exact", Reply::Generated(70000), true, 70000},
      {"error page with length", Reply::Status(404, "missing"), false, std::nullopt},
      {"longer than announced", longer, false, 10},
      {"dropped mid-body", dropped, false, 40000},
      {"no length", Reply::WithoutLength("abc"), false, std::nullopt},
      {"no reply", NoReply(), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    std::filesystem::remove(file);
    server.Route("/update.bin", c.reply);
    IntoFile("/update.bin", file);
    EXPECT_EQ(webUpdate.Success(), c.success);
    EXPECT_EQ(Errors(), c.success ? 0 : 1);
    ASSERT_EQ(std::filesystem::exists(file), c.size.has_value());
    if (c.size) {
      EXPECT_EQ(std::filesystem::file_size(file), *c.size);
    }
  }
}

TEST_F(Transfer, ReportsEveryReadOfAtMost1025BytesAndServesMessages) {
  const std::string file = sandbox.File("update.bin");
  server.Route("/update.bin", Reply::Generated(300000));
  int ticks = 0;
  TTimer timer(nullptr);
  timer.SetInterval(1);
  timer.SetOnTimer([&](TObject*) { ++ticks; });
  timer.SetEnabled(true);
  Reply slow = Reply::Generated(3000);
  slow.trickle = true;
  server.Route("/slow.bin", slow);

  IntoFile("/update.bin", file);
  ASSERT_TRUE(webUpdate.Success());
  EXPECT_TRUE(MatchesPattern(ReadFile(file)));
  ASSERT_FALSE(progress.empty());
  std::int32_t previous = 0;
  for (const auto& [total, downloaded] : progress) {
    EXPECT_EQ(total, 300000);
    EXPECT_GT(downloaded, previous);
    EXPECT_LE(downloaded - previous, 1025);
    previous = downloaded;
  }
  EXPECT_EQ(previous, 300000);

  // A slow body gives the loop's timer many chances between the reads.
  IntoFile("/slow.bin", file);
  EXPECT_TRUE(webUpdate.Success());
  EXPECT_GT(ticks, 0);
}

TEST_F(Transfer, TotalKeepsTheLastKnownLengthWhenAResponseHasNone) {
  server.Route("/a", Reply::Ok("12345"));
  server.Route("/b", Reply::WithoutLength("xy"));
  IntoMemory("/a");
  IntoMemory("/b");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[1], std::make_pair(5, 2));
}

TEST_F(Transfer, AbortStopsBeforeTheNextReadWithoutAnError) {
  const std::string file = sandbox.File("update.bin");
  server.Route("/update.bin", Reply::Generated(100000));
  webUpdate.SetOnDownload([&](TObject*, std::int32_t, std::int32_t) {
    events.push_back("Download");
    webUpdate.Abort();
  });
  IntoFile("/update.bin", file);
  EXPECT_FALSE(webUpdate.Success());
  EXPECT_EQ(events, (std::vector<std::string>{"Download"}));
  EXPECT_EQ(std::filesystem::file_size(file), 1025u);
  EXPECT_TRUE(MatchesPattern(ReadFile(file)));

  // A stop during the report of the last read counts too.
  events.clear();
  server.Route("/small", Reply::Ok("tiny"));
  IntoMemory("/small");
  EXPECT_FALSE(webUpdate.Success());
  EXPECT_EQ(Errors(), 0);

  // An abort that comes before a transfer starts is forgotten.
  webUpdate.SetOnDownload(nullptr);
  webUpdate.Abort();
  IntoMemory("/small");
  EXPECT_TRUE(webUpdate.Success());
}

TEST_F(Transfer, FailuresInsideTheTransferEndItQuietly) {
  const std::string file = sandbox.File("update.bin");
  server.Route("/abc", WithHeaders({"Content-Length: abc"}, "abc"));
  server.Route("/huge", WithHeaders({"Content-Length: 99999999999"}, "abc"));
  server.Route("/ok", Reply::Ok("content"));

  const struct {
    const char* what;
    std::function<void()> run;
  } cases[] = {
      {"non-numeric length", [&] { IntoFile("/abc", file); }},
      {"length out of range", [&] { IntoMemory("/huge"); }},
      {"file cannot be created", [&] { IntoFile("/ok", sandbox.Dir()); }},
      {"file in a missing folder", [&] { IntoFile("/ok", sandbox.File("no/such/file")); }},
      {"handler throws",
       [&] {
         webUpdate.SetOnDownload(
             [](TObject*, std::int32_t, std::int32_t) { throw std::runtime_error("x"); });
         IntoMemory("/ok");
         RecordEvents();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    EXPECT_NO_THROW(c.run());
    EXPECT_FALSE(webUpdate.Success());
    EXPECT_EQ(Errors(), 0);
  }
}

TEST_F(Transfer, NeverWritesThroughASymbolicLink) {
  sandbox.Write("victim.txt", "keep me");
#ifdef _WIN32
  // The C++ library makes no links on Windows; the system makes them for a user without the
  // privilege in developer mode only (Wine 8 answers success and makes none).
  const std::wstring link = platform::win32::Wide(sandbox.File("update.bin"));
  CreateSymbolicLinkW(link.c_str(), platform::win32::Wide(sandbox.File("victim.txt")).c_str(),
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "this system makes no symbolic links for this user";
#else
  std::filesystem::create_symlink(sandbox.File("victim.txt"), sandbox.File("update.bin"));
#endif
  server.Route("/ok", Reply::Ok("attack"));
  IntoFile("/ok", sandbox.File("update.bin"));
  EXPECT_FALSE(webUpdate.Success());
  EXPECT_EQ(sandbox.Read("victim.txt"), "keep me");
}

TEST_F(Transfer, AlwaysUsesPort80AndRefusesOtherHostParts) {
  server.Route("/x", Reply::Ok("reached"));
  for (const char* url : {"http://updates.example:8080/x", "ftp://updates.example/x",
                          "http://user@updates.example/x", "http://updates.example"}) {
    SCOPED_TRACE(url);
    events.clear();
    webUpdate.HttpTransfer(url, "", "", false, false, "");
    EXPECT_FALSE(webUpdate.Success());
    EXPECT_EQ(Errors(), 1);
  }
  EXPECT_EQ(server.RequestCount("/x"), 0u);
  webUpdate.HttpTransfer("updates.example/x", "", "", false, false, "");
  EXPECT_TRUE(webUpdate.Success());
#ifdef _WIN32
  // WinINet names the port in the URL it sends to a proxy: port 80 all the same.
  EXPECT_EQ(server.Requests().back().host, "updates.example:80");
#else
  EXPECT_EQ(server.Requests().back().host, "updates.example");
#endif
}

TEST_F(Transfer, FollowsHttpRedirectionsButNotForever) {
  server.Route("/old", Reply::Redirect(302, Url("/new")));
  server.Route("/relative", Reply::Redirect(301, "/new"));
  server.Route("/new", Reply::Ok("moved"));
  server.Route("/loop", Reply::Redirect(302, Url("/loop")));
  for (const char* path : {"/old", "/relative"}) {
    IntoMemory(path);
    EXPECT_TRUE(webUpdate.Success()) << path;
    EXPECT_EQ(webUpdate.Lines(), (std::vector<std::string>{"moved"}));
  }
  IntoMemory("/loop");
  EXPECT_FALSE(webUpdate.Success());
  EXPECT_LE(server.RequestCount("/loop"), 11u);
}

// Hops to https are in HttpsTest.cpp.
TEST_F(Transfer, EveryHttpRedirectionHopKeepsToPort80AndAPlainHost) {
  server.Route("/moved", Reply::Ok("should not be fetched"));
  for (const char* location : {"http://updates.example:18081/moved", "ftp://updates.example/moved",
                               "http://user@updates.example/moved", "//updates.example:8080/moved",
                               "http://[::1]/moved"}) {
    SCOPED_TRACE(location);
    events.clear();
    server.Route("/start", Reply::Redirect(302, location));
    IntoFile("/start", sandbox.File("update.bin"));
    EXPECT_FALSE(webUpdate.Success());
    EXPECT_EQ(Errors(), 1);
    EXPECT_NE(webUpdate.LastError().find("redirection"), std::string::npos)
        << webUpdate.LastError();
  }
  EXPECT_EQ(server.RequestCount("/moved"), 0u);
  EXPECT_FALSE(std::filesystem::exists(sandbox.File("update.bin")));
}

TEST_F(Transfer, ARedirectionToAnAddressThatFailsIsAFailedTransfer) {
  // The redirection's own empty body must not pass for the file.
  Reply redirect = Reply::Redirect(301, Url("/gone"));
  redirect.headers = {"Location: " + Url("/gone"), "Content-Length: 0"};
  redirect.body.clear();
  server.Route("/update.bin", redirect);
  server.Route("/gone", NoReply());
  IntoFile("/update.bin", sandbox.File("update.bin"));
  EXPECT_FALSE(webUpdate.Success());
  EXPECT_EQ(Errors(), 1);
  EXPECT_FALSE(webUpdate.LastError().empty());
}

TEST_F(Transfer, AStalledServerEndsTheTransferAfterTheTimeOut) {
  webUpdate.SetStallTimeout(1);
  Reply beforeHeaders = Reply::Ok("late");
  beforeHeaders.stallBeforeHeaders = Reply::kUntilStop;
  Reply midBody = Reply::Generated(100000);
  midBody.stallAfterBodyBytes = 5000;
  server.Route("/before", beforeHeaders);
  server.Route("/middle", midBody);

  IntoMemory("/before");
  EXPECT_FALSE(webUpdate.Success());
  EXPECT_EQ(Errors(), 1);

  events.clear();
  IntoFile("/middle", sandbox.File("update.bin"));
  EXPECT_FALSE(webUpdate.Success());
  EXPECT_EQ(Errors(), 1);
  EXPECT_EQ(std::filesystem::file_size(sandbox.File("update.bin")), 5000u);
}

// The transfer without a component: what it found comes back as its result, and its host is
// asked for the stop, told of every read and given the chance to serve its messages.
TEST_F(Transfer, ReturnsWhatItFoundAndAsksItsHost) {
  struct Host : webupdate::TransferHost {
    bool StopRequested() override { return stop; }
    void Progress(const webupdate::TransferResult& sofar) override {
      reads.push_back(sofar.bytesReceived);
      stop = stopAtFirstRead;
    }
    void ServeMessages() override { ++served; }
    bool stop = false;
    bool stopAtFirstRead = false;
    std::vector<std::int32_t> reads;
    int served = 0;
  } host;
  server.Route("/page", Reply::Ok("a\nb"));
  server.Route("/missing", Reply::Status(404, "not here"));
  server.Route("/update.bin", Reply::Generated(100000));
  webupdate::TransferOptions options;  // into memory, from the last counts 7 and 9
  options.lastContentLength = 7;
  options.lastBytesReceived = 9;
  auto get = [&](const std::string& path) {
    platform::HttpRequest request;
    request.host = "updates.example";
    request.path = path;
    return webupdate::Transfer(request, options, host);
  };

  const webupdate::TransferResult page = get("/page");
  EXPECT_TRUE(page.success);
  EXPECT_EQ(page.text, "a\nb");
  EXPECT_EQ(page.contentLength, 3);
  EXPECT_EQ(page.bytesReceived, 3);
  EXPECT_EQ(page.failure, "");
  EXPECT_EQ(host.reads, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(host.served, 1);

  // Refused before its body: the counts it started from stay, and the host is to report it.
  const webupdate::TransferResult missing = get("/missing");
  EXPECT_FALSE(missing.success);
  EXPECT_FALSE(missing.silent);
  EXPECT_EQ(missing.failure, "the server answered with HTTP status 404");
  EXPECT_EQ(missing.contentLength, 7);
  EXPECT_EQ(missing.bytesReceived, 9);

  // The host's stop is seen before the next read, and is no failure to report.
  host.stopAtFirstRead = true;
  host.reads.clear();
  const webupdate::TransferResult stopped = get("/update.bin");
  EXPECT_FALSE(stopped.success);
  EXPECT_TRUE(stopped.silent);
  EXPECT_EQ(stopped.failure, "stopped");
  EXPECT_EQ(stopped.contentLength, 100000);
  EXPECT_EQ(host.reads, (std::vector<std::int32_t>{1025}));
}

}  // namespace
}  // namespace testsupport

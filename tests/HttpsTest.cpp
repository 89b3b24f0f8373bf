// https against the loopback server: the tests' proxy answers CONNECT itself and opens the TLS
// session with a certificate from an authority made for the test, so the real https_proxy path,
// the certificate checks and the redirection rule all run on real pieces.

#include <stdlib.h>

#include "tests/support/EngineFixture.h"
#include "tests/support/TestCertificates.h"
#include "webupdate/Transfer.h"

namespace testsupport {
namespace {

// The certificate is issued for this name and the URLs below spell it out again, so the two must
// change together. The proxy answers CONNECT itself, which is why the name needs no DNS entry.
constexpr const char* kHost = "updates.example";

class Https : public EngineTest {
 protected:
  // The default member initialisers run before this body, so the certificate files already exist
  // when they are handed to the server.
  Https() {
    // Copied into a string because setenv below may invalidate the pointer getenv returned.
    if (const char* value = getenv("https_proxy")) savedProxy_ = value;
    setenv("https_proxy", server.ProxyUrl().c_str(), 1);
    server.ServeTls(certificate.certificateFile, certificate.keyFile);
    // The authority is made for the test and the system's store does not know it. Without this
    // call even the right certificate would be refused.
    webUpdate.SetCertificateAuthorities(authority.CertificateFile());
    RecordEvents();
  }
  // The environment belongs to the whole process, so the old proxy setting has to come back or
  // later tests would still be sent to this fixture's server.
  ~Https() override {
    if (savedProxy_)
      setenv("https_proxy", savedProxy_->c_str(), 1);
    else
      unsetenv("https_proxy");
  }

  // Counts since events was last cleared. Tests that loop over cases clear it first, so that the
  // number belongs to one case.
  int Errors() const {
    return static_cast<int>(std::count(events.begin(), events.end(), "DownloadError"));
  }

  // Must stay declared before certificate, whose initialiser calls Issue on it.
  TestAuthority authority{sandbox.Path().string(), "authority"};
  ServerCertificate certificate = authority.Issue(kHost, "updates");

 private:
  // Empty when the variable was not set at all, which differs from set to an empty string: the
  // first is undone with unsetenv, the second with setenv.
  std::optional<std::string> savedProxy_;
};

TEST_F(Https, FetchesAPageAndAFileThroughATunnelToPort443) {
  server.Route("/Orvo/info.html", Reply::Ok("line one\r\nline two"));
  server.Route("/Orvo/Setup.bin", Reply::Generated(300000));
  // The scheme is in capitals on purpose, as it has to be recognised in either case.
  webUpdate.HttpTransfer("HTTPS://updates.example/Orvo/info.html", "", "", false, false, "");
  ASSERT_TRUE(webUpdate.Success()) << webUpdate.LastError();
  EXPECT_EQ(webUpdate.Lines(), (std::vector<std::string>{"line one", "line two"}));

  // Drops what the page transfer reported, so that the steps below are measured for the file
  // alone.
  progress.clear();
  webUpdate.HttpTransfer("https://updates.example/Orvo/Setup.bin", "", "", true, true,
                         sandbox.File("Setup.bin"));
  ASSERT_TRUE(webUpdate.Success()) << webUpdate.LastError();
  const std::string file = sandbox.Read("Setup.bin");
  EXPECT_EQ(file.size(), 300000u);
  EXPECT_TRUE(MatchesPattern(file));
  std::int32_t previous = 0;
  for (const auto& [total, downloaded] : progress) {
    // Bounds the step between two reports, the first one counted from 0. To reach 300000 in steps
    // of at most 1025 takes at least 293 reports, so one single jump to the end fails.
    EXPECT_LE(downloaded - previous, 1025);
    previous = downloaded;
  }
  EXPECT_EQ(previous, 300000);

  // Each transfer: a CONNECT to port 443, then inside the session the same HTTP/1.0 GET as
  // plain http sends.
  const auto requests = server.Requests();
  // Stops the test here if the count is off, as the loop indexes up to requests[3].
  ASSERT_EQ(requests.size(), 4u);
  for (const char* path : {"/Orvo/info.html", "/Orvo/Setup.bin"}) {
    SCOPED_TRACE(path);
    // The four requests form two pairs of CONNECT and GET. If the first GET, requests[1], has this
    // path, its pair starts at 0, otherwise at 2: for Setup.bin, i is 2 and the GET is
    // requests[3].
    const std::size_t i = requests[1].path == path ? 0 : 2;
    EXPECT_EQ(requests[i].method, "CONNECT");
    EXPECT_EQ(requests[i].target, "updates.example:443");
    const Request& get = requests[i + 1];
    EXPECT_TRUE(get.overTls);
    // Inside the tunnel the request line carries the path alone, not the full URL that a proxy
    // gets for plain http.
    EXPECT_EQ(get.requestLine, "GET " + std::string(path) + " HTTP/1.0");
    EXPECT_EQ(get.host, kHost);
    EXPECT_EQ(get.Header("User-Agent"), "TWebUpdate");
    EXPECT_EQ(get.Header("Pragma"), "no-cache");
    EXPECT_EQ(get.Header("Connection"), "close");
  }
}

TEST_F(Https, RefusesACertificateThatDoesNotProveTheHost) {
  server.Route("/page", Reply::Ok("secret page"));
  // Issues for the same host name below, so that the issuer is the only thing wrong with that
  // certificate.
  const TestAuthority stranger(sandbox.Path().string(), "stranger");
  const struct {
    const char* what;
    ServerCertificate served;
    std::string authorities;  // empty: the system's store
    const char* why;          // in the error; empty: the page arrives
  } cases[] = {
      {"trusted, for this host", certificate, authority.CertificateFile(), ""},
      {"for another host", authority.Issue("other.example", "other"), authority.CertificateFile(),
       "no alternative certificate subject name matches"},
      {"from an untrusted authority", stranger.Issue(kHost, "stranger-updates"),
       authority.CertificateFile(), "unable to get local issuer certificate"},
      {"the test's authority, unknown to the system", certificate, "",
       "unable to get local issuer certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    server.ServeTls(c.served.certificateFile, c.served.keyFile);
    webUpdate.SetCertificateAuthorities(c.authorities);
    // The count runs on over all cases, so each one compares with its own starting value.
    const std::size_t before = server.RequestCount("/page");
    webUpdate.HttpTransfer("https://updates.example/page", "", "", false, false, "");
    const bool fetched = *c.why == '\0';
    EXPECT_EQ(webUpdate.Success(), fetched) << webUpdate.LastError();
    EXPECT_EQ(Errors(), fetched ? 0 : 1);
    // A refused certificate ends the handshake: no request is sent inside the session.
    EXPECT_EQ(server.RequestCount("/page"), before + (fetched ? 1 : 0));
    // For the case that succeeds, why is empty and find returns 0, so the check holds there too.
    EXPECT_NE(webUpdate.LastError().find(c.why), std::string::npos) << webUpdate.LastError();
  }
}

TEST_F(Https, ARedirectionMayMoveUpToHttpsButNeverDown) {
  server.Route("/new", Reply::Ok("moved"));
  // Reached over TLS, then pointing back down to plain http.
  server.Route("/back", Reply::Redirect(302, "http://updates.example/new"));
  // Targets without a scheme, "/new" and "//updates.example/new", keep the https of the page they
  // came from. The "/back" case takes two hops: the step up to https is followed, the step down
  // from there is refused. Https to port 8443 or 80, or with a user name in the URL, is refused as
  // well.
  const struct {
    const char* from;
    const char* location;
    bool followed;
  } cases[] = {
      {"http://updates.example/start", "https://updates.example/new", true},
      {"http://updates.example/start", "HTTPS://updates.example:443/new", true},
      {"https://updates.example/start", "/new", true},
      {"https://updates.example/start", "//updates.example/new", true},
      {"https://updates.example/start", "http://updates.example/new", false},
      {"https://updates.example/start", "http://updates.example:80/new", false},
      {"http://updates.example/start", "https://updates.example/back", false},
      {"https://updates.example/start", "https://updates.example:8443/new", false},
      {"http://updates.example/start", "https://updates.example:80/new", false},
      {"http://updates.example/start", "https://user@updates.example/new", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.location);
    events.clear();
    server.Route("/start", Reply::Redirect(302, c.location));
    const std::size_t before = server.RequestCount("/new");
    webUpdate.HttpTransfer(c.from, "", "", false, false, "");
    EXPECT_EQ(webUpdate.Success(), c.followed) << webUpdate.LastError();
    EXPECT_EQ(Errors(), c.followed ? 0 : 1);
    // A refusal has to come before the target is contacted, so /new must see no request at all.
    EXPECT_EQ(server.RequestCount("/new"), before + (c.followed ? 1 : 0));
    if (c.followed) {
      EXPECT_EQ(webUpdate.Lines(), (std::vector<std::string>{"moved"}));
      // The request for /new is the last one, and it must have come through TLS even where the
      // start was plain http.
      EXPECT_TRUE(server.Requests().back().overTls);
    } else {
      EXPECT_NE(webUpdate.LastError().find("refused a redirection"), std::string::npos)
          << webUpdate.LastError();
    }
  }
}

// The info page's own redirection tag follows the same rule as HTTP's redirections.
TEST_F(Https, APagesRedirectionTagNeverLeadsFromHttpsToHttp) {
  const auto redirecting = [](const char* to) {
    return Reply::Ok(InfoPage({{"wuRedirection", to}}));
  };
  server.Route("/down.html", redirecting("http://updates.example/plain.html"));
  // Capitals in the scheme must not hide a step down to http.
  server.Route("/casefold.html", redirecting("HTTP://updates.example/plain.html"));
  server.Route("/up.html", redirecting("https://updates.example/secure.html"));
  // Offers version 1.0, the same as the one set as installed below, so there is no update even
  // when the tag is followed.
  const std::string page = InfoPage({{"wuProduct", "Orvo"}, {"wuVersion", "1.0"}});
  server.Route("/plain.html", Reply::Ok(page));
  server.Route("/secure.html", Reply::Ok(page));
  const struct {
    const char* start;
    bool followed;
  } cases[] = {
      {"https://updates.example/down.html", false},
      {"https://updates.example/casefold.html", false},
      {"https://updates.example/up.html", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    events.clear();
    webUpdate.ProductInfo()->SetURL(c.start);
    webUpdate.ProductInfo()->SetVersion("1.0");
    // False in all three cases, so this cannot tell a followed tag from a refused one. The product
    // name and the errors below do.
    EXPECT_FALSE(webUpdate.CheckForUpdate());
    EXPECT_EQ(webUpdate.InfoProductName(), c.followed ? "Orvo" : "");
    // Refused: the error event, as for a page that could not be fetched.
    EXPECT_EQ(Errors() > 0, !c.followed);
    if (!c.followed) {
      EXPECT_NE(webUpdate.LastError().find("refused a redirection to "), std::string::npos)
          << webUpdate.LastError();
    }
  }
  // Both counts cover all three cases together.
  EXPECT_EQ(server.RequestCount("/plain.html"), 0u) << "the plain page was asked for";
  EXPECT_EQ(server.RequestCount("/secure.html"), 1u);
}

TEST(HttpsUrl, ProductInfoKeepsHttpsAsWrittenAndReadsNoOtherScheme) {
  const struct {
    const char* written;
    const char* stored;
  } cases[] = {
      {"HTTPS://x/y", "HTTPS://x/y"},      {"https://x/y", "https://x/y"},
      {"ftp://x", "http://ftp://x"},       {"https:/x", "http://https:/x"},
      {"httpsx://y", "http://httpsx://y"},
  };
  TProductInfo info;
  for (const auto& c : cases) {
    info.SetURL(c.written);
    EXPECT_EQ(info.URL(), c.stored) << c.written;
  }
}

TEST(HttpsUrl, SplitURLReadsTheSchemeOfHttpsOnly) {
  const struct {
    const char* url;
    bool https;
    const char* host;
    const char* path;
  } cases[] = {
      {"hTtPs://updates.example/a?b", true, "updates.example", "/a?b"},
      {"https://updates.example:8443/x", true, "updates.example:8443", "/x"},
      {"http://updates.example/x", false, "updates.example", "/x"},
      {"ftp://updates.example/x", false, "ftp:", "//updates.example/x"},
      {"https:/x", false, "https:", "/x"},
  };
  for (const auto& c : cases) {
    const auto pieces = webupdate::SplitURL(c.url);
    EXPECT_EQ(pieces.https, c.https) << c.url;
    EXPECT_EQ(pieces.host, c.host) << c.url;
    EXPECT_EQ(pieces.objectPath, c.path) << c.url;
  }
}

}  // namespace
}  // namespace testsupport

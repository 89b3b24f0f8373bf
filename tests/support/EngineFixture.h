#pragma once
// What the component's tests share: a loopback server reached through http_proxy, a sandbox
// that is also the temporary folder, a throwaway publisher key, and a recorder of events.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/Signature.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestKey.h"
#include "tests/support/TestProgram.h"
#include "webupdate/WebUpdate.h"

namespace testsupport {

// An HTML info page with one meta element per line for each tag, in the given order.
std::string InfoPage(const std::vector<std::pair<std::string, std::string>>& tags,
                     const std::string& body = "<p>Release notes</p>");

using Tags = std::vector<std::pair<std::string, std::string>>;

// The signed release statement for `update` (the signed file as served): wuSize, wuSHA512,
// wuPlatform (the test programs' platform, unless `tags` name one), wuExpires (when given) and
// wuSignature over the statement's values found in `tags`, signed with `key`.
Tags ReleaseTags(const std::string& privateKeyPem, const Tags& tags, const std::string& update,
                 const std::string& expires = "");
// An info page with `tags` and their release statement.
std::string SignedInfoPage(const std::string& privateKeyPem, Tags tags, const std::string& update,
                           const std::string& expires = "");

// `payload` followed by its signature block, made with `key`.
std::string Signed(const std::string& payload, const TestKey& key, const Sandbox& sandbox);

// A connection that is accepted and closed without a reply.
Reply NoReply();
// A 200 reply with exactly these header lines.
Reply WithHeaders(std::vector<std::string> headers, std::string body);

// Exposes the component's protected operations to the tests.
class TestableWebUpdate : public TWebUpdate {
 public:
  using TWebUpdate::GetDefaultClientFileName;
  using TWebUpdate::HttpTransfer;
  using TWebUpdate::SplitURL;
  using TWebUpdate::TWebUpdate;
};

class EngineTest : public ::testing::Test {
 public:
  EngineTest();
  ~EngineTest() override;

  // Records every event as a word ("BeforeGetInfo", "Download", ...), in order.
  void RecordEvents();
  // The recorded events with each run of "Download" folded into one.
  std::vector<std::string> Folded() const;
  std::string Url(const std::string& path) const { return "http://updates.example" + path; }

  LoopbackServer server;
  Sandbox sandbox;
  platform::TApplication application;
  TestableWebUpdate webUpdate{nullptr};
  std::vector<std::string> events;
  std::vector<std::pair<std::int32_t, std::int32_t>> progress;  // (Total, Downloaded)

 private:
  std::map<std::string, std::string> savedEnvironment_;
};

}  // namespace testsupport

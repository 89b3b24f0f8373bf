/*
 * Makes the signed input the update tests serve and the surroundings they run in. An update goes
 * through Signed first and its page through SignedInfoPage after, because ReleaseTags describes
 * the finished file, signature block included. EngineTest turns the process environment towards
 * its own server and sandbox while it lives and puts the old values back at its end. As that
 * environment belongs to the whole process, two of these fixtures must not overlap. RecordEvents
 * is a separate step: until a test calls it, events and progress stay empty.
 */
#include "tests/support/EngineFixture.h"

#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/Win32Text.h"
#endif

#include "webupdate/ReleasePage.h"

namespace testsupport {
namespace {

// The environment as both readers see it: the C library's getenv (the proxy settings) and, on
// Windows, the system's own block (GetEnvironmentVariableW: the temporary folder, started
// programs), which _putenv_s alone does not promise to reach.
void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
  SetEnvironmentVariableW(platform::win32::Wide(name).c_str(),
                          platform::win32::Wide(value).c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void RemoveVariable(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");  // an empty value removes it
  SetEnvironmentVariableW(platform::win32::Wide(name).c_str(), nullptr);
#else
  unsetenv(name);
#endif
}

// Where the platform finds its temporary folder.
#ifdef _WIN32
const std::vector<const char*> kTempVariables = {"TMP", "TEMP"};
#else
const std::vector<const char*> kTempVariables = {"TMPDIR"};
#endif

// Every variable a test changes, and puts back after.
std::vector<const char*> ChangedVariables() {
  // Outside Windows no_proxy and NO_PROXY are two variables, so both spellings are saved and
  // restored. A variable that the constructor newly changes must be listed here too, or its value
  // leaks into later tests.
  std::vector<const char*> names = {"http_proxy", "no_proxy", "NO_PROXY"};
  names.insert(names.end(), kTempVariables.begin(), kTempVariables.end());
  return names;
}

}  // namespace

// Names and values are pasted in without escaping, so a double quote inside a value ends its
// attribute early. Repeated names give repeated elements.
std::string InfoPage(const std::vector<std::pair<std::string, std::string>>& tags,
                     const std::string& body) {
  std::string page = "<html>\r\n<head>\r\n<title>Update</title>\r\n";
  for (const auto& [name, value] : tags)
    page += "<META NAME=\"" + name + "\" CONTENT=\"" + value + "\">\r\n";
  return page + "</head>\r\n<body>" + body + "</body>\r\n</html>\r\n";
}

Tags ReleaseTags(const std::string& privateKeyPem, const Tags& tags, const std::string& update,
                 const std::string& expires) {
  // The last tag of a name wins: with wuVersion given as "1.0" and then "2.0", the statement
  // carries "2.0". A missing tag gives nullopt, which differs from a tag that is present but
  // empty.
  const auto find = [&](const char* name) -> std::optional<std::string> {
    std::optional<std::string> found;
    for (const auto& [tag, text] : tags)
      if (tag == name) found = text;
    return found;
  };
  const auto value = [&](const char* name) { return find(name).value_or(""); };
  // Only the bytes before the signature block are hashed: an update 10 bytes longer than the block
  // has its first 10 hashed. The min keeps the unsigned subtraction from wrapping when the update
  // is shorter than the block; then nothing is hashed.
  const std::size_t hashed = update.size() - std::min(update.size(), platform::kSignatureBlockSize);
  platform::Sha512Stream hash;
  hash.Update({reinterpret_cast<const std::uint8_t*>(update.data()), hashed});
  // A page that names no platform is for the platform of the test programs; one that names an
  // empty platform is signed in the first format, which has none.
  const std::string platform = find("wuPlatform").value_or(TestProgramPlatform());
  // The values are matched to the fields by position, so their order must follow the struct. The
  // size is that of the whole update, while the hash leaves the signature block out.
  const webupdate::ReleaseStatement statement{value("wuProduct"),
                                              value("wuVersion"),
                                              platform,
                                              value("wuClientSideName"),
                                              std::to_string(update.size()),
                                              webupdate::ToHex(hash.Final()),
                                              expires,
                                              value("wuRunParameters"),
                                              value("wuRolloutStart"),
                                              value("wuRolloutHours")};
  const auto signature =
      platform::SignEd25519(privateKeyPem, webupdate::CanonicalMessage(statement));
  if (!signature) throw std::runtime_error(signature.Reason());
  // Size and hash come from the statement itself, so the page cannot disagree with what was
  // signed.
  Tags release = {{"wuSize", statement.size}, {"wuSHA512", statement.sha512}};
  // Added only when the caller gave no such tag, even an empty one; otherwise the page would carry
  // it twice.
  if (!find("wuPlatform")) release.emplace_back("wuPlatform", platform);
  if (!expires.empty()) release.emplace_back("wuExpires", expires);
  release.emplace_back("wuSignature", webupdate::ToHex(*signature));
  return release;
}

std::string SignedInfoPage(const std::string& privateKeyPem, Tags tags, const std::string& update,
                           const std::string& expires) {
  // Signed over the caller's tags alone, before the release tags are appended to them.
  const Tags release = ReleaseTags(privateKeyPem, tags, update, expires);
  tags.insert(tags.end(), release.begin(), release.end());
  return InfoPage(tags);
}

std::string Signed(const std::string& payload, const TestKey& key, const Sandbox& sandbox) {
  // AppendSignature works on a file, so the payload passes through the sandbox under one fixed
  // name. Calls sharing a sandbox must therefore not run at the same time.
  const std::string path = sandbox.File("to-sign.tmp");
  WriteFile(path, payload);
  if (const auto appended = platform::AppendSignature(path, key.privatePem); !appended)
    throw std::runtime_error(appended.Reason());
  std::string result = ReadFile(path);
  std::filesystem::remove(path);
  return result;
}

Reply NoReply() {
  Reply reply;
  reply.closeWithoutReply = true;
  return reply;
}

// No Content-Length is added; a test that wants one puts it among the headers.
Reply WithHeaders(std::vector<std::string> headers, std::string body) {
  Reply reply;
  reply.headers = std::move(headers);
  reply.body = std::move(body);
  return reply;
}

EngineTest::EngineTest() {
  // Every request goes to the loopback server, whatever host name the URL carries.
  for (const char* name : ChangedVariables()) {
    // Saved before anything is changed, and copied into a string because later changes to the
    // environment may invalidate getenv's pointer. A variable that was not set gets no entry.
    if (const char* value = getenv(name)) savedEnvironment_[name] = value;
  }
  SetVariable("http_proxy", server.ProxyUrl());
  // An exception list inherited from the machine could let requests bypass the proxy and so miss
  // the loopback server.
  RemoveVariable("no_proxy");
  RemoveVariable("NO_PROXY");
  for (const char* name : kTempVariables)
    SetVariable(name, sandbox.Dir());
  webUpdate.SetApplication(application);
}

// This body runs before the members are destroyed, so the environment stops naming the server and
// the sandbox while both still exist.
EngineTest::~EngineTest() {
  for (const char* name : ChangedVariables()) {
    const auto saved = savedEnvironment_.find(name);
    // No entry means the variable was unset before the test, so it is removed rather than left
    // empty.
    if (saved == savedEnvironment_.end())
      RemoveVariable(name);
    else
      SetVariable(name, saved->second);
  }
}

void EngineTest::RecordEvents() {
  // The returned handler keeps the bare pointer, which is sound for the string literals passed
  // below. It also holds this fixture, so it must not be called after the fixture is gone.
  auto note = [this](const char* name) {
    return [this, name](TObject*) { events.push_back(name); };
  };
  webUpdate.SetOnBeforeGetInfo(note("BeforeGetInfo"));
  webUpdate.SetOnAfterGetInfo(note("AfterGetInfo"));
  webUpdate.SetOnDownloadError(note("DownloadError"));
  webUpdate.SetOnNoUpdateFound(note("NoUpdateFound"));
  webUpdate.SetOnCannotExecute(note("CannotExecute"));
  webUpdate.SetOnDownload([this](TObject*, std::int32_t total, std::int32_t downloaded) {
    events.push_back("Download");
    progress.emplace_back(total, downloaded);
  });
  // The bool is left as the component set it, so recording does not change the component's own
  // choice.
  webUpdate.SetOnUpdateAvailable([this](TObject*, const std::string&, const std::string&, bool&) {
    events.push_back("UpdateAvailable");
  });
  webUpdate.SetOnBeforeShowInfo([this](TObject*, bool& show, bool&) {
    events.push_back("BeforeShowInfo");
    show = false;  // no dialog unless a test says otherwise
  });
  webUpdate.SetOnAfterShowInfo([this](TObject*, bool) { events.push_back("AfterShowInfo"); });
  webUpdate.SetOnGetClientFileName(
      [this](TObject*, std::string&) { events.push_back("GetClientFileName"); });
  webUpdate.SetOnClientFileExists(
      [this](TObject*, std::string&, bool&) { events.push_back("ClientFileExists"); });
  webUpdate.SetOnBeforeDownload(
      [this](TObject*, const std::string&) { events.push_back("BeforeDownload"); });
  webUpdate.SetOnAfterDownload(
      [this](TObject*, const std::string&) { events.push_back("AfterDownload"); });
}

std::vector<std::string> EngineTest::Folded() const {
  std::vector<std::string> folded;
  // BeforeDownload, Download, Download, AfterDownload becomes BeforeDownload, Download,
  // AfterDownload. Runs separated by another event stay separate. The empty check comes first
  // because back() needs an element.
  for (const auto& event : events)
    if (folded.empty() || event != "Download" || folded.back() != "Download")
      folded.push_back(event);
  return folded;
}

}  // namespace testsupport

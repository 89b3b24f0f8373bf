// The whole check against the loopback server: which events come in which order, what the
// result is, which file lands where, and what is started.

#include <fstream>

#include "tests/support/EngineFixture.h"

namespace testsupport {
namespace {

using Events = std::vector<std::string>;

// The update's client file name: an .exe, which every system starts (Windows starts only an .exe
// or an .msi).
constexpr const char* kUpdateName = "Setup.exe";

class CheckFlow : public EngineTest {
 protected:
  CheckFlow() {
    RecordEvents();
    webUpdate.ProductInfo()->SetURL(Url("/info.html"));
    webUpdate.ProductInfo()->SetVersion("1.0");
    webUpdate.SetTrustedKeys({key.publicKey});
  }

  // An info page offering `version` of the update served at /Setup.bin, with the publisher's
  // release statement for whatever ServeUpdate serves.
  void Offer(const std::string& version, const std::string& parameters = "") {
    offer_ = {{"wuProduct", "Orvo"},
              {"wuVersion", version},
              {"wuDownload", Url("/Setup.bin")},
              {"wuClientSideName", kUpdateName},
              {"wuRunParameters", parameters}};
    ServeUpdate(SignedRecorder());
  }
  void ServeUpdate(const std::string& content) {
    server.Route("/info.html", Reply::Ok(SignedInfoPage(key.privatePem, offer_, content)));
    server.Route("/Setup.bin", Reply::Ok(content));
  }
  std::string SignedRecorder() { return Signed(ArgumentRecorderProgram(argsFile), key, sandbox); }
  // A started update writes its arguments at once; a refused one never does, and its file
  // keeps its signature block and no execute bit, so it cannot have run meanwhile.
  // Once the file can be opened: under Wine a file just renamed into place can be seen before it
  // can be read.
  bool UpdateRan(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    return WaitFor([&] { return std::ifstream(argsFile, std::ios::binary).is_open(); }, wait);
  }
  bool UpdateNeverRan() { return !UpdateRan(std::chrono::milliseconds(300)); }
  // What the sandbox (the temporary folder) holds besides the tests' own files, sorted.
  std::vector<std::string> SandboxEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.Path())) {
      const std::string name = entry.path().filename().string();
      if (name != "update-ran-with.txt" && name != "to-sign.tmp") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TestKey key = TestKey::Generate();
  std::string argsFile = sandbox.File("update-ran-with.txt");
  Tags offer_;
};

// A download is bounded as a whole by its signed size at the minimum rate, plus the connection's
// time: a steady rate just under what the bound allows never trips the rate window, yet ends.
TEST_F(CheckFlow, TheSignedSizeAtTheMinimumRateBoundsTheWholeDownload) {
  Offer("2.0");
  const std::string update = Signed(std::string(600000, 'u'), key, sandbox);
  ServeUpdate(update);
  Reply steady = Reply::Ok(update);  // about 50000 bytes a second: 12 s
  steady.trickle = true;
  steady.trickleBytes = 5000;
  steady.trickleDelay = std::chrono::milliseconds(100);
  server.Route("/Setup.bin", steady);
  webUpdate.SetOptions({});
  webUpdate.SetConnectTimeout(1);
  webUpdate.SetMinimumRate(100000);  // 600112 bytes signed: 7 s, and a second to connect
  webUpdate.SetRateWindow(60);       // longer than the download: only the bound can end it
  EXPECT_FALSE(webUpdate.CheckForUpdate());
  EXPECT_EQ(webUpdate.LastError(), "not complete within 8 s");
  EXPECT_LT(webUpdate.BytesReceived(), 600000);
}

TEST_F(CheckFlow, DownloadsVerifiesAndStartsASignedUpdateWithItsParameters) {
  // A page's value cannot hold a double quote; grouping by quotes is SplitParameters' own test.
  Offer("2.0", R"(/S C:\Orvo ;rm -rf x $(id) `id` 'q' >out |more)");
  ServeUpdate(SignedRecorder());

  EXPECT_TRUE(webUpdate.CheckForUpdate());

  EXPECT_EQ(Folded(), (Events{"BeforeGetInfo", "Download", "AfterGetInfo", "UpdateAvailable",
                              "BeforeShowInfo", "GetClientFileName", "BeforeDownload", "Download",
                              "AfterDownload"}))
      << webUpdate.LastError();
  ASSERT_TRUE(UpdateRan());
  // The parameters arrive as plain arguments; nothing was expanded or run by a shell.
  EXPECT_EQ(ReadFile(argsFile), "/S\nC:\\Orvo\n;rm\n-rf\nx\n$(id)\n`id`\n'q'\n>out\n|more\n");
  EXPECT_EQ(webUpdate.LocalFileName(), sandbox.File(kUpdateName));
  EXPECT_EQ(ReadFile(webUpdate.LocalFileName()), ArgumentRecorderProgram(argsFile));
  EXPECT_TRUE(application.Terminated());  // uoTerminate is on by default
}

TEST_F(CheckFlow, NothingButThePublishersUpdateIsPlacedOrStarted) {
  Offer("2.0");
  const TestKey stranger = TestKey::Generate();
  const std::string good = SignedRecorder();
  std::string tampered = good;
  tampered[10] ^= 0x20;
  const std::string unsignedFile = ArgumentRecorderProgram(argsFile) + std::string(200, '#');
  const std::string foreign = Signed(ArgumentRecorderProgram(argsFile), stranger, sandbox);
  const auto page = [&](const std::string& signer, const std::string& file) {
    return SignedInfoPage(signer, offer_, file);
  };
  const struct {
    const char* what;
    std::string page;
    std::string file;
    bool downloaded;  // refused once its download was asked for, else before
    const char* why;
  } cases[] = {
      {"page without a release statement", InfoPage(offer_), good, false, "not signed"},
      {"page signed by another key", page(stranger.privatePem, good), good, false,
       "trusted publisher"},
      {"file changed on the way", page(key.privatePem, good), tampered, true,
       "differs from the release page"},
      {"file longer than signed", page(key.privatePem, good), good + "x", true, "the release page"},
      {"signed page, unsigned file", page(key.privatePem, unsignedFile), unsignedFile, true,
       "signature"},
      {"signed page, file signed by another key", page(key.privatePem, foreign), foreign, true,
       "signature"},
      {"signed page, tampered file", page(key.privatePem, tampered), tampered, true, "signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    application.Initialize();
    server.Route("/info.html", Reply::Ok(c.page));
    server.Route("/Setup.bin", Reply::Ok(c.file));
    const std::size_t downloadsBefore = server.RequestCount("/Setup.bin");

    EXPECT_FALSE(webUpdate.CheckForUpdate());
    EXPECT_NE(webUpdate.LastError().find(c.why), std::string::npos) << webUpdate.LastError();
    EXPECT_EQ(std::count(events.begin(), events.end(), "DownloadError"), 1);
    EXPECT_EQ(events.back(), c.downloaded ? "AfterDownload" : "DownloadError");
    EXPECT_EQ(server.RequestCount("/Setup.bin") - downloadsBefore, c.downloaded ? 1u : 0u);
    EXPECT_FALSE(application.Terminated());
    EXPECT_TRUE(UpdateNeverRan());
    // Neither the destination nor the private staging place keeps anything.
    EXPECT_EQ(SandboxEntries(), std::vector<std::string>{}) << "left behind";
  }
}

TEST_F(CheckFlow, NoTrustedKeyRefusesEveryUpdateBeforeItsDownload) {
  webUpdate.SetTrustedKeys({});
  Offer("2.0");
  EXPECT_FALSE(webUpdate.CheckForUpdate());
  EXPECT_EQ(events.back(), "DownloadError");
  EXPECT_EQ(server.RequestCount("/Setup.bin"), 0u);
  EXPECT_TRUE(UpdateNeverRan());
}

TEST_F(CheckFlow, TheReleasePageStopsRollbackReplayAndStalePages) {
  Offer("2.0");
  webUpdate.SetRequiredProduct("Orvo");
  webUpdate.ProductInfo()->SetVersionFormat(vfString);
  webUpdate.ProductInfo()->SetVersion("10.0");
  const std::string update = SignedRecorder();
  const auto offer = [&](const std::string& product, const std::string& version,
                         const std::string& expires) {
    Tags tags = offer_;
    tags[0].second = product;
    tags[1].second = version;
    return SignedInfoPage(key.privatePem, tags, update, expires);
  };
  // A refused page ends in DownloadError before the download; the installed release again is
  // no update, so its page (with an expiry that means nothing) is never judged; a current page
  // is downloaded.
  const struct {
    const char* what;
    std::string page;
    bool downloaded;        // the check's result, and whether the update was asked for
    const char* lastEvent;  // the check's last event
    const char* why;        // what LastError names for a refused page (nullptr: not refused)
  } cases[] = {
      // The host's text rule decides what is newer, for the statement as for the offer.
      {"a newer release by the host's text rule", offer("Orvo", "9.0", ""), true, "AfterDownload",
       nullptr},
      {"the installed release again", offer("Orvo", "10.0", "a"), false, "NoUpdateFound", nullptr},
      {"another product", offer("Orvo Other", "11.0", ""), false, "DownloadError", "not \"Orvo\""},
      {"an expired page", offer("Orvo", "11.0", "2020-01-01T00:00:00Z"), false, "DownloadError",
       "freeze"},
      {"a malformed expiry", offer("Orvo", "11.0", "tomorrow"), false, "DownloadError", "expiry"},
      {"a current page", offer("Orvo", "11.0", "2099-01-01T00:00:00Z"), true, "AfterDownload",
       nullptr},
  };
  webUpdate.SetOptions({uoOverwrite});
  server.Route("/Setup.bin", Reply::Ok(update));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    server.Route("/info.html", Reply::Ok(c.page));
    const std::size_t downloadsBefore = server.RequestCount("/Setup.bin");
    EXPECT_EQ(webUpdate.CheckForUpdate(), c.downloaded) << webUpdate.LastError();
    EXPECT_EQ(server.RequestCount("/Setup.bin") - downloadsBefore, c.downloaded ? 1u : 0u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), c.lastEvent);
    if (c.why != nullptr) {
      EXPECT_NE(webUpdate.LastError().find(c.why), std::string::npos) << webUpdate.LastError();
    }
  }
  EXPECT_EQ(sandbox.Read(kUpdateName), ArgumentRecorderProgram(argsFile));
}

TEST_F(CheckFlow, AVerifiedFileThatCannotBeStartedRaisesCannotExecuteAndDoesNotTerminate) {
  Offer("2.0");
  ServeUpdate(Signed(std::string(600, '\x01'), key, sandbox));  // not a program
  EXPECT_TRUE(webUpdate.CheckForUpdate());
  EXPECT_EQ(events.back(), "CannotExecute");
  EXPECT_FALSE(application.Terminated());
  EXPECT_TRUE(webUpdate.LastError().starts_with("the update could not be started: cannot start "))
      << webUpdate.LastError();
}

TEST_F(CheckFlow, WithoutRunUpdateNothingStartsAndNothingEnds) {
  webUpdate.SetOptions({uoTerminate, uoOverwrite});
  Offer("2.0");
  ServeUpdate(SignedRecorder());
  EXPECT_TRUE(webUpdate.CheckForUpdate());
  EXPECT_EQ(events.back(), "AfterDownload");
  EXPECT_FALSE(application.Terminated());
  EXPECT_TRUE(UpdateNeverRan());
  // The verified file is placed without its signature block, and nothing else is left.
  EXPECT_EQ(sandbox.Read(kUpdateName), ArgumentRecorderProgram(argsFile));
  EXPECT_EQ(SandboxEntries(), std::vector<std::string>{kUpdateName});
}

TEST_F(CheckFlow, FailuresEndWithTheirEvents) {
  const struct {
    const char* what;
    Reply page;
    Events expected;
  } cases[] = {
      {"page cannot be fetched",
       NoReply(),
       {"BeforeGetInfo", "DownloadError", "AfterGetInfo", "DownloadError"}},
      {"empty page",
       Reply::Ok(""),
       {"BeforeGetInfo", "DownloadError", "AfterGetInfo", "DownloadError"}},
      {"no product tag",
       Reply::Ok(InfoPage({{"wuVersion", "2.0"}})),
       {"BeforeGetInfo", "Download", "AfterGetInfo", "DownloadError"}},
      {"no version tag",
       Reply::Ok(InfoPage({{"wuProduct", "Orvo"}})),
       {"BeforeGetInfo", "Download", "AfterGetInfo", "DownloadError"}},
      {"equal version",
       Reply::Ok(InfoPage({{"wuProduct", "Orvo"}, {"wuVersion", "1.0"}})),
       {"BeforeGetInfo", "Download", "AfterGetInfo", "NoUpdateFound"}},
      {"older version",
       Reply::Ok(InfoPage({{"wuProduct", "Orvo"}, {"wuVersion", "0.9"}})),
       {"BeforeGetInfo", "Download", "AfterGetInfo", "NoUpdateFound"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    server.Route("/info.html", c.page);
    EXPECT_FALSE(webUpdate.CheckForUpdate());
    EXPECT_EQ(Folded(), c.expected);
  }
  EXPECT_EQ(server.RequestCount("/Setup.bin"), 0u);
}

TEST_F(CheckFlow, HostDecisionsStopTheCheckBeforeTheDownload) {
  Offer("2.0");
  ServeUpdate(SignedRecorder());
  webUpdate.SetOnUpdateAvailable(
      [&](TObject* sender, const std::string& actual, const std::string& offered, bool& canUpdate) {
        EXPECT_EQ(sender, &webUpdate);
        EXPECT_EQ(actual, "1.0");
        EXPECT_EQ(offered, "2.0");
        EXPECT_TRUE(canUpdate);
        events.push_back("UpdateAvailable");
        canUpdate = false;
      });
  EXPECT_FALSE(webUpdate.CheckForUpdate());
  EXPECT_EQ(Folded(), (Events{"BeforeGetInfo", "Download", "AfterGetInfo", "UpdateAvailable"}));
  EXPECT_EQ(server.RequestCount("/Setup.bin"), 0u);
}

// A scripted stand-in for the information dialog: it records what it was asked to show and
// answers as told.
class ScriptedDialog : public TInfoDialog {
 public:
  struct Script {
    bool confirm = true;
    bool finalCheckBox = false;
    int shown = 0;
    int made = 0;
    std::string url;
    std::string okCaption;
    bool startCheckBox = false;
  };
  explicit ScriptedDialog(Script& script) : script_(script) {}
  bool Execute(const std::string& url, const TInfoCaption& captions,
               bool& checkForUpdate) override {
    ++script_.shown;
    script_.url = url;
    script_.okCaption = captions.OkButton();
    script_.startCheckBox = checkForUpdate;
    checkForUpdate = script_.finalCheckBox;
    return script_.confirm;
  }

 private:
  Script& script_;
};

TEST_F(CheckFlow, ShowInfoAsksTheHostThenTheDialog) {
  ScriptedDialog::Script script;
  webUpdate.SetInfoDialogFactory([&](TWebUpdate&) {
    ++script.made;
    return std::make_unique<ScriptedDialog>(script);
  });
  std::vector<bool> reported;
  webUpdate.SetOnAfterShowInfo([&](TObject*, bool checkForUpdate) {
    events.push_back("AfterShowInfo");
    reported.push_back(checkForUpdate);
  });
  webUpdate.SetOptions({});
  Offer("2.0");
  ServeUpdate(Signed("update", key, sandbox));

  // The host lets the dialog show, starting the check box unticked; the user cancels.
  webUpdate.SetOnBeforeShowInfo([&](TObject*, bool& show, bool& check) {
    events.push_back("BeforeShowInfo");
    EXPECT_TRUE(show);
    EXPECT_TRUE(check);
    check = false;
  });
  script.confirm = false;
  script.finalCheckBox = true;
  EXPECT_FALSE(webUpdate.CheckForUpdate());
  EXPECT_EQ(Folded(), (Events{"BeforeGetInfo", "Download", "AfterGetInfo", "UpdateAvailable",
                              "BeforeShowInfo", "AfterShowInfo"}));
  EXPECT_FALSE(script.startCheckBox);
  EXPECT_EQ(script.url, Url("/info.html"));
  EXPECT_EQ(script.okCaption, "&OK");
  EXPECT_EQ(server.RequestCount("/Setup.bin"), 0u);

  // No OnBeforeShowInfo handler: the dialog shows every time; OK goes on to the download.
  webUpdate.SetOnBeforeShowInfo(nullptr);
  script.confirm = true;
  script.finalCheckBox = false;
  events.clear();
  EXPECT_TRUE(webUpdate.CheckForUpdate());
  EXPECT_EQ(Folded(),
            (Events{"BeforeGetInfo", "Download", "AfterGetInfo", "UpdateAvailable", "AfterShowInfo",
                    "GetClientFileName", "BeforeDownload", "Download", "AfterDownload"}));
  EXPECT_TRUE(script.startCheckBox);
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));
  EXPECT_EQ(script.shown, 2);
  EXPECT_EQ(script.made, 1) << "the dialog is made once and reused";
}

TEST_F(CheckFlow, WithoutADialogTheUpdateIsNotConfirmed) {
  webUpdate.SetOnBeforeShowInfo(nullptr);
  Offer("2.0");
  ServeUpdate(Signed("update", key, sandbox));
  EXPECT_FALSE(webUpdate.CheckForUpdate());
  EXPECT_EQ(events.back(), "AfterShowInfo");
  EXPECT_EQ(server.RequestCount("/Setup.bin"), 0u);
}

TEST_F(CheckFlow, AnExistingFileIsReplacedOnlyWhenAllowed) {
  Offer("2.0");
  ServeUpdate(Signed("new content", key, sandbox));
  webUpdate.SetOptions({});

  // Not allowed, and no handler: the old file stays as it was.
  sandbox.Write(kUpdateName, "old content");
  webUpdate.SetOnClientFileExists(nullptr);
  EXPECT_FALSE(webUpdate.CheckForUpdate());
  EXPECT_EQ(Folded(), (Events{"BeforeGetInfo", "Download", "AfterGetInfo", "UpdateAvailable",
                              "BeforeShowInfo", "GetClientFileName", "DownloadError"}));
  EXPECT_EQ(sandbox.Read(kUpdateName), "old content");

  // Allowed by the option.
  webUpdate.SetOptions({uoOverwrite});
  EXPECT_TRUE(webUpdate.CheckForUpdate());
  EXPECT_EQ(sandbox.Read(kUpdateName), "new content");

  // The handler may choose another name; it is used without a further existence test.
  webUpdate.SetOptions({});
  webUpdate.SetOnClientFileExists([&](TObject*, std::string& name, bool& overwrite) {
    EXPECT_FALSE(overwrite);
    name = sandbox.File("Other.bin");
    overwrite = true;
  });
  EXPECT_TRUE(webUpdate.CheckForUpdate());
  EXPECT_EQ(sandbox.Read("Other.bin"), "new content");
}

TEST_F(CheckFlow, FailedAndStoppedDownloadsStillReportAfterDownload) {
  Offer("2.0");
  webUpdate.SetOptions({uoRunUpdate, uoOverwrite});
  std::vector<std::string> afterDownload;
  webUpdate.SetOnAfterDownload([&](TObject*, const std::string& name) {
    events.push_back("AfterDownload");
    afterDownload.push_back(name);
  });

  // Fails: the body is shorter than announced.
  const std::string large = Signed(std::string(50000, 'x'), key, sandbox);
  ServeUpdate(large);
  Reply shortBody = Reply::Ok(large);
  shortBody.dropAfterBodyBytes = 3000;
  server.Route("/Setup.bin", shortBody);
  EXPECT_FALSE(webUpdate.CheckForUpdate());
  EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
            (Events{"Download", "DownloadError", "AfterDownload"}));

  // Stopped by the host during the download.
  events.clear();
  server.Route("/Setup.bin", Reply::Ok(large));
  webUpdate.SetOnDownload([&](TObject*, std::int32_t total, std::int32_t) {
    events.push_back("Download");
    if (total == static_cast<std::int32_t>(large.size())) webUpdate.Abort();
  });
  EXPECT_FALSE(webUpdate.CheckForUpdate());
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
            (Events{"Download", "AfterDownload"}));
  EXPECT_EQ(afterDownload, (std::vector<std::string>(2, sandbox.File(kUpdateName))));
  // Nothing of either stays: not at the destination, not in the private staging place.
  EXPECT_EQ(SandboxEntries(), std::vector<std::string>{});
}

TEST_F(CheckFlow, ANestedCheckReturnsFalseAndRaisesNothing) {
  Offer("2.0");
  ServeUpdate(Signed("update", key, sandbox));
  webUpdate.SetOptions({uoOverwrite});
  int nested = 0;
  webUpdate.SetOnDownload([&](TObject*, std::int32_t, std::int32_t) {
    events.push_back("Download");
    const auto before = events.size();
    EXPECT_FALSE(webUpdate.CheckForUpdate());
    EXPECT_EQ(events.size(), before);
    ++nested;
  });
  EXPECT_TRUE(webUpdate.CheckForUpdate());
  EXPECT_GT(nested, 1);
  EXPECT_EQ(sandbox.Read(kUpdateName), "update");
}

TEST_F(CheckFlow, ACheckInterruptedByAHandlerExceptionCanRunAgain) {
  Offer("1.0");
  webUpdate.SetOnAfterGetInfo([](TObject*) { throw std::runtime_error("host failure"); });
  EXPECT_THROW(webUpdate.CheckForUpdate(), std::runtime_error);
  webUpdate.SetOnAfterGetInfo(nullptr);
  events.clear();
  EXPECT_FALSE(webUpdate.CheckForUpdate());
  EXPECT_EQ(events.back(), "NoUpdateFound") << "the busy flag was cleared";
}

TEST_F(CheckFlow, FollowsRedirectionPagesAndStopsALoop) {
  server.Route("/info.html",
               Reply::Ok(InfoPage({{"wuProduct", "Ignored"},
                                   {"wuVersion", "9.0"},
                                   {"wuRedirection", "updates.example/second.html"}})));
  server.Route("/second.html", Reply::Ok(InfoPage({{"wuProduct", "Orvo"}, {"wuVersion", "1.0"}})));
  EXPECT_FALSE(webUpdate.CheckForUpdate());
  EXPECT_EQ(Folded(), (Events{"BeforeGetInfo", "Download", "AfterGetInfo", "NoUpdateFound"}));
  EXPECT_EQ(webUpdate.InfoVersion(), "1.0");
  EXPECT_EQ(webUpdate.InfoRedirection(), "");

  // The information dialog shows the page whose tags the check follows.
  ScriptedDialog::Script script;
  webUpdate.SetInfoDialogFactory(
      [&](TWebUpdate&) { return std::make_unique<ScriptedDialog>(script); });
  webUpdate.SetOnBeforeShowInfo(nullptr);
  script.confirm = false;
  Offer("2.0");
  server.Route("/second.html", Reply::Ok(SignedInfoPage(key.privatePem, offer_, SignedRecorder())));
  server.Route("/info.html", Reply::Ok(InfoPage({{"wuRedirection", Url("/second.html")}})));
  EXPECT_FALSE(webUpdate.CheckForUpdate());
  EXPECT_EQ(script.shown, 1);
  EXPECT_EQ(script.url, Url("/second.html"));
  server.Route("/info.html",
               Reply::Ok(InfoPage({{"wuRedirection", "updates.example/second.html"}})));

  // A redirected page that cannot be fetched: the values are empty and the check fails.
  events.clear();
  server.Route("/second.html", NoReply());
  EXPECT_FALSE(webUpdate.CheckForUpdate());
  EXPECT_EQ(Folded(), (Events{"BeforeGetInfo", "Download", "DownloadError", "AfterGetInfo",
                              "DownloadError"}));
  EXPECT_EQ(webUpdate.InfoVersion(), "");
  EXPECT_EQ(webUpdate.InfoRedirection(), "updates.example/second.html");

  // A page that points to itself is fetched ten times, then the check fails.
  events.clear();
  server.Route("/loop.html", Reply::Ok(InfoPage({{"wuProduct", "Orvo"},
                                                 {"wuVersion", "2.0"},
                                                 {"wuRedirection", Url("/loop.html")}})));
  webUpdate.ProductInfo()->SetURL(Url("/loop.html"));
  EXPECT_FALSE(webUpdate.CheckForUpdate());
  EXPECT_EQ(server.RequestCount("/loop.html"), 10u);
  EXPECT_EQ(Folded(), (Events{"BeforeGetInfo", "Download", "DownloadError", "AfterGetInfo",
                              "DownloadError"}));
  EXPECT_EQ(webUpdate.InfoVersion(), "");
  EXPECT_EQ(webUpdate.InfoProductName(), "");
}

TEST_F(CheckFlow, TheUpdateFileLandsInTheTemporaryFolderUnderItsLastNameComponent) {
  const struct {
    const char* clientFileName;
    const char* local;
  } cases[] = {
      {"Setup.bin", "Setup.bin"}, {"../../x", "x"},  {"/etc/x", "x"},
      {"C:\\x\\y", "y"},          {"a/b\\c:d", "d"}, {"dir/", ""},
  };
  for (const auto& c : cases) {
    server.Route("/info.html", Reply::Ok(InfoPage({{"wuClientSideName", c.clientFileName}})));
    webUpdate.CheckForUpdate();
    EXPECT_EQ(webUpdate.InfoClientFileName(), c.clientFileName);
    EXPECT_EQ(webUpdate.GetDefaultClientFileName(), sandbox.Dir() + c.local) << c.clientFileName;
  }

  // The host may put the file elsewhere.
  Offer("2.0");
  ServeUpdate(Signed("update", key, sandbox));
  webUpdate.SetOptions({});
  webUpdate.SetOnGetClientFileName([&](TObject*, std::string& name) {
    EXPECT_EQ(name, sandbox.File(kUpdateName));
    name = sandbox.File("chosen.bin");
  });
  EXPECT_TRUE(webUpdate.CheckForUpdate());
  EXPECT_EQ(sandbox.Read("chosen.bin"), "update");
  EXPECT_FALSE(std::filesystem::exists(sandbox.File(kUpdateName)));
  // A name that no file can have fails before anything is fetched.
  for (const std::string& name :
       {std::string(), std::string("."), sandbox.Dir(), sandbox.File("sub/..")}) {
    SCOPED_TRACE(name);
    webUpdate.SetOnGetClientFileName([&](TObject*, std::string& chosen) { chosen = name; });
    events.clear();
    EXPECT_FALSE(webUpdate.CheckForUpdate());
    EXPECT_EQ(webUpdate.LastError(), "no file name for the update");
    EXPECT_EQ(events.back(), "AfterDownload");
  }
  EXPECT_EQ(server.RequestCount("/Setup.bin"), 1u) << "only the chosen name's download";
}

TEST(WebUpdateProperties, StartWithTheirInitialValues) {
  TWebUpdate webUpdate(nullptr);
  EXPECT_EQ(webUpdate.Version(), "1.2");
  webUpdate.SetVersion("9.9");
  EXPECT_EQ(webUpdate.Version(), "1.2");
  EXPECT_EQ(webUpdate.Options(), (TUpdateOptions{uoRunUpdate, uoTerminate}));
  EXPECT_EQ(webUpdate.Options().Bits(), 0b011);
  EXPECT_EQ(webUpdate.ProductInfo()->URL(), "http://");
  EXPECT_EQ(webUpdate.ProductInfo()->Version(), "1.0");
  EXPECT_EQ(webUpdate.ProductInfo()->VersionFormat(), vfStandard);
  const TTagInfo& tags = *webUpdate.TagInfo();
  EXPECT_EQ(
      tags.Author() + tags.Email() + tags.ClientFileName() + tags.Download() + tags.ProductName() +
          tags.Redirection() + tags.RunParameters() + tags.Version(),
      "wuAuthorwuEmailwuClientSideNamewuDownloadwuProductwuRedirectionwuRunParameterswuVersion");
  EXPECT_EQ(webUpdate.InfoCaption()->OkButton(), "&OK");
  EXPECT_EQ(webUpdate.InfoCaption()->CancelButton(), "&Cancel");
  EXPECT_EQ(webUpdate.InfoCaption()->CheckForUpdate(), "C&heck for updates in the future");
  EXPECT_EQ(webUpdate.UserName() + webUpdate.Password(), "");
}

TEST(WebUpdateProperties, URLGetsTheSchemeUnlessItHasIt) {
  const struct {
    const char* written;
    const char* stored;
  } cases[] = {
      {"", "http://"},
      {"http://a.example/x", "http://a.example/x"},
      {"HTTP://A.example/x", "HTTP://A.example/x"},
      {"hTtP://", "hTtP://"},
      {"a.example/x", "http://a.example/x"},
      {"https://a.example/x", "https://a.example/x"},
      {"http:/", "http://http:/"},
      {"http:", "http://http:"},
  };
  TProductInfo info;
  for (const auto& c : cases) {
    info.SetURL(c.written);
    EXPECT_EQ(info.URL(), c.stored) << c.written;
  }
}

TEST(WebUpdateProperties, AnOwnerFreesTheComponent) {
  struct Host : TComponent {
    using TComponent::TComponent;
  };
  auto* host = new Host(nullptr);
  auto* webUpdate = new TWebUpdate(host);
  EXPECT_EQ(webUpdate->Owner(), host);
  delete host;  // AddressSanitizer reports a leak or a double free here if ownership is wrong
}

}  // namespace
}  // namespace testsupport

// The info page's fetch: the chain of redirections from ProductInfo.URL to the page that names
// no further one, and the page's tags read into the component's Info values.

#include "platform/HttpClient.h"
#include "webupdate/InfoPage.h"
#include "webupdate/Transfer.h"
#include "webupdate/WebUpdate.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

void TWebUpdate::GetInfo() {
  // The page deadline holds for the whole chain: ten slow pages may not take ten times as long.
  struct DeadlineScope {
    explicit DeadlineScope(TWebUpdate& owner) : owner_(owner) {
      if (owner_.FPageDeadline > 0)
        owner_.FPagesDeadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(owner_.FPageDeadline);
    }
    ~DeadlineScope() { owner_.FPagesDeadline.reset(); }
    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;
    TWebUpdate& owner_;
  } deadline(*this);

  for (int page = 1;; ++page) {
    ClearInfoValues();

    const std::string url = FInfoRedirection.empty() ? FProductInfo->URL() : FInfoRedirection;
    HttpTransfer(url, FUserName, FPassword, /*ContentLengthRequired=*/false, /*ToFile=*/false, "");
    if (!FSuccess) return;  // the transfer has reported its failure
    ParseInfoPage();
    if (FInfoRedirection.empty()) return;

    // A chain that reached a page over TLS stays on TLS, as HTTP's own redirections do.
    if (webupdate::SplitURL(url).https && !webupdate::SplitURL(FInfoRedirection).https) {
      FLastError = platform::RefusedRedirectionMessage(FInfoRedirection) +
                   ": an https page's redirection leads to https only";
      ClearInfoValues();
      FInfoClientFileName.clear();
      FSuccess = false;
      DoDownloadError();
      return;
    }

    // A chain longer than this (a page pointing to itself, a cycle) fails like a page that
    // cannot be fetched.
    if (page == kMaxInfoPages) {
      ClearInfoValues();
      FInfoClientFileName.clear();
      FSuccess = false;
      DoDownloadError();
      return;
    }
  }
}

// The values a fetch starts from; the redirection and the client file name stay until a page
// has been parsed.
void TWebUpdate::ClearInfoValues() {
  FInfoVersion.clear();
  FInfoDownload.clear();
  FInfoAuthor.clear();
  FInfoEmail.clear();
  FInfoProductName.clear();
  FInfoRunParameters.clear();
  FInfoSize.clear();
  FInfoSHA512.clear();
  FInfoExpires.clear();
  FInfoSignature.clear();
  FInfoPlatform.clear();
  FInfoRolloutStart.clear();
  FInfoRolloutHours.clear();
}

void TWebUpdate::ParseInfoPage() {
  auto values = webupdate::ParseInfoLines(FLines, FTagInfo->Names());
  FInfoAuthor = std::move(values.author);
  FInfoEmail = std::move(values.email);
  FInfoClientFileName = std::move(values.clientFileName);
  FInfoDownload = std::move(values.download);
  FInfoProductName = std::move(values.productName);
  FInfoRedirection = std::move(values.redirection);
  FInfoRunParameters = std::move(values.runParameters);
  FInfoVersion = std::move(values.version);
  FInfoSize = std::move(values.size);
  FInfoSHA512 = std::move(values.sha512);
  FInfoExpires = std::move(values.expires);
  FInfoSignature = std::move(values.signature);
  FInfoPlatform = std::move(values.platform);
  FInfoRolloutStart = std::move(values.rolloutStart);
  FInfoRolloutHours = std::move(values.rolloutHours);
}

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

  FInfoPageURL.clear();
  for (int page = 1;; ++page) {
    ClearInfoValues();

    const std::string url = FInfo.redirection.empty() ? FProductInfo->URL() : FInfo.redirection;
    HttpTransfer(url, FUserName, FPassword, /*ContentLengthRequired=*/false, /*ToFile=*/false, "");
    if (!FSuccess) return;  // the transfer has reported its failure
    ParseInfoPage();
    if (FInfo.redirection.empty()) {
      FInfoPageURL = url;
      return;
    }

    // A chain that reached a page over TLS stays on TLS, as HTTP's own redirections do.
    if (webupdate::SplitURL(url).https && !webupdate::SplitURL(FInfo.redirection).https) {
      FLastError = platform::RefusedRedirectionMessage(FInfo.redirection) +
                   ": an https page's redirection leads to https only";
      FailInfoChain();
      return;
    }

    // A chain longer than this (a page pointing to itself, a cycle) fails like a page that
    // cannot be fetched.
    if (page == kMaxInfoPages) {
      FailInfoChain();
      return;
    }
  }
}

void TWebUpdate::FailInfoChain() {
  ClearInfoValues();
  FInfo.clientFileName.clear();
  FSuccess = false;
  DoDownloadError();
}

// The values a fetch starts from; the redirection and the client file name stay until a page
// has been parsed.
void TWebUpdate::ClearInfoValues() {
  webupdate::InfoValues cleared;
  cleared.redirection = std::move(FInfo.redirection);
  cleared.clientFileName = std::move(FInfo.clientFileName);
  FInfo = std::move(cleared);
}

void TWebUpdate::ParseInfoPage() {
  FInfo = webupdate::ParseInfoLines(FLines, FTagInfo->Names());
}

/*
 * Supplies the component's setup, teardown and event raising, apart from the check itself. The
 * constructor builds the owned settings objects and draws a rollout position; the dispatchers then
 * hand the component's current state to whatever handlers the host has set. Tag names leave as one
 * plain struct, detached from the settings object.
 */
#include "webupdate/WebUpdate.h"

#include <cstdio>
#include <random>

#include "platform/HttpClient.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

void TProductInfo::SetURL(const std::string& value) {
  FURL = platform::WebScheme(value) ? value : "http://" + value;
}

webupdate::TagNames TTagInfo::Names() const {
  // Copied field by field: a later setter call does not reach a struct already returned, and a new
  // tag needs its own line here.
  webupdate::TagNames names;
  names.author = FAuthor;
  names.email = FEmail;
  names.clientFileName = FClientFileName;
  names.download = FDownload;
  names.productName = FProductName;
  names.redirection = FRedirection;
  names.runParameters = FRunParameters;
  names.version = FVersion;
  names.size = FSize;
  names.sha512 = FSHA512;
  names.expires = FExpires;
  names.signature = FSignature;
  names.platform = FPlatform;
  names.rolloutStart = FRolloutStart;
  names.rolloutHours = FRolloutHours;
  return names;
}

namespace {

// A draw for a host that keeps none: from the system's random source, in [0, 1).
double FreshDraw() {
  std::random_device source;
  return std::uniform_real_distribution<double>(0.0, 1.0)(source);
}

}  // namespace

// FRolloutDraw has no default in the class, so it must be set here.
TWebUpdate::TWebUpdate(TComponent* AOwner)
    : TComponent(AOwner),
      FProductInfo(std::make_unique<TProductInfo>()),
      FTagInfo(std::make_unique<TTagInfo>()),
      FOptions{uoRunUpdate, uoTerminate},
      FInfoCaption(std::make_unique<TInfoCaption>()),
      FRolloutDraw(FreshDraw()) {}

TWebUpdate::~TWebUpdate() {
  // A transfer still running further up the stack stops at its next read.
  FAborted = true;
  // The dialog goes last, so its destructor must not use the captions or settings freed before it.
  FLines.clear();
  FTagInfo.reset();
  FInfoCaption.reset();
  FProductInfo.reset();
  FInfoForm.reset();
}

std::string TWebUpdate::Version() const {
  char text[16];
  // High byte, then low byte: 0x0102 gives "1.2".
  std::snprintf(text, sizeof text, "%d.%d", (FComponentVersion >> 8) & 0xff,
                FComponentVersion & 0xff);
  return text;
}

// ---- Event dispatchers: each raises its event when a handler is assigned. ----

void TWebUpdate::DoDownload() {
  // Calling an empty std::function throws, hence the test.
  if (FOnDownload) FOnDownload(this, FContentLength, FBytesReceived);
}
void TWebUpdate::DoDownloadError() {
  if (FOnDownloadError) FOnDownloadError(this);
}
void TWebUpdate::DoBeforeDownload(const std::string& FileName) {
  if (FOnBeforeDownload) FOnBeforeDownload(this, FileName);
}
void TWebUpdate::DoAfterDownload(const std::string& FileName) {
  if (FOnAfterDownload) FOnAfterDownload(this, FileName);
}
void TWebUpdate::DoNoUpdateFound() {
  if (FOnNoUpdateFound) FOnNoUpdateFound(this);
}
void TWebUpdate::DoAfterGetInfo() {
  if (FOnAfterGetInfo) FOnAfterGetInfo(this);
}
void TWebUpdate::DoBeforeGetInfo() {
  if (FOnBeforeGetInfo) FOnBeforeGetInfo(this);
}
void TWebUpdate::DoCannotExecute() {
  if (FOnCannotExecute) FOnCannotExecute(this);
}

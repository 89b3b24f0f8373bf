/*
 * Computes the dialog's button positions and tests addresses by their scheme, keeping no state.
 */
#include "webupdate/info/WebUpdateInfo.h"

#include "platform/HttpClient.h"

TButtonPlaces PlaceButtons(int panelWidth, int okWidth, int cancelWidth) {
  // With a panel of 200 and buttons of 75 each, d is 44, OK starts at 22 and Cancel at 100.
  const int d = panelWidth - okWidth - cancelWidth - 6;
  const int okLeft = d / 2;  // C++ division truncates toward zero: -5 gives -2
  return {okLeft, okLeft + okWidth + 3};
}

bool webupdate::info::IsWebAddress(std::string_view url) {
  return platform::WebScheme(url).has_value();
}

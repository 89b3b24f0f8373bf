#pragma once
// The update information dialog as its hosts see it, on any system: the info page in an embedded
// browser, OK and Cancel, and the "check for updates in the future" box. TWebUpdate runs it
// before a download when its host lets it (OnBeforeShowInfo); a host enables it with
// UseInfoDialog. The GTK form is in InfoDialogGtk.h.
//
// Layout, in pixels, with the client area 522 x 426 at first:
//   Panel1        fills the rest; a 2-pixel sunken frame around WebBrowser
//   Panel2        31 high, a 1-pixel line border; chk_FutureUpdate at (8, 6), 497 x 17 inside it
//   Panel_Bottom  41 high, no border; btn_OK and btn_Cancel 75 x 25 at top 10, centred by
//                 Panel_BottomResize whenever the panel changes size

#include <cstddef>
#include <string_view>

// The dialog library is the UI side: core code that includes this fails (platform/NoToolkit.h).
#define ORVO_UI_HEADER

class TWebUpdate;

namespace webupdate::info {

// The layout above, which every system's form keeps.
inline constexpr int kClientWidth = 522, kClientHeight = 426;
inline constexpr int kPanel2Height = 31, kPanelBottomHeight = 41;
inline constexpr int kCheckLeft = 8, kCheckTop = 6, kCheckWidth = 497, kCheckHeight = 17;
inline constexpr int kButtonTop = 10, kButtonWidth = 75, kButtonHeight = 25;

// The most of a page that a form takes: more than any release notes need; a server that sends
// more is not believed.
inline constexpr std::size_t kMaxPageSize = std::size_t{4} * 1024 * 1024;

// Whether `url` is an http or https address (any letter case): the only pages a form loads and
// opens, never a local file or another scheme.
[[nodiscard]] bool IsWebAddress(std::string_view url);

}  // namespace webupdate::info

// Where the buttons go in a bottom panel `panelWidth` wide: OK's left, then Cancel's. The pair is
// centred, 3 pixels apart.
struct TButtonPlaces {
  int okLeft;
  int cancelLeft;
  bool operator==(const TButtonPlaces&) const = default;
};
[[nodiscard]] TButtonPlaces PlaceButtons(int panelWidth, int okWidth, int cancelWidth);

// Lets `webUpdate` show the dialog: it makes one at its first showing and keeps it. Without a
// display there is no dialog, and the update is not confirmed.
void UseInfoDialog(TWebUpdate& webUpdate);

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

// The dialog library is the UI side: core code that includes this fails (platform/NoToolkit.h).
#define ORVO_UI_HEADER

class TWebUpdate;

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

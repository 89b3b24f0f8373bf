// Included last by every core .cpp file (webupdate/ and the toolkit-free part of platform/): the
// update logic and the stand-ins beneath it never reach the UI toolkit, not even through another
// header, so that a host without a display, or a port with another toolkit, takes them as they
// are.
//
// The core targets do not have GTK's, GDK's, WebKit's or Xlib's headers on their include path,
// so a direct include already fails to compile; the guard macros below catch those headers when
// a path leads to them anyway. The project's own UI headers (platform/gtk/, platform/x11/,
// webupdate/info/) declare toolkit things without including the toolkit, and mark themselves
// with ORVO_UI_HEADER instead.
//
// No include guard: each inclusion checks what came before it.

#if defined(__GTK_H__) || defined(__GDK_H__) || defined(__GDK_X_H__) || defined(GTK_TYPE_WIDGET)
#error "core code includes GTK or GDK: that part belongs in platform/gtk/ or webupdate/info/"
#endif

#if defined(__WEBKIT_H__)
#error "core code includes WebKit: that part belongs in webupdate/info/"
#endif

#if defined(_X11_XLIB_H_)
#error "core code includes Xlib: that part belongs in platform/x11/ or platform/gtk/"
#endif

#if defined(ORVO_UI_HEADER)
#error "core code includes a UI header of the project (platform/gtk, platform/x11, webupdate/info)"
#endif

#pragma once
// Typed stand-ins for GLib's casting macros, which expand to C casts.

#include <glib-object.h>

// UI side: core code that includes this fails (platform/NoToolkit.h).
#define ORVO_UI_HEADER

namespace platform::gtk {

// A GObject pointer as one of its classes (or interfaces); the caller knows the object's type.
template <typename T>
T* As(gpointer object) {
  return static_cast<T*>(object);
}

// g_signal_connect with a typed handler; GCallback is GLib's "any function" type.
template <typename Handler>
gulong Connect(gpointer instance, const char* signal, Handler* handler, gpointer data) {
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data,
                               nullptr, GConnectFlags{});
}

}  // namespace platform::gtk

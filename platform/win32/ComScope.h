#pragma once
// COM on the calling thread for as long as a scope lasts, for the system calls that need it (the
// shell's start of a file, WIC's decoding). Multithreaded: a single-threaded apartment makes a
// hidden window, and under Wine that starts the desktop process, which can stall a start for
// seconds. A thread that has COM already keeps it as it is.

#include <objbase.h>

namespace platform::win32 {

class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT result_;
};

}  // namespace platform::win32

// The demo's main program on Windows, "Orvo Command": it says that it runs and which version it
// is, on standard output and, when ORVO_DEMO_LOG names a file, as a line appended to it (a
// program that a windowed launcher starts has no console of its own to print on). Its version
// is in its version resource, where the launcher reads it.

#include <cstdio>
#include <cstdlib>

#ifndef ORVO_DEMO_VERSION
#error "ORVO_DEMO_VERSION must be defined"
#endif

int main() {
  const char* const text = "Orvo Command " ORVO_DEMO_VERSION " is running";
  std::printf("%s\n", text);
  std::fflush(stdout);
  if (const char* log = std::getenv("ORVO_DEMO_LOG"); log != nullptr && *log != '\0') {
    if (std::FILE* out = std::fopen(log, "a")) {
      std::fprintf(out, "%s\n", text);
      std::fclose(out);
    }
  }
  return 0;
}

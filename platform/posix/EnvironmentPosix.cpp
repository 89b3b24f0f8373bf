// The process's own file and environment on POSIX systems (the file from Linux's /proc).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Environment.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

std::string ExecutablePath() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length; a
  // failure (-1) gives an empty string.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // With argc 0 the range below would start past its end, so that case leaves here too.
  if (argc <= 1) return {};
  return {argv + 1, argv + argc};
}

std::string ProgramName() {
  return program_invocation_short_name;
}

std::string SystemErrorText(int code) {
  return std::strerror(code);
}

void WriteDiagnosticLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

bool AppendDiagnosticLine(const std::string& path, const std::string& line) {
  // O_NOFOLLOW makes the open fail when the path's last component is a symbolic link; the umask
  // narrows 0666.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  const std::string text = line + "\n";
  // Text and line break go out in one appending write; a short write returns false though part of
  // the line is already in the file.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one look the same to the caller.
  return value != nullptr ? value : "";
}

bool EnvironmentFlag(const char* name) {
  const char* value = std::getenv(name);
  // Exactly "1" counts: "01", "true" and an empty value are false.
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace platform

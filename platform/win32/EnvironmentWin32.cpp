// The process's own file, arguments and environment on Windows.

#include <cstdio>
#include <string>

#include "platform/Environment.h"
#include "platform/win32/Win32Text.h"

#include <shellapi.h>  // after windows.h, which it needs

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

std::string ExecutablePath() {
  // GetModuleFileNameW cuts a name that does not fit and says so only by filling the buffer;
  // a long path (up to 32767 characters) needs a bigger one.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return win32::PortablePath(path);
    }
    path.resize(path.size() * 2);
  }
}

std::vector<std::string> ProgramArguments(int, char**) {
  // main's argv is in the ANSI code page, which cannot hold every character of a file name; the
  // wide command line, split by the C runtime's rules, can.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {};
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i)
    args.push_back(win32::Utf8(wide[i]));
  LocalFree(wide);
  return args;
}

std::string ProgramName() {
  const std::string path = ExecutablePath();
  std::string name = path.substr(path.rfind('/') + 1);
  // Windows compares file names without regard to case: "TOOL.EXE" goes by "TOOL".
  if (name.size() > 4) {
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (extension == ".exe") name.resize(name.size() - 4);
  }
  return name;
}

std::string SystemErrorText(int code) {
  return win32::SystemMessage(static_cast<DWORD>(code));
}

void WriteDiagnosticLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  OutputDebugStringW(win32::Wide(line + "\n").c_str());
}

bool AppendDiagnosticLine(const std::string& path, const std::string& line) {
  // Append-only access: every write lands at the file's end, as O_APPEND does.
  HANDLE file =
      CreateFileW(win32::Wide(path).c_str(), FILE_APPEND_DATA,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::string text = line + "\r\n";
  DWORD written = 0;
  const bool ok =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
      written == text.size();
  CloseHandle(file);
  return ok;
}

std::string EnvironmentValue(const char* name) {
  const std::wstring wideName = win32::Wide(name);
  std::wstring value(GetEnvironmentVariableW(wideName.c_str(), nullptr, 0), L'\0');
  if (value.empty()) return {};
  const DWORD length =
      GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return win32::Utf8(value);
}

bool EnvironmentFlag(const char* name) {
  // Room for "1" and its terminator: a longer value does not fit and so is not "1".
  wchar_t value[2] = {};
  return GetEnvironmentVariableW(win32::Wide(name).c_str(), value, 2) == 1 && value[0] == L'1';
}

}  // namespace platform

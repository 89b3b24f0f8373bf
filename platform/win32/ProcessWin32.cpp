// Starting programs on Windows: CreateProcessW of the file itself, with a command line that the
// started program's C runtime splits back into exactly the arguments given; an update through
// the shell (ShellExecuteExW), as the user's opening it would. The message loop
// (ApplicationWin32.cpp) waits on the process handle and collects the program when it ends.

#include "platform/win32/ProcessWin32.h"

#include <shellapi.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/win32/ComScope.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

using win32::Wide;

// One argument as the C runtime's command-line splitter (and CommandLineToArgvW) reads it back:
// always in double quotes, a quote inside as \", and backslashes doubled only where they come
// before a quote (one inside, or the closing one). Everything else, blanks, "%", "&", "|" and
// "^" included, is plain text to the splitter; no shell ever sees the line.
void AppendQuoted(std::wstring& line, std::wstring_view arg) {
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(2 * backslashes + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// The last component of a path, without a drive ("C:run.bat").
std::wstring_view FileName(std::wstring_view path) {
  std::wstring_view name = path.substr(path.find_last_of(L"/\\") + 1);
  if (name.size() > 2 && name[1] == L':') name.remove_prefix(2);
  return name;
}

// The extension of a file name in lower case, as the system reads it: neither a stream name
// ("run.bat::$DATA") nor the trailing dots and blanks that the system ignores hide it.
std::wstring Extension(std::wstring_view name) {
  name = name.substr(0, name.find(L':'));
  while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
    name.remove_suffix(1);
  const auto dot = name.rfind(L'.');
  if (dot == std::wstring_view::npos) return {};
  std::wstring extension(name.substr(dot + 1));
  for (wchar_t& c : extension)
    c = AsciiLower(c);
  return extension;
}

// CreateProcessW hands a .bat or .cmd file to the command interpreter, whose own reading of the
// command line would turn arguments into commands; such a file is never started.
bool IsBatchFile(std::wstring_view path) {
  const std::wstring extension = Extension(FileName(path));
  return extension == L"bat" || extension == L"cmd";
}

// The shell starts an .exe itself and hands an .msi to the system's installer; anything else (a
// script, a shortcut, a document) it hands to a program that reads it as commands or opens
// something else. A stream of a file ("Setup.exe:x") is no program of its own.
bool IsUpdateProgram(std::wstring_view path) {
  const std::wstring_view name = FileName(path);
  const std::wstring extension = Extension(name);
  return name.find(L':') == std::wstring_view::npos && (extension == L"exe" || extension == L"msi");
}

// A started program, its handle handed to the message loop, which collects the program when it
// ends; nullopt without a handle. Wine starts a Linux program as a process of its own and reports
// success without one: a null handle in the loop's wait would end every wait at once, and the
// loop would spin for as long as that program ran.
std::optional<TProcess> Collected(HANDLE process) {
  if (process == nullptr) return std::nullopt;
  auto state = std::make_shared<TProcess::State>();
  state->process.Reset(process);
  win32::UncollectedProcesses().push_back(state);
  return TProcess(std::move(state));
}

// A folder of the search path that names the same place whatever the current folder and drive
// are: "C:\..." or "\\server\share\...". "C:tools" and "\tools" depend on them.
bool IsAbsoluteFolder(std::wstring_view folder) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (folder.size() >= 3 && std::iswalpha(folder[0]) && folder[1] == L':' && separator(folder[2]))
    return true;
  return folder.size() >= 3 && separator(folder[0]) && separator(folder[1]);
}

// An environment variable's value; empty when it is unset.
std::wstring EnvironmentValue(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length =
        GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // the size it needs, its terminator included
  }
}

// The folders of a search path: ";" separates them, except inside double quotes, which a folder
// with a ";" in its name needs; the quotes are no part of the folder.
std::vector<std::wstring> SearchFolders(std::wstring_view searchPath) {
  std::vector<std::wstring> folders(1);
  bool quoted = false;
  for (const wchar_t c : searchPath) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      folders.emplace_back();
    } else {
      folders.back() += c;
    }
  }
  return folders;
}

}  // namespace

namespace win32 {

std::vector<std::shared_ptr<TProcess::State>>& UncollectedProcesses() {
  static std::vector<std::shared_ptr<TProcess::State>> processes;
  return processes;
}

}  // namespace win32

std::optional<TProcess> StartProcess(const std::string& path, const std::vector<std::string>& args,
                                     const std::string& workingFolder) {
  // A file name holds no quote, and a NUL would cut the command line short; neither can be
  // handed on intact.
  const auto hasNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (path.empty() || path.find('"') != std::string::npos || hasNul(path) ||
      std::any_of(args.begin(), args.end(), hasNul))
    return std::nullopt;
  const std::wstring application = Wide(path);
  if (IsBatchFile(application)) return std::nullopt;

  // The runtime reads argv[0] up to the next quote, without escapes: the path in plain quotes.
  std::wstring commandLine = L"\"" + application + L"\"";
  for (const auto& arg : args) {
    commandLine += L' ';
    AppendQuoted(commandLine, Wide(arg));
  }
  const std::wstring folder = Wide(workingFolder);

  // lpApplicationName is the file itself: no search of the current folder or the path, no
  // extension added. No handle of this process is inherited.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &started))
    return std::nullopt;
  const win32::UniqueHandle thread(started.hThread);
  return Collected(started.hProcess);
}

Result<TProcess> StartUpdateFile(const std::string& path, const std::string& parameters) {
  std::wstring file = Wide(path);
  if (!IsUpdateProgram(file))
    return Failure{"cannot start " + path + ": only an .exe or an .msi update is started"};
  // The shell reads "/" as the start of a switch in places; the system's own separator it reads
  // as a folder everywhere.
  std::replace(file.begin(), file.end(), L'/', L'\\');
  const std::wstring wideParameters = Wide(parameters);

  // No verb: the file's default action, which raises the elevation prompt for a program whose
  // manifest asks for administrator rights, and opens an .msi with the system's installer.
  // SEE_MASK_NOASYNC: the start is done when the call returns; SEE_MASK_FLAG_NO_UI: no error box;
  // SEE_MASK_NO_CONSOLE: a console program gets this process's console, as StartProcess's do,
  // rather than a console window of its own (which Wine without a display waits 10 s for).
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask =
      SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NO_CONSOLE;
  info.lpFile = file.c_str();
  info.lpParameters = wideParameters.empty() ? nullptr : wideParameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  const win32::ComScope com;
  if (!ShellExecuteExW(&info)) {
    const DWORD error = GetLastError();
    return Failure{error == ERROR_CANCELLED
                       ? "the user declined to let " + path + " make changes as an administrator"
                       : "cannot start " + path + ": " + win32::SystemMessage(error)};
  }
  auto started = Collected(info.hProcess);
  if (!started)
    return Failure{"the shell started no process for " + path + " that can be waited for"};
  return std::move(*started);
}

std::string FindProgram(std::string_view name) {
  const std::wstring wideName = Wide(name);
  // Windows starts a program by its ".exe" file; a name with an extension of its own is taken
  // as it is.
  std::vector<std::wstring> candidates;
  if (LastPathComponent(name).find('.') == std::string_view::npos)
    candidates.push_back(wideName + L".exe");
  candidates.push_back(wideName);

  for (const auto& folder : SearchFolders(EnvironmentValue(L"PATH"))) {
    if (!IsAbsoluteFolder(folder)) continue;
    std::string path = win32::PortablePath(folder);
    if (path.back() != '/') path += '/';
    for (const auto& candidate : candidates)
      if (std::string file = path + win32::Utf8(candidate); FileExists(file)) return file;
  }
  return {};
}

}  // namespace platform

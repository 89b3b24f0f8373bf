// A small program that the Windows platform tests start, to see a start from the other side:
//   child record FILE ARGS...  writes what it was started with to FILE (below) and exits with 0
//   child exit CODE [MS]       waits MS milliseconds, then exits with CODE
//   child hold FILE            makes FILE, then runs until FILE is gone (a minute at most, should
//                              its test fail first), and exits with 0
// The record is UTF-8 fields, each ended by a NUL (which no argument can hold): the current
// folder, ExecutablePath(), ProgramName(), the command line as the system gives it, the count
// and the arguments as the C runtime split them (wmain's argv, argv[0] included), and the count
// and the arguments ProgramArguments() gives. Its version resource (child_version.rc) is the
// file-version reader's fixture.

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/Environment.h"
#include "platform/win32/Win32Text.h"

namespace {

using platform::win32::Utf8;

void AddField(std::string& record, const std::string& field) {
  record += field;
  record += '\0';
}

int Record(const wchar_t* file, int argc, wchar_t** argv) {
  std::wstring folder(32768, L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  std::string record;
  AddField(record, platform::win32::PortablePath(folder));
  AddField(record, platform::ExecutablePath());
  AddField(record, platform::ProgramName());
  AddField(record, Utf8(GetCommandLineW()));
  AddField(record, std::to_string(argc));
  for (int i = 0; i < argc; ++i)
    AddField(record, Utf8(argv[i]));
  const std::vector<std::string> args = platform::ProgramArguments(0, nullptr);
  AddField(record, std::to_string(args.size()));
  for (const auto& arg : args)
    AddField(record, arg);

  const platform::win32::UniqueHandle out(
      CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!out.Valid() ||
      !WriteFile(out.Get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr) ||
      written != record.size())
    return 100;
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wcscmp(argv[1], L"record") == 0) return Record(argv[2], argc, argv);
  if (argc >= 3 && std::wcscmp(argv[1], L"exit") == 0) {
    if (argc >= 4) Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
    return static_cast<int>(std::wcstoul(argv[2], nullptr, 10));
  }
  if (argc >= 3 && std::wcscmp(argv[1], L"hold") == 0) {
    if (!platform::win32::UniqueHandle(CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr))
             .Valid())
      return 100;
    for (int wait = 0; wait < 6000 && GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES;
         ++wait)
      Sleep(10);
    return 0;
  }
  return 101;
}

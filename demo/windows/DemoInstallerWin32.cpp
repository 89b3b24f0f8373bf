// The demo's installer on Windows: it carries the new main program after its own bytes and puts
// it beside the launcher. The launcher starts a verified installer from a private folder inside
// its own folder, so the launcher's folder is the parent of the installer's.
//
// Its last 32 bytes say where the program lies: "ORVO-PAYLOAD <offset> <size>\n", padded with
// blanks. The program is written beside its destination and then moved over it in one step, so
// an interrupted install leaves the old version whole.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "webupdate/UpdateFileRules.h"  // the main program's name

namespace {

std::wstring OwnPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return path.substr(0, length);
    path.resize(path.size() * 2);
  }
}

bool ReadAll(const std::wstring& path, std::vector<char>& bytes) {
  std::FILE* in = _wfopen(path.c_str(), L"rb");
  if (in == nullptr) return false;
  std::fseek(in, 0, SEEK_END);
  bytes.resize(static_cast<std::size_t>(std::ftell(in)));
  std::fseek(in, 0, SEEK_SET);
  const bool read = std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
  std::fclose(in);
  return read;
}

int Fail(const char* what) {
  std::fprintf(stderr, "installer: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  const std::wstring self = OwnPath();
  std::vector<char> bytes;
  if (self.empty() || !ReadAll(self, bytes) || bytes.size() < 32) return Fail("cannot read myself");
  unsigned long long offset = 0, size = 0;
  const std::string trailer(bytes.end() - 32, bytes.end());
  if (std::sscanf(trailer.c_str(), "ORVO-PAYLOAD %llu %llu", &offset, &size) != 2 ||
      offset > bytes.size() || size > bytes.size() - offset)
    return Fail("no program inside");

  // ...\launcher\.orvo-update-XXXXXX\update: two levels up is the launcher's folder.
  std::wstring folder = self.substr(0, self.find_last_of(L"\\/"));
  folder = folder.substr(0, folder.find_last_of(L"\\/") + 1);
  const std::string name = launcher::kMainProgram;  // ASCII: cmake/LauncherNames.cmake
  const std::wstring target = folder + std::wstring(name.begin(), name.end());
  const std::wstring beside = target + L".new";
  std::FILE* out = _wfopen(beside.c_str(), L"wb");
  if (out == nullptr) return Fail("cannot write the new program");
  const bool written = std::fwrite(bytes.data() + offset, 1, size, out) == size;
  if (std::fclose(out) != 0 || !written) return Fail("cannot write the new program");
  if (!MoveFileExW(beside.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Fail("cannot replace the main program");
  std::printf("installer: Orvo Command 1.1.0.0 installed\n");
  return 0;
}

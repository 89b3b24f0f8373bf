// orvo-test-program: the program that the tests start where a main program, an update or an
// installer is expected. A test gives a copy of it what to do as a settings block appended to its
// bytes (tests/support/TestProgram.h writes it). The system's loader ignores bytes after the
// program, as it ignores the 112-byte signature block that signing appends, so the copy stays a
// program whatever its name, its padding or its signature. It reads its own file and follows the
// last settings block in it, one setting a line:
//
//   log FILE          appends "WHO began WHERE" when it starts, "WHO ended WHERE" before it ends
//   who NAME          the WHO of those lines
//   where TEXT        the WHERE of those lines; its current folder when not given
//   sleep SECONDS     waits that long before it ends
//   arguments FILE    writes its arguments to FILE, one a line
//   invocation FILE   writes its current folder, the file it runs from and its arguments to FILE,
//                     one a line
//   environment FILE  writes its environment to FILE, one NAME=VALUE a line (on POSIX, then a
//                     line "SIGPIPE=ignored" or "SIGPIPE=default": what it was started with)
//   install NAME      puts the payload in the folder above its own as NAME, executable, by a
//   payload AT SIZE   rename; the payload is SIZE bytes of its own file from offset AT
//   remove NAME       removes NAME from the folder above its own (before an install)
//   exit CODE         ends with this status once all is done
//   end               the end of the block
//
// Files are written beside their place first and then renamed, so that they appear whole. It
// ends with status 0 (or the status of "exit"), or 1 when something could not be done (the
// "ended" line is then missing), or 2 when it finds no settings.
//
// The tests sign copies of 9000 bytes, settings included, so it stays small: the C library only,
// and the build links it without debug information (tests/CMakeLists.txt).

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifndef _WIN32
extern char** environ;
#endif

namespace {

constexpr std::size_t kPathMax = 4096;

struct Settings {
  const char* log = nullptr;
  const char* who = "program";
  const char* where = nullptr;
  unsigned long sleepSeconds = 0;
  const char* arguments = nullptr;
  const char* invocation = nullptr;
  const char* environment = nullptr;
  const char* install = nullptr;
  unsigned long payloadAt = 0;
  unsigned long payloadSize = 0;
  const char* remove = nullptr;
  int exitCode = 0;
};

bool OwnPath(char (&path)[kPathMax]) {
#ifdef _WIN32
  const DWORD length = GetModuleFileNameA(nullptr, path, kPathMax);
  return length > 0 && length < kPathMax;
#else
  const ssize_t length = readlink("/proc/self/exe", path, kPathMax - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  return true;
#endif
}

bool CurrentFolder(char (&folder)[kPathMax]) {
#ifdef _WIN32
  return _getcwd(folder, kPathMax) != nullptr;
#else
  return getcwd(folder, kPathMax) != nullptr;
#endif
}

// The whole file, followed by a NUL; null when it cannot be read.
char* ReadWhole(const char* path, std::size_t& size) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return nullptr;
  char* bytes = nullptr;
  if (std::fseek(in, 0, SEEK_END) == 0) {
    const long length = std::ftell(in);
    size = length > 0 ? static_cast<std::size_t>(length) : 0;
    bytes = static_cast<char*>(std::malloc(size + 1));
  }
  if (bytes != nullptr &&
      (std::fseek(in, 0, SEEK_SET) != 0 || std::fread(bytes, 1, size, in) != size)) {
    std::free(bytes);
    bytes = nullptr;
  }
  std::fclose(in);
  if (bytes != nullptr) bytes[size] = '\0';
  return bytes;
}

// The text after the last settings block's first line, or null. The line is looked for in two
// pieces, so that the program's own bytes never hold it whole.
char* FindSettings(char* bytes, std::size_t size) {
  static const char kHead[] = "\n[orvo-test-program";
  static const char kTail[] = " settings]\n";
  const std::size_t head = sizeof kHead - 1, length = head + sizeof kTail - 1;
  for (std::size_t at = size >= length ? size - length + 1 : 0; at-- > 0;) {
    if (std::memcmp(bytes + at, kHead, head) == 0 &&
        std::memcmp(bytes + at + head, kTail, length - head) == 0)
      return bytes + at + length;
  }
  return nullptr;
}

unsigned long Number(const char*& text) {
  unsigned long value = 0;
  while (*text >= '0' && *text <= '9')
    value = value * 10 + static_cast<unsigned long>(*text++ - '0');
  while (*text == ' ')
    ++text;
  return value;
}

// Reads the block (its lines are cut in place); false when it is malformed.
bool Parse(char* line, Settings& settings) {
  for (;;) {
    char* end = std::strchr(line, '\n');
    if (end == nullptr) return false;
    *end = '\0';
    if (std::strcmp(line, "end") == 0) return true;
    char* value = std::strchr(line, ' ');
    if (value == nullptr) return false;
    *value++ = '\0';
    const char* number = value;
    if (std::strcmp(line, "log") == 0) {
      settings.log = value;
    } else if (std::strcmp(line, "who") == 0) {
      settings.who = value;
    } else if (std::strcmp(line, "where") == 0) {
      settings.where = value;
    } else if (std::strcmp(line, "sleep") == 0) {
      settings.sleepSeconds = Number(number);
    } else if (std::strcmp(line, "arguments") == 0) {
      settings.arguments = value;
    } else if (std::strcmp(line, "invocation") == 0) {
      settings.invocation = value;
    } else if (std::strcmp(line, "environment") == 0) {
      settings.environment = value;
    } else if (std::strcmp(line, "install") == 0) {
      settings.install = value;
    } else if (std::strcmp(line, "remove") == 0) {
      settings.remove = value;
    } else if (std::strcmp(line, "exit") == 0) {
      settings.exitCode = static_cast<int>(Number(number));
    } else if (std::strcmp(line, "payload") == 0) {
      settings.payloadAt = Number(number);
      settings.payloadSize = Number(number);
    } else {
      return false;
    }
    line = end + 1;
  }
}

// `path` followed by `suffix`, in `out`; false when it does not fit.
bool Joined(char (&out)[kPathMax], const char* path, const char* suffix) {
  if (std::strlen(path) + std::strlen(suffix) >= kPathMax) return false;
  std::strcpy(out, path);
  std::strcat(out, suffix);
  return true;
}

bool Replace(const char* from, const char* to) {
#ifdef _WIN32
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from, to) == 0;
#endif
}

// Writes `lines`, each followed by a line end, beside `path`, then renames the file into place.
bool WriteLines(const char* path, const char* const* lines, int count) {
  char beside[kPathMax];
  if (!Joined(beside, path, ".tmp")) return false;
  std::FILE* out = std::fopen(beside, "wb");
  if (out == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    std::fputs(lines[i], out);
    std::fputc('\n', out);
  }
  return std::fclose(out) == 0 && Replace(beside, path);
}

bool Record(const Settings& settings, const char* what, const char* where) {
  if (settings.log == nullptr) return true;
  std::FILE* log = std::fopen(settings.log, "ab");
  if (log == nullptr) return false;
  const char* const words[] = {settings.who, " ", what, " ", where, "\n"};
  for (const char* word : words)
    std::fputs(word, log);
  return std::fclose(log) == 0;
}

// `name` in the folder above the folder of `self`, in `out`; false when it does not fit.
bool InFolderAbove(char (&out)[kPathMax], const char* self, const char* name) {
  char folder[kPathMax];
  std::strcpy(folder, self);
  char* slash = std::strrchr(folder, '/');
#ifdef _WIN32
  if (char* backslash = std::strrchr(folder, '\\'); backslash != nullptr && backslash > slash)
    slash = backslash;
#endif
  if (slash == nullptr) return false;
  slash[1] = '\0';
  char above[kPathMax];
  return Joined(above, folder, "../") && Joined(out, above, name);
}

// The payload, written beside NAME in the folder above the program's own and renamed over it.
bool Install(const Settings& settings, const char* self, const char* bytes, std::size_t size) {
  if (settings.payloadAt > size || settings.payloadSize > size - settings.payloadAt) return false;
  char target[kPathMax], beside[kPathMax];
  if (!InFolderAbove(target, self, settings.install) || !Joined(beside, target, ".new"))
    return false;
  std::FILE* out = std::fopen(beside, "wb");
  if (out == nullptr) return false;
  const bool written =
      std::fwrite(bytes + settings.payloadAt, 1, settings.payloadSize, out) == settings.payloadSize;
  if (std::fclose(out) != 0 || !written) return false;
#ifndef _WIN32
  if (chmod(beside, 0755) != 0) return false;
#endif
  return Replace(beside, target);
}

void Pause(unsigned long seconds) {
#ifdef _WIN32
  ::Sleep(static_cast<DWORD>(seconds * 1000));
#else
  // sleep() returns early when a signal is handled; what is left is waited for again.
  for (unsigned left = static_cast<unsigned>(seconds); left > 0;)
    left = sleep(left);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  char self[kPathMax];
  std::size_t size = 0;
  char* bytes = OwnPath(self) ? ReadWhole(self, size) : nullptr;
  char* block = bytes != nullptr ? FindSettings(bytes, size) : nullptr;
  Settings settings;
  if (block == nullptr || !Parse(block, settings)) {
    std::fputs("orvo-test-program: no settings found in its own file\n", stderr);
    return 2;
  }

  char folder[kPathMax];
  if (!CurrentFolder(folder)) return 1;
  const char* where = settings.where != nullptr ? settings.where : folder;
  if (!Record(settings, "began", where)) return 1;
  if (settings.arguments != nullptr && !WriteLines(settings.arguments, argv + 1, argc - 1))
    return 1;
  if (settings.invocation != nullptr) {
    // The current folder and the program's file take the places of argv[-1] and argv[0].
    const char** lines = static_cast<const char**>(std::malloc(sizeof(char*) * (argc + 1)));
    if (lines == nullptr) return 1;
    lines[0] = folder;
    lines[1] = self;
    for (int i = 1; i < argc; ++i)
      lines[i + 1] = argv[i];
    const bool written = WriteLines(settings.invocation, lines, argc + 1);
    std::free(lines);
    if (!written) return 1;
  }
  if (settings.remove != nullptr) {
    char target[kPathMax];
    if (!InFolderAbove(target, self, settings.remove) || std::remove(target) != 0) return 1;
  }
  if (settings.environment != nullptr) {
    int count = 0;
    while (environ[count] != nullptr)
      ++count;
    const char** lines = static_cast<const char**>(std::malloc(sizeof(char*) * (count + 1)));
    if (lines == nullptr) return 1;
    for (int i = 0; i < count; ++i)
      lines[i] = environ[i];
#ifndef _WIN32
    struct sigaction pipe {};
    sigaction(SIGPIPE, nullptr, &pipe);
    lines[count++] = pipe.sa_handler == SIG_IGN ? "SIGPIPE=ignored" : "SIGPIPE=default";
#endif
    const bool written = WriteLines(settings.environment, lines, count);
    std::free(lines);
    if (!written) return 1;
  }
  if (settings.install != nullptr && !Install(settings, self, bytes, size)) return 1;
  Pause(settings.sleepSeconds);
  if (!Record(settings, "ended", where)) return 1;
  std::free(bytes);
  return settings.exitCode;
}

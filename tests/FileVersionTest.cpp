// The file version reader on real files: ELF programs linked here with a packaging-metadata
// note, PE files with a version resource written by the tests, and damaged copies of both.
#include "platform/FileVersion.h"
#include "tests/support/Sandbox.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Feeds the version reader byte images whose correct answer is known, then variants that each
// break one thing and must yield no version, or still the right one where a second route to the
// data remains. PE images are composed in memory field by field, so a damage row can aim at an
// exact offset; ELF images come from the system compiler and linker, built once for the whole
// suite and patched as copies in memory. The last tests call the text and JSON parsers directly
// and then offer paths that hold no program. None of the linked programs is ever run.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::FileVersion;
using Bytes = std::vector<std::uint8_t>;

using testsupport::Sandbox;

// Runs a program found on PATH with the given arguments (no shell); true when it exits with 0.
bool RunProgram(std::vector<std::string> args) {
  // The pointers refer to the strings in args, which is taken by value so that they are writable
  // and stay alive until the spawn. The list must end with a null pointer.
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns an error number, and on failure there is no child to wait for. A program
  // that is killed by a signal, or exits with anything but 0, also counts as failed.
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream buffer iterator takes raw characters, whitespace included, where a formatted one
  // would drop bytes. A file that cannot be opened gives an empty result, not an error.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The Put helpers write little-endian, lowest byte first: 0x014c becomes 4c 01. Bits above the
// field's width are dropped, and at() throws when an offset lies outside the image, so a wrong
// offset fails the test instead of corrupting memory.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 2; ++i)
    b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i)
    b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (std::size_t i = 0; i < 8; ++i)
    b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  // Starts at the highest byte, index 3, and shifts it up as the lower ones join, which undoes
  // Put32.
  for (std::size_t i = 4; i-- > 0;)
    v = (v << 8) | b.at(at + i);
  return v;
}

// ---- PE files with a version resource ----

// Where the builder put the pieces the damage cases aim at.
struct PeLayout {
  std::size_t optionalHeader;     // file offset
  std::size_t resourceDirectory;  // data directory 2, file offset of its RVA
  std::size_t sectionTable;
  std::size_t rsrc;  // file offset of the .rsrc data
  std::uint32_t rsrcRva;
  // Offsets inside .rsrc:
  std::size_t versionTypeEntry, dataEntry, versionInfo;
};

// The RVA and the file offset differ on purpose for the tests' effect: the reader has to map
// through the section table. RVA 0x1070, for example, is at 0x1070 - 0x1000 + 0x200 = 0x270 in the
// file, while 0x1070 itself is past its end.
constexpr std::uint32_t kRsrcRva = 0x1000;
constexpr std::size_t kRsrcFileOffset = 0x200;

// A minimal PE image: DOS header, "PE\0\0", COFF header, optional header with 16 data
// directories, one .rsrc section holding the tree RT_VERSION -> id 1 -> 0x409 -> data entry ->
// VS_VERSIONINFO with VS_FIXEDFILEINFO. The root also holds a named and an RT_ICON entry that
// point at the data entry, so that taking the wrong root entry fails.
Bytes BuildPe(bool plus, const FileVersion& v, PeLayout* layout = nullptr) {
  PeLayout l{};
  // The PE header starts at 0x40; 4 signature bytes and the 20-byte COFF header put the optional
  // header at 0x58.
  l.optionalHeader = 0x40 + 24;
  const std::size_t optionalSize = plus ? 240 : 224;
  // The fixed part of the optional header is 96 bytes in PE32 and 112 in PE32+. Sixteen
  // directories of 8 bytes follow, which gives the sizes 224 and 240 above.
  const std::size_t directories = l.optionalHeader + (plus ? 112 : 96);
  l.resourceDirectory = directories + 2 * 8;
  l.sectionTable = l.optionalHeader + optionalSize;
  l.rsrc = kRsrcFileOffset;
  l.rsrcRva = kRsrcRva;
  // Offsets in .rsrc are packed by hand, so moving one piece means moving its neighbours. The root
  // has a 16-byte header and entries at 0x10, 0x18 and 0x20; the next directories start at 0x28
  // and 0x40, the name fills 0x58 to 0x60, and the 16-byte data entry ends where the version info
  // begins.
  l.versionTypeEntry = 0x20;
  l.dataEntry = 0x60;
  l.versionInfo = 0x70;
  // The 92 bytes are a 6-byte header, the 15-character key with its terminator in UTF-16 (32
  // bytes), 2 bytes of padding to offset 40, and 52 bytes of fixed info.
  const std::size_t rsrcSize = l.versionInfo + 92;

  // Zero filling supplies every field not set below, including the key's terminator and the
  // padding after it.
  Bytes b(l.rsrc + rsrcSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3c, 0x40);
  Put32(b, 0x40, 0x00004550);  // "PE\0\0"
  Put16(b, 0x44, plus ? 0x8664 : 0x14c);
  Put16(b, 0x46, 1);  // sections
  Put16(b, 0x54, static_cast<std::uint32_t>(optionalSize));
  Put16(b, 0x56, 0x0102);
  Put16(b, l.optionalHeader, plus ? 0x20b : 0x10b);
  // The number of data directories is the last field before the first of them, so this works for
  // both header sizes.
  Put32(b, directories - 4, 16);
  Put32(b, l.resourceDirectory, kRsrcRva);
  Put32(b, l.resourceDirectory + 4, static_cast<std::uint32_t>(rsrcSize));

  const std::size_t s = l.sectionTable;
  std::copy_n(".rsrc", 5, b.begin() + static_cast<std::ptrdiff_t>(s));
  Put32(b, s + 8, static_cast<std::uint32_t>(rsrcSize));
  Put32(b, s + 12, kRsrcRva);
  Put32(b, s + 16, static_cast<std::uint32_t>(rsrcSize));
  Put32(b, s + 20, static_cast<std::uint32_t>(l.rsrc));
  Put32(b, s + 36, 0x40000040);

  const std::size_t r = l.rsrc;
  const std::uint32_t subdir = 0x80000000;
  // Root: one named entry, then ids 3 and 16.
  Put16(b, r + 12, 1);
  Put16(b, r + 14, 2);
  // In the first field of an entry the high bit marks a name offset instead of an id; in the
  // second field it marks a further directory instead of a data entry. Both kinds of offset count
  // from the start of the resource directory.
  Put32(b, r + 0x10, subdir | 0x58);  // the name "ICO", length-prefixed UTF-16
  Put16(b, r + 0x58, 3);
  for (std::size_t i = 0; i < 3; ++i)
    Put16(b, r + 0x5a + 2 * i, static_cast<std::uint8_t>("ICO"[i]));
  Put32(b, r + 0x14, static_cast<std::uint32_t>(l.dataEntry));
  Put32(b, r + 0x18, 3);
  Put32(b, r + 0x1c, static_cast<std::uint32_t>(l.dataEntry));
  Put32(b, r + l.versionTypeEntry, 16);
  Put32(b, r + l.versionTypeEntry + 4, subdir | 0x28);
  // Name level: id 1; language level: 0x409.
  Put16(b, r + 0x28 + 14, 1);
  Put32(b, r + 0x38, 1);
  Put32(b, r + 0x3c, subdir | 0x40);
  Put16(b, r + 0x40 + 14, 1);
  Put32(b, r + 0x50, 0x409);
  Put32(b, r + 0x54, static_cast<std::uint32_t>(l.dataEntry));
  // A data entry holds an RVA, unlike the tree's own links, which are offsets within the resource
  // directory.
  Put32(b, r + l.dataEntry, kRsrcRva + static_cast<std::uint32_t>(l.versionInfo));
  Put32(b, r + l.dataEntry + 4, 92);

  const std::size_t vi = r + l.versionInfo;
  Put16(b, vi, 92);
  Put16(b, vi + 2, 52);
  const std::u16string key = u"VS_VERSION_INFO";
  for (std::size_t i = 0; i < key.size(); ++i)
    Put16(b, vi + 6 + 2 * i, key[i]);
  Put32(b, vi + 40, 0xFEEF04BD);
  Put32(b, vi + 44, 0x00010000);
  Put32(b, vi + 48, std::uint32_t{v[0]} << 16 | v[1]);
  Put32(b, vi + 52, std::uint32_t{v[2]} << 16 | v[3]);
  Put32(b, vi + 56, 0x00050006);  // product version, which must not be taken
  Put32(b, vi + 60, 0x00070008);
  if (layout) *layout = l;
  return b;
}

TEST(FileVersionPe, ReadsFixedFileInfoOfPe32AndPe32Plus) {
  Sandbox box;
  // The two rows cover both header layouts, and the second also uses the largest part value and a
  // zero, which would show a signed or swapped half.
  const struct {
    bool plus;
    FileVersion version;
    const char* text;
  } cases[] = {
      {false, {1, 2, 3, 4}, "1.2.3.4"},
      {true, {65535, 0, 10, 65534}, "65535.0.10.65534"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Bytes pe = BuildPe(c.plus, c.version);
    EXPECT_EQ(platform::ReadFileVersion(pe), c.version);
    const std::string path = box.File("app.exe");
    WriteAll(path, pe);
    EXPECT_EQ(platform::GetFileVersionString(path), c.text);
  }
}

TEST(FileVersionPe, DamagedFilesHaveNoVersion) {
  PeLayout l{};
  const Bytes good = BuildPe(false, {1, 2, 3, 4}, &l);
  // The undamaged image has to be readable, or every row below would pass for the wrong reason.
  ASSERT_TRUE(platform::ReadFileVersion(good));
  const std::size_t r = l.rsrc;
  const std::size_t vi = r + l.versionInfo;
  // Large enough that the head of the resource can be read while its declared size cannot.
  const auto growSection = [](Bytes& b, const PeLayout& p) {
    // The file becomes 128 KiB while its section claims 1 MiB, so a size can fit the section and
    // still exceed the file. The check below shows that this alone does no harm.
    b.resize(0x20000);
    Put32(b, p.sectionTable + 8, 0x100000);
    Put32(b, p.sectionTable + 16, 0x100000);
  };
  {
    Bytes grown = good;
    growSection(grown, l);
    ASSERT_EQ(platform::ReadFileVersion(grown), (FileVersion{1, 2, 3, 4}));
  }
  const auto truncate = [](std::size_t n) {
    // Captures n by value because the returned function outlives this call.
    return [n](Bytes& b, const PeLayout&) { b.resize(n); };
  };
  // Each row changes one aspect of the good image. Several values sit just past a limit: a
  // resource directory at 0xC0 leaves 12 of the section's 204 bytes, too few for a 16-byte
  // directory header, and an optional header size of 96 ends right before the first PE32 data
  // directory. With the huge id count the version entry itself is intact, so the count has to be
  // what is rejected.
  const struct {
    const char* name;
    std::function<void(Bytes&, const PeLayout&)> damage;
  } cases[] = {
      {"empty", truncate(0)},
      {"cut in DOS header", truncate(0x3c)},
      {"cut in COFF header", truncate(0x50)},
      {"cut in optional header", truncate(0x100)},
      {"cut in section table", truncate(l.sectionTable + 20)},
      {"cut in resource directory", truncate(r + 8)},
      {"cut in data entry", truncate(r + l.dataEntry + 4)},
      {"cut in fixed file info", truncate(good.size() - 1)},
      {"e_lfanew far out", [](Bytes& b, auto&) { Put32(b, 0x3c, 0xFFFFFFF0); }},
      {"e_lfanew at the end",
       [](Bytes& b, auto&) { Put32(b, 0x3c, static_cast<std::uint32_t>(b.size() - 2)); }},
      {"no PE signature", [](Bytes& b, auto&) { b[0x41] = 'X'; }},
      {"unknown optional header", [](Bytes& b, auto& p) { Put16(b, p.optionalHeader, 0x10c); }},
      {"no resource directory slot", [](Bytes& b, auto& p) { Put32(b, p.optionalHeader + 92, 2); }},
      {"optional header too short", [](Bytes& b, auto&) { Put16(b, 0x54, 96); }},
      {"section count past the file", [](Bytes& b, auto&) { Put16(b, 0x46, 0xFFFF); }},
      {"resource RVA outside any section",
       [](Bytes& b, auto& p) { Put32(b, p.resourceDirectory, 0x5000); }},
      {"resource directory over section end",
       [](Bytes& b, auto& p) { Put32(b, p.resourceDirectory, kRsrcRva + 0xC0); }},
      {"section data past the file",
       [](Bytes& b, auto& p) { Put32(b, p.sectionTable + 20, 0x7FFFFF00); }},
      {"no RT_VERSION", [r](Bytes& b, auto& p) { Put32(b, r + p.versionTypeEntry, 17); }},
      {"type entry not a directory",
       [r](Bytes& b, auto& p) { Put32(b, r + p.versionTypeEntry + 4, 0x28); }},
      {"huge id count", [r](Bytes& b, auto&) { Put16(b, r + 14, 0xFFFF); }},
      {"data entry size larger than the section",
       [r](Bytes& b, auto& p) { Put32(b, r + p.dataEntry + 4, 0x10000000); }},
      // A section that claims more than the file holds is fine as long as nothing is read past
      // the end (the positive check below), but the resource must be in the file.
      {"data entry size larger than the file",
       [r, growSection](Bytes& b, auto& p) {
         growSection(b, p);
         // 0x80000 is below the claimed section size of 0x100000 but above the file's 0x20000
         // bytes, so only a check against the file catches it.
         Put32(b, r + p.dataEntry + 4, 0x80000);
       }},
      {"data entry RVA outside", [r](Bytes& b, auto& p) { Put32(b, r + p.dataEntry, 0x9000); }},
      {"wrong fixed info signature", [vi](Bytes& b, auto&) { Put32(b, vi + 40, 0xFEEF04BE); }},
      {"wrong key", [vi](Bytes& b, auto&) { Put16(b, vi + 6 + 2 * 14, 'X'); }},
      {"no fixed info value", [vi](Bytes& b, auto&) { Put16(b, vi + 2, 0); }},
      {"wLength past the data", [vi](Bytes& b, auto&) { Put16(b, vi, 200); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Damage goes to a fresh copy, so rows don't add up and their order doesn't matter.
    Bytes bad = good;
    c.damage(bad, l);
    EXPECT_EQ(platform::ReadFileVersion(bad), std::nullopt);
  }
}

// ---- ELF programs with a packaging-metadata note ----

class FileVersionElf : public ::testing::Test {
 protected:
  // Linking is slow compared with reading, so the programs are made once before the first test of
  // the suite and shared. Tests must not change these files; the damage test patches a copy in
  // memory.
  static void SetUpTestSuite() {
    box_ = new Sandbox;
    const std::string source = box_->File("main.c");
    std::ofstream(source) << "int main(void) { return 0; }\n";
    const auto link = [&](const std::string& out, std::vector<std::string> extra) {
      std::vector<std::string> args = {"cc", "-o", box_->File(out), source};
      args.insert(args.end(), extra.begin(), extra.end());
      return RunProgram(args);
    };
    // A note section aligned to 8, where the note before the package metadata is padded to 8.
    std::ofstream(box_->File("notes.s")) << R"(
      .section .note.aligned, "a", @note
      .balign 8
      .long 4, 4, 1
      .asciz "ORV"
      .long 0
      .balign 8
      .long 4, 2f - 1f, 0xcafe1a7e
      .asciz "FDO"
    1: .asciz "{\"version\":\"6.7.8\"}"
    2: .balign 8
      .section .note.GNU-stack, "", @progbits
    )";
    const std::string full = R"({"type":"deb","name":"orvo","version":"1.4.0.12"})";
    // The metadata goes through -Xlinker because -Wl would split the JSON at its commas. The chain
    // stops at the first failure, and its order matters: "full" must be linked before it is copied
    // and stripped.
    built_ = link("full", {"-Xlinker", "--package-metadata=" + full}) &&
             link("short", {"-Xlinker", R"(--package-metadata={"version":"2.5"})"}) &&
             link("plain", {}) && link("aligned8", {box_->File("notes.s")}) &&
             // 32-bit without the C library, which is not installed for 32 bits.
             link("elf32", {"-m32", "-nostdlib", "-static", "-Wl,-e,main", "-Xlinker",
                            R"(--package-metadata={"version":"3.1"})"}) &&
             fs::copy_file(box_->File("full"), box_->File("stripped")) &&
             RunProgram({"strip", box_->File("stripped")});
  }
  static void TearDownTestSuite() { delete box_; }
  // A failed build is remembered and reported here for each test; a fatal failure in SetUp keeps
  // the test body from running.
  void SetUp() override { ASSERT_TRUE(built_) << "could not build the test programs"; }

  static std::string Path(const std::string& name) { return box_->File(name); }

  static inline Sandbox* box_ = nullptr;
  static inline bool built_ = false;
};

// Missing parts of a version come out as zeros, a program without the note gives an empty text,
// and the note is still found after strip has removed the symbols.
TEST_F(FileVersionElf, ReadsPackageMetadataNote) {
  const struct {
    const char* file;
    const char* expected;
  } cases[] = {
      {"full", "1.4.0.12"},    {"short", "2.5.0.0"},     {"plain", ""},
      {"aligned8", "6.7.8.0"}, {"stripped", "1.4.0.12"}, {"elf32", "3.1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(platform::GetFileVersionString(Path(c.file)), c.expected);
  }
}

TEST_F(FileVersionElf, DamagedProgramsAreReadSafely) {
  const Bytes good = ReadAll(Path("full"));
  const Bytes owner = {'F', 'D', 'O', 0};
  const auto it = std::search(good.begin(), good.end(), owner.begin(), owner.end());
  ASSERT_NE(it, good.end());
  // A note begins with three 4-byte fields, name size, description size and type, so its start is
  // 12 bytes before the owner name. The type is checked next, in case the same four bytes first
  // occur elsewhere in the program.
  const std::size_t note = static_cast<std::size_t>(it - good.begin()) - 12;
  ASSERT_EQ(Get32(good, note + 8), 0xcafe1a7eu);

  const std::optional<FileVersion> kVersion = FileVersion{1, 4, 0, 12};
  // The fixed offsets here and below belong to the 64-bit ELF header: section count at 60, segment
  // count at 56, section table offset at 40. The compiler's default target therefore has to be
  // 64-bit.
  const auto noSections = [](Bytes& b) { Put16(b, 60, 0); };
  const struct {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::optional<FileVersion> expected;
  } cases[] = {
      // Without section headers the PT_NOTE segments still lead to the note.
      {"no section headers", noSections, kVersion},
      {"no sections, no segments",
       [&](Bytes& b) {
         noSections(b);
         Put16(b, 56, 0);
       },
       std::nullopt},
      {"section table offset overflows",
       [](Bytes& b) {
         // The offset is 2^64 - 9, so adding one 64-byte section header wraps to 55, which looks
         // like it is inside the file. The segment count is cleared as well, or the note would
         // still be found through its segment.
         Put64(b, 40, ~0ull - 8);
         Put16(b, 56, 0);
       },
       std::nullopt},
      {"cut in ELF header", [](Bytes& b) { b.resize(40); }, std::nullopt},
      {"cut in the note", [&](Bytes& b) { b.resize(note + 20); }, std::nullopt},
      {"big-endian", [](Bytes& b) { b[5] = 2; }, std::nullopt},
      {"description size past the section", [&](Bytes& b) { Put32(b, note + 4, 0xFFFFFFF0); },
       std::nullopt},
      {"name size past the section", [&](Bytes& b) { Put32(b, note, 0xFFFFFFF0); }, std::nullopt},
      {"other note type", [&](Bytes& b) { Put32(b, note + 8, 0xcafe1a7f); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    c.damage(bad);
    EXPECT_EQ(platform::ReadFileVersion(bad), c.expected);
  }
}

// ---- The version text ----

TEST(FileVersionText, DottedNumbers) {
  // A part must fit 16 bits, so 65535 passes and 65536 does not; the twenty nines exceed even 64
  // bits, which would catch an accumulator that wraps. Leading zeros are allowed, while empty
  // parts, signs, spaces and a fifth part are refused.
  const struct {
    const char* text;
    std::optional<FileVersion> expected;
  } cases[] = {
      {"1.4.0.12", FileVersion{1, 4, 0, 12}},
      {"2.5", FileVersion{2, 5, 0, 0}},
      {"7", FileVersion{7, 0, 0, 0}},
      {"65535.0.0.007", FileVersion{65535, 0, 0, 7}},
      {"65536", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"", std::nullopt},
      {"1..2", std::nullopt},
      {".1", std::nullopt},
      {"1.", std::nullopt},
      {"1.2a", std::nullopt},
      {" 1.2", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::ParseDottedVersion(c.text), c.expected);
  }
}

TEST(FileVersionText, PackageMetadataMember) {
  const struct {
    const char* json;
    std::optional<FileVersion> expected;
  } cases[] = {
      {R"({"type":"deb","name":"orvo","version":"1.4.0.12"})", FileVersion{1, 4, 0, 12}},
      {"{ \"version\"\n :\t\"2.5\" }", FileVersion{2, 5, 0, 0}},
      {R"({"name":"version","version":"3"})", FileVersion{3, 0, 0, 0}},
      {R"({"deps":{"version":"9.9"},"version":"1.0"})", FileVersion{1, 0, 0, 0}},
      {R"({"note":"say \"version\":\"7\"","version":"4"})", FileVersion{4, 0, 0, 0}},
      {R"({"note":"\"","version":"5"})", FileVersion{5, 0, 0, 0}},
      {R"({"version":1})", std::nullopt},
      {R"({"version":"1.2.3.4.5"})", std::nullopt},
      {R"({"version":"1\u002e2"})", std::nullopt},
      {R"({"name":"orvo"})", std::nullopt},
      {R"({"version":"1.2)", std::nullopt},
      {R"([{"version":"1"}])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(platform::PackageMetadataVersion(c.json), c.expected);
  }
}

// ---- Files that are no program ----

TEST(FileVersionFile, NonProgramsHaveNoVersion) {
  Sandbox box;
  WriteAll(box.File("empty"), {});
  // The literal is split because a hex escape takes all hex digits that follow, and the E and F of
  // ELF are such digits. The text starts with MZ but is shorter than 0x3c bytes, and its ELF magic
  // is not at the start.
  std::ofstream(box.File("text")) << "MZ is not enough, nor is \x7f"
                                     "ELF\n";
  ASSERT_EQ(::mkfifo(box.File("fifo").c_str(), 0600), 0);  // must not wait for a writer
  fs::create_directory(box.File("dir"));
  // "missing" is never created. For each name both entry points must agree, one answering nullopt
  // and the other an empty string.
  for (const char* name : {"empty", "text", "missing", "fifo", "dir"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform::ReadFileVersionFile(box.File(name)), std::nullopt);
    EXPECT_EQ(platform::GetFileVersionString(box.File(name)), "");
  }
}

}  // namespace

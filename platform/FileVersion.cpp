// File versions: the PE and ELF parsers, over bytes from a buffer or a file.

#include "platform/FileVersion.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/File.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool Read(std::uint64_t offset, void* out, std::size_t n) const override {
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    if (n != 0) std::memcpy(out, bytes_.data() + offset, n);
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Only the bytes the headers point to are read from a file.
class FileSource final : public ByteSource {
 public:
  FileSource(File& file, std::uint64_t size) : file_(&file), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, void* out, std::size_t n) const override {
    if (offset > size_ || n > size_ - offset) return false;
    // A read error, or the file shrank meanwhile: the bytes are not there.
    return file_->ReadAt({static_cast<std::uint8_t*>(out), n}, offset);
  }

 private:
  File* file_;
  std::uint64_t size_;
};

using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> ReadBlock(const ByteSource& src, std::uint64_t offset, std::uint64_t n) {
  if (offset > src.Size() || n > src.Size() - offset) return std::nullopt;
  Bytes block(static_cast<std::size_t>(n));
  if (!src.Read(offset, block.data(), block.size())) return std::nullopt;
  return block;
}

// Little-endian integer at offset; 0 when it is not inside bytes (callers check sizes first).
template <typename T>
T Le(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (offset > bytes.size() || sizeof(T) > bytes.size() - offset) return 0;
  T value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) {
    value = static_cast<T>((value << 8) | bytes[offset + i]);
  }
  return value;
}

// ---- PE: the fixed file info of the version resource ----

constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::uint16_t kPe32PlusMagic = 0x20b;
constexpr std::size_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kResourceDirectorySize = 16;
constexpr std::size_t kResourceEntrySize = 8;
// VS_VERSIONINFO: wLength, wValueLength, wType, the key "VS_VERSION_INFO" in UTF-16 with its
// terminator (6 + 32 = 38 bytes), padded to 32 bits, then VS_FIXEDFILEINFO (52 bytes).
constexpr std::u16string_view kVersionInfoKey{u"VS_VERSION_INFO\0", 16};
constexpr std::size_t kFixedFileInfoOffset = 40;
constexpr std::size_t kFixedFileInfoSize = 52;
// wLength is 16 bits, so a version resource is never longer.
constexpr std::size_t kMaxVersionInfoSize = 0xFFFF;

struct PeSection {
  std::uint32_t rva;
  std::uint32_t size;  // the part backed by file data
  std::uint32_t fileOffset;
};

class PeImage {
 public:
  PeImage(const ByteSource& src, std::vector<PeSection> sections)
      : src_(src), sections_(std::move(sections)) {}

  // The file offset of [rva, rva + n) when it lies inside the file data of one section.
  std::optional<std::uint64_t> Map(std::uint64_t rva, std::uint64_t n) const {
    for (const PeSection& s : sections_) {
      if (rva < s.rva || rva - s.rva >= s.size) continue;
      const std::uint64_t inSection = rva - s.rva;
      const std::uint64_t offset = std::uint64_t{s.fileOffset} + inSection;
      if (n > s.size - inSection || offset > src_.Size() || n > src_.Size() - offset) break;
      return offset;
    }
    return std::nullopt;
  }

  std::optional<Bytes> ReadRva(std::uint64_t rva, std::uint64_t n) const {
    const auto offset = Map(rva, n);
    return offset ? ReadBlock(src_, *offset, n) : std::nullopt;
  }

 private:
  const ByteSource& src_;
  std::vector<PeSection> sections_;
};

// One level of the resource tree: the OffsetToData field of the entry with the wanted id, or of
// the first entry when no id is wanted. dirOffset is relative to the resource section's start.
std::optional<std::uint32_t> ResourceEntry(const PeImage& pe, std::uint32_t base,
                                           std::uint32_t dirOffset,
                                           std::optional<std::uint32_t> wantedId) {
  const std::uint64_t dirRva = std::uint64_t{base} + dirOffset;
  const auto dir = pe.ReadRva(dirRva, kResourceDirectorySize);
  if (!dir) return std::nullopt;
  const std::uint16_t named = Le<std::uint16_t>(*dir, 12);
  const std::uint16_t ids = Le<std::uint16_t>(*dir, 14);
  // Named entries come first; ids are looked for only among the id entries after them.
  const std::uint64_t first = wantedId ? named : 0;
  const std::uint64_t count = wantedId ? ids : std::min<std::uint64_t>(named + ids, 1);
  if (count == 0) return std::nullopt;
  const auto entries = pe.ReadRva(dirRva + kResourceDirectorySize + first * kResourceEntrySize,
                                  count * kResourceEntrySize);
  if (!entries) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t id = Le<std::uint32_t>(*entries, i * kResourceEntrySize);
    if (!wantedId || id == *wantedId) {
      return Le<std::uint32_t>(*entries, i * kResourceEntrySize + 4);
    }
  }
  return std::nullopt;
}

std::optional<FileVersion> FixedFileInfoVersion(std::span<const std::uint8_t> info) {
  if (info.size() < kFixedFileInfoOffset + kFixedFileInfoSize) return std::nullopt;
  const std::uint16_t length = Le<std::uint16_t>(info, 0);
  const std::uint16_t valueLength = Le<std::uint16_t>(info, 2);
  if (length < kFixedFileInfoOffset + kFixedFileInfoSize || length > info.size() ||
      valueLength < kFixedFileInfoSize) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kVersionInfoKey.size(); ++i) {
    if (Le<std::uint16_t>(info, 6 + 2 * i) != kVersionInfoKey[i]) return std::nullopt;
  }
  const auto fixed = info.subspan(kFixedFileInfoOffset, kFixedFileInfoSize);
  if (Le<std::uint32_t>(fixed, 0) != kFixedFileInfoSignature) return std::nullopt;
  const std::uint32_t ms = Le<std::uint32_t>(fixed, 8);
  const std::uint32_t ls = Le<std::uint32_t>(fixed, 12);
  return FileVersion{static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms),
                     static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls)};
}

std::optional<FileVersion> ReadPeVersion(const ByteSource& src) {
  const auto dos = ReadBlock(src, 0, 64);
  if (!dos) return std::nullopt;
  const std::uint32_t peOffset = Le<std::uint32_t>(*dos, 0x3c);

  // "PE\0\0" and the COFF header.
  const auto coff = ReadBlock(src, peOffset, 24);
  if (!coff || Le<std::uint32_t>(*coff, 0) != 0x00004550) return std::nullopt;
  const std::uint16_t sectionCount = Le<std::uint16_t>(*coff, 6);
  const std::uint16_t optionalSize = Le<std::uint16_t>(*coff, 20);

  const std::uint64_t optionalOffset = std::uint64_t{peOffset} + 24;
  const auto opt = ReadBlock(src, optionalOffset, optionalSize);
  if (!opt) return std::nullopt;
  std::size_t directories = 0;  // offset of the data directories in the optional header
  switch (Le<std::uint16_t>(*opt, 0)) {
    case kPe32Magic:
      directories = 96;
      break;
    case kPe32PlusMagic:
      directories = 112;
      break;
    default:
      return std::nullopt;
  }
  const std::size_t resourceDir = directories + 8 * kResourceDirectoryIndex;
  if (opt->size() < resourceDir + 8 ||
      Le<std::uint32_t>(*opt, directories - 4) <= kResourceDirectoryIndex) {
    return std::nullopt;
  }
  const std::uint32_t resourceRva = Le<std::uint32_t>(*opt, resourceDir);

  const auto table = ReadBlock(src, optionalOffset + optionalSize,
                               std::uint64_t{sectionCount} * kSectionHeaderSize);
  if (!table) return std::nullopt;
  std::vector<PeSection> sections;
  for (std::size_t i = 0; i < sectionCount; ++i) {
    const std::span<const std::uint8_t> h(table->data() + i * kSectionHeaderSize,
                                          kSectionHeaderSize);
    const std::uint32_t virtualSize = Le<std::uint32_t>(h, 8);
    const std::uint32_t rawSize = Le<std::uint32_t>(h, 16);
    // Past the virtual size the loader zero-fills; only the file data is of use here.
    const std::uint32_t size = virtualSize ? std::min(virtualSize, rawSize) : rawSize;
    sections.push_back({Le<std::uint32_t>(h, 12), size, Le<std::uint32_t>(h, 20)});
  }
  const PeImage pe(src, std::move(sections));

  // Resource tree: type RT_VERSION -> first name -> first language -> data entry. Exactly three
  // levels are walked, so a directory pointing back at itself cannot loop.
  const auto type = ResourceEntry(pe, resourceRva, 0, kRtVersion);
  if (!type || !(*type & kSubdirectoryFlag)) return std::nullopt;
  const auto name = ResourceEntry(pe, resourceRva, *type & ~kSubdirectoryFlag, std::nullopt);
  if (!name || !(*name & kSubdirectoryFlag)) return std::nullopt;
  const auto language = ResourceEntry(pe, resourceRva, *name & ~kSubdirectoryFlag, std::nullopt);
  if (!language || (*language & kSubdirectoryFlag)) return std::nullopt;

  const auto dataEntry = pe.ReadRva(std::uint64_t{resourceRva} + *language, 16);
  if (!dataEntry) return std::nullopt;
  const std::uint32_t dataRva = Le<std::uint32_t>(*dataEntry, 0);
  const std::uint32_t dataSize = Le<std::uint32_t>(*dataEntry, 4);
  // The whole resource must be in the file, though only its head is ever needed.
  if (!pe.Map(dataRva, dataSize)) return std::nullopt;
  const auto info = pe.ReadRva(dataRva, std::min<std::uint64_t>(dataSize, kMaxVersionInfoSize));
  if (!info) return std::nullopt;
  return FixedFileInfoVersion(*info);
}

// ---- ELF: the packaging-metadata note ----

constexpr std::uint32_t kShtNote = 7;
constexpr std::uint32_t kPtNote = 4;
constexpr std::uint32_t kPackageMetadataNote = 0xcafe1a7e;
constexpr std::string_view kPackageMetadataOwner{"FDO\0", 4};  // with its terminator
// Real programs have a handful of note sections, each small.
constexpr std::size_t kMaxNoteContainers = 64;
constexpr std::uint64_t kMaxNoteContainerSize = std::uint64_t{64} * 1024;

struct NoteContainer {
  std::uint64_t offset;
  std::uint64_t size;
  std::uint64_t align;
};

std::size_t AlignUp(std::size_t n, std::size_t align) {
  return (n + align - 1) / align * align;
}

// The description of the packaging-metadata note among the notes of one section or segment,
// up to its first NUL.
std::optional<std::string> FindPackageNote(std::span<const std::uint8_t> notes,
                                           std::uint64_t containerAlign) {
  // Notes are padded to 4 bytes, or 8 in a container aligned to 8 (.note.gnu.property).
  const std::size_t align = containerAlign == 8 ? 8 : 4;
  std::size_t pos = 0;
  while (notes.size() - pos >= 12) {  // each turn moves pos forward by at least 12
    const std::uint32_t nameSize = Le<std::uint32_t>(notes, pos);
    const std::uint32_t descSize = Le<std::uint32_t>(notes, pos + 4);
    const std::uint32_t type = Le<std::uint32_t>(notes, pos + 8);
    const std::size_t nameStart = pos + 12;
    if (nameSize > notes.size() - nameStart) return std::nullopt;
    const std::size_t descStart = AlignUp(nameStart + nameSize, align);
    if (descStart > notes.size() || descSize > notes.size() - descStart) return std::nullopt;
    const auto owner = notes.subspan(nameStart, nameSize);
    if (type == kPackageMetadataNote &&
        std::ranges::equal(owner, kPackageMetadataOwner, {}, {},
                           [](char c) { return static_cast<std::uint8_t>(c); })) {
      const auto desc = notes.subspan(descStart, descSize);
      const auto end = std::find(desc.begin(), desc.end(), std::uint8_t{0});
      return std::string(desc.begin(), end);
    }
    pos = std::min(notes.size(), AlignUp(descStart + descSize, align));
  }
  return std::nullopt;
}

std::optional<FileVersion> ReadElfVersion(const ByteSource& src) {
  std::uint8_t ident[6] = {};
  if (!src.Read(0, ident, sizeof ident)) return std::nullopt;
  const bool is64 = ident[4] == 2;
  if ((ident[4] != 1 && !is64) || ident[5] != 1) return std::nullopt;  // little-endian only
  const auto header = ReadBlock(src, 0, is64 ? 64 : 52);
  if (!header) return std::nullopt;

  struct Table {
    std::uint64_t offset;
    std::uint16_t entrySize;
    std::uint16_t count;
  };
  const Table sectionTable = {
      is64 ? Le<std::uint64_t>(*header, 40) : Le<std::uint32_t>(*header, 32),
      Le<std::uint16_t>(*header, is64 ? 58 : 46), Le<std::uint16_t>(*header, is64 ? 60 : 48)};
  const Table programTable = {
      is64 ? Le<std::uint64_t>(*header, 32) : Le<std::uint32_t>(*header, 28),
      Le<std::uint16_t>(*header, is64 ? 54 : 42), Le<std::uint16_t>(*header, is64 ? 56 : 44)};

  // The notes of every table entry of the wanted type, read through a field layout
  // {type, offset, size, align} of that table.
  struct Layout {
    std::size_t entrySize, type, offset, size, align;
  };
  const auto notesOf = [&](const Table& table, const Layout& l,
                           std::uint32_t wantedType) -> std::vector<NoteContainer> {
    std::vector<NoteContainer> found;
    if (table.entrySize < l.entrySize || table.offset > src.Size()) return found;
    for (std::uint64_t i = 0; i < table.count && found.size() < kMaxNoteContainers; ++i) {
      const auto e = ReadBlock(src, table.offset + i * table.entrySize, l.entrySize);
      if (!e) break;
      if (Le<std::uint32_t>(*e, l.type) != wantedType) continue;
      const auto field = [&](std::size_t at) {
        return is64 ? Le<std::uint64_t>(*e, at) : Le<std::uint32_t>(*e, at);
      };
      found.push_back({field(l.offset), field(l.size), field(l.align)});
    }
    return found;
  };
  const Layout sectionLayout = is64 ? Layout{64, 4, 24, 32, 48} : Layout{40, 4, 16, 20, 32};
  const Layout programLayout = is64 ? Layout{56, 0, 8, 32, 48} : Layout{32, 0, 4, 16, 28};

  // The note is found by its owner and type, so a file whose section headers are gone still
  // shows it through the PT_NOTE segments.
  for (const auto& containers : {notesOf(sectionTable, sectionLayout, kShtNote),
                                 notesOf(programTable, programLayout, kPtNote)}) {
    for (const NoteContainer& c : containers) {
      if (c.size > kMaxNoteContainerSize) continue;
      const auto notes = ReadBlock(src, c.offset, c.size);
      if (!notes) continue;
      if (const auto metadata = FindPackageNote(*notes, c.align)) {
        return PackageMetadataVersion(*metadata);
      }
    }
  }
  return std::nullopt;
}

std::optional<FileVersion> ReadVersion(const ByteSource& src) {
  std::uint8_t magic[4] = {};
  if (!src.Read(0, magic, sizeof magic)) return std::nullopt;
  if (magic[0] == 'M' && magic[1] == 'Z') return ReadPeVersion(src);
  if (magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') {
    return ReadElfVersion(src);
  }
  return std::nullopt;
}

bool IsJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::optional<FileVersion> ParseDottedVersion(std::string_view text) {
  FileVersion version{};
  std::size_t part = 0;
  std::size_t digits = 0;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c == '.') {
      if (digits == 0 || part == 3) return std::nullopt;
      version[part++] = static_cast<std::uint16_t>(value);
      digits = 0;
      value = 0;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 0xFFFF) return std::nullopt;
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  version[part] = static_cast<std::uint16_t>(value);
  return version;
}

std::optional<FileVersion> PackageMetadataVersion(std::string_view json) {
  // A small scan rather than a parser: strings are skipped whole (escapes included), nesting is
  // counted, and a "version" string followed by ':' at the top level is the member wanted.
  int depth = 0;
  std::size_t i = 0;
  const auto skipSpace = [&] {
    while (i < json.size() && IsJsonSpace(json[i]))
      ++i;
  };
  // The string starting at the quote at i; i moves past its closing quote.
  const auto readString = [&]() -> std::optional<std::string_view> {
    const std::size_t start = ++i;
    while (i < json.size() && json[i] != '"')
      i += json[i] == '\\' ? 2 : 1;
    if (i >= json.size()) return std::nullopt;
    return json.substr(start, i++ - start);
  };
  while (i < json.size()) {
    const char c = json[i];
    if (c == '"') {
      const auto key = readString();
      if (!key) return std::nullopt;
      skipSpace();
      if (depth != 1 || *key != "version" || i >= json.size() || json[i] != ':') continue;
      ++i;
      skipSpace();
      if (i >= json.size() || json[i] != '"') return std::nullopt;
      const auto value = readString();
      return value ? ParseDottedVersion(*value) : std::nullopt;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    ++i;
  }
  return std::nullopt;
}

std::optional<FileVersion> ReadFileVersion(std::span<const std::uint8_t> bytes) {
  return ReadVersion(SpanSource(bytes));
}

std::optional<FileVersion> ReadFileVersionFrom(const ByteSource& source) {
  return ReadVersion(source);
}

std::optional<FileVersion> ReadFileVersionFile(const std::string& path) {
  // Others may do anything meanwhile: a program that is running, or being replaced, is read too.
  File file(path, {.followLinks = true, .othersMayWrite = true});
  const std::optional<File::Status> status = file.IsOpen() ? file.GetStatus() : std::nullopt;
  if (!status || !status->regular) return std::nullopt;
  return ReadFileVersionFrom(FileSource(file, status->size));
}

std::string FormatFileVersion(const FileVersion& version) {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
         std::to_string(version[2]) + "." + std::to_string(version[3]);
}

std::string GetFileVersionString(const std::string& path) {
  const auto version = ReadFileVersionFile(path);
  return version ? FormatFileVersion(*version) : std::string();
}

}  // namespace platform

#pragma once
// The file version of a program, as four 16-bit numbers ("1.4.0.12").
//
// Two kinds of program carry one:
// - PE files (Windows executables): the fixed file info (VS_FIXEDFILEINFO) of the version
//   resource, dwFileVersionMS/LS.
// - ELF files (native programs): the packaging-metadata note (owner "FDO", type 0xcafe1a7e,
//   section .note.package), a JSON text whose "version" member holds up to four dotted numbers.
//   The linker writes it: -Xlinker --package-metadata='{"version":"1.4.0.12"}'.
//
// The file is outside input: every offset, size and count is checked against the bytes, and a
// malformed file simply has no version.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

using FileVersion = std::array<std::uint16_t, 4>;

// Random access to a program's bytes, so that one parser reads a buffer and a file alike.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Copies exactly n bytes at offset to out; false when they are not all there.
  virtual bool Read(std::uint64_t offset, void* out, std::size_t n) const = 0;
};

// The version of a PE or ELF image held in memory; nullopt for any other or a malformed file.
[[nodiscard]] std::optional<FileVersion> ReadFileVersion(std::span<const std::uint8_t> bytes);

// The same for the bytes that `source` reads; only the bytes the headers point to are read.
[[nodiscard]] std::optional<FileVersion> ReadFileVersionFrom(const ByteSource& source);

// The same for a file on disk, read where the headers point, so the file's size does not matter;
// anything but a regular file has no version.
[[nodiscard]] std::optional<FileVersion> ReadFileVersionFile(const std::string& path);

// "a.b.c.d".
std::string FormatFileVersion(const FileVersion& version);

// The formatted version of a file, "" when it has none.
[[nodiscard]] std::string GetFileVersionString(const std::string& path);

// Up to four dot-separated decimal numbers, each 0..65535; missing ones are 0 ("2.5" is 2.5.0.0).
// Anything else (other characters, empty numbers, a fifth number) is nullopt.
[[nodiscard]] std::optional<FileVersion> ParseDottedVersion(std::string_view text);

// The version in a packaging-metadata JSON text: the string value of the top-level "version"
// member, read with ParseDottedVersion.
[[nodiscard]] std::optional<FileVersion> PackageMetadataVersion(std::string_view json);

}  // namespace platform

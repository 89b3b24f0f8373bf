// platform::File on real files in a sandbox folder: what an open refuses, and what reads, writes
// and truncation do at offsets. The same file runs on Linux and, under Wine, on Windows.

#include "platform/File.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Sandbox.h"

namespace {

namespace fs = std::filesystem;
using platform::File;
using testsupport::ReadFile;
using testsupport::Sandbox;
using testsupport::WriteFile;
using Failure = File::Failure;
using Bytes = std::vector<std::uint8_t>;

#ifdef _WIN32
constexpr bool kWindows = true;
constexpr const char* kDevice = "NUL";
#else
constexpr bool kWindows = false;
constexpr const char* kDevice = "/dev/zero";
#endif

Bytes BytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

// A symbolic link at `link` to `target`; false where this system makes none for this user
// (Windows without developer mode; Wine 8 answers success and makes nothing).
bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  std::error_code error;
  fs::create_symlink(target, link, error);
  return !error && fs::is_symlink(link);
}

TEST(File, OpensOnlyWhatItsOptionsAllow) {
  Sandbox box;
  const std::string kept = "kept content";
  struct Row {
    const char* what;
    std::string path;
    File::Options options;
    std::optional<Failure> refused;  // nullopt: it opens
    bool regular = false;
    bool device = false;
  };
  const std::vector<Row> rows = {
      {"an existing file, read", box.File("file"), {}, std::nullopt, true},
      {"an existing file, written", box.File("file"), {.write = true}, std::nullopt, true},
      {"a missing file", box.File("missing"), {}, Failure::Other},
      {"a missing file, created",
       box.File("made"),
       {.write = true, .create = true},
       std::nullopt,
       true},
      {"an existing file, created: opened as it is",
       box.File("file"),
       {.write = true, .create = true},
       std::nullopt,
       true},
      {"an existing file, created new",
       box.File("file"),
       {.write = true, .createNew = true},
       Failure::Exists},
      {"a missing file, created new",
       box.File("new"),
       {.write = true, .createNew = true},
       std::nullopt,
       true},
      {"a folder, written", box.File("folder"), {.write = true}, Failure::Folder},
      {"a device, read: it opens, but is no regular file", kDevice, {}, std::nullopt, false, true},
      {"a link, not followed", box.File("link"), {}, Failure::SymbolicLink},
      {"a link, written, not followed", box.File("link"), {.write = true}, Failure::SymbolicLink},
      {"a link, created new",
       box.File("link"),
       {.write = true, .createNew = true},
       Failure::Exists},
      {"a link, followed", box.File("link"), {.followLinks = true}, std::nullopt, true},
  };
  WriteFile(box.File("file"), kept);
  fs::create_directory(box.File("folder"));
  const bool links = MakeSymbolicLink(box.File("file"), box.File("link"));
  ASSERT_TRUE(links || kWindows) << "Linux always makes links";

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.path == box.File("link") && !links) continue;  // Windows without links
    File file(row.path, row.options);
    if (row.refused) {
      EXPECT_FALSE(file.IsOpen());
      EXPECT_EQ(file.LastFailure(), *row.refused);
      EXPECT_FALSE(file.Reason().empty());
      continue;
    }
    ASSERT_TRUE(file.IsOpen()) << file.Reason();
    const std::optional<File::Status> status = file.GetStatus();
    ASSERT_TRUE(status) << file.Reason();
    EXPECT_EQ(status->regular, row.regular);
    EXPECT_EQ(status->device, row.device);
  }
  // Nothing was written through the link or over the existing file, and what an open made is
  // there, empty.
  EXPECT_EQ(ReadFile(box.File("file")), kept);
  EXPECT_EQ(fs::file_size(box.File("made")), 0u);
  EXPECT_EQ(fs::file_size(box.File("new")), 0u);
  EXPECT_FALSE(fs::exists(box.File("missing")));
}

// A new file is its owner's alone from its creation on; Windows has no permission bits.
TEST(File, NewFileIsOwnersAloneAndPermissionsChange) {
  Sandbox box;
  File file(box.File("new"), {.write = true, .createNew = true});
  ASSERT_TRUE(file.IsOpen()) << file.Reason();
  EXPECT_EQ(file.GetStatus()->permissions, kWindows ? 0u : 0600u);
  ASSERT_TRUE(file.SetPermissions(0755)) << file.Reason();
  EXPECT_EQ(file.GetStatus()->permissions, kWindows ? 0u : 0755u);
}

TEST(File, ReadsWritesAndTruncatesAtOffsets) {
  Sandbox box;
  File file(box.File("data"), {.write = true, .createNew = true});
  ASSERT_TRUE(file.IsOpen()) << file.Reason();
  ASSERT_TRUE(file.Write(std::string_view("0123456789")));
  // Positioned writes ignore the file's position: over the middle, and past the end (the gap
  // reads as zeros).
  ASSERT_TRUE(file.WriteAt(BytesOf("ab"), 4));
  ASSERT_TRUE(file.WriteAt(BytesOf("z"), 12));
  EXPECT_EQ(file.GetStatus()->size, 13u);

  const struct {
    std::uint64_t offset;
    std::size_t size;
    std::optional<std::string> expected;  // nullopt: the file ends first
  } reads[] = {
      {0, 10, "0123ab6789"}, {9, 4, std::string("9\0\0z", 4)}, {12, 1, "z"}, {13, 0, ""},
      {12, 2, std::nullopt}, {100, 1, std::nullopt},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.offset);
    Bytes bytes(read.size);
    const bool got = file.ReadAt(bytes, read.offset);
    ASSERT_EQ(got, read.expected.has_value()) << file.Reason();
    if (got) {
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), *read.expected);
    } else {
      EXPECT_EQ(file.LastFailure(), Failure::EndOfFile);
    }
  }

  // Shorter, then longer again with zeros.
  ASSERT_TRUE(file.Truncate(5)) << file.Reason();
  EXPECT_EQ(file.GetStatus()->size, 5u);
  ASSERT_TRUE(file.Truncate(7)) << file.Reason();
  ASSERT_TRUE(file.Sync()) << file.Reason();
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadFile(box.File("data")), std::string("0123a\0\0", 7));
}

TEST(File, ReadsAStreamToItsEnd) {
  Sandbox box;
  const std::string content(100000, 'q');
  WriteFile(box.File("stream"), content);
  File file(box.File("stream"), {});
  ASSERT_TRUE(file.IsOpen()) << file.Reason();
  std::string read;
  Bytes buffer(4096);
  for (;;) {
    const std::optional<std::size_t> got = file.Read(buffer);
    ASSERT_TRUE(got) << file.Reason();
    if (*got == 0) break;
    read.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  EXPECT_EQ(read, content);
}

// Windows lets others in only as far as the open allows; POSIX has no such locks.
TEST(File, OthersMayOnlyReadUnlessAllowed) {
  Sandbox box;
  WriteFile(box.File("shared"), "x");
  for (const bool othersMayWrite : {false, true}) {
    SCOPED_TRACE(othersMayWrite);
    File holder(box.File("shared"), {.othersMayWrite = othersMayWrite});
    ASSERT_TRUE(holder.IsOpen()) << holder.Reason();
    EXPECT_TRUE(File(box.File("shared"), {}).IsOpen());
    File writer(box.File("shared"), {.write = true});
    const bool refused = kWindows && !othersMayWrite;
    EXPECT_EQ(writer.IsOpen(), !refused);
    if (refused) {
      EXPECT_EQ(writer.LastFailure(), Failure::Denied);
    }
  }
}

// A moved file stays open in its new owner and closes there; assigning over an open file closes
// it, and the file is free again (on Windows a writer may open it).
TEST(File, MovesAndClosesWithItsOwner) {
  Sandbox box;
  WriteFile(box.File("a"), "first");
  WriteFile(box.File("b"), "second");
  File first(box.File("a"), {});
  File moved(std::move(first));
  EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move): what a move leaves
  ASSERT_TRUE(moved.IsOpen());
  Bytes bytes(5);
  ASSERT_TRUE(moved.ReadAt(bytes, 0));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first");

  moved = File(box.File("b"), {});
  ASSERT_TRUE(moved.IsOpen());
  EXPECT_TRUE(File(box.File("a"), {.write = true}).IsOpen());
  EXPECT_FALSE(File().IsOpen());
  // A moved-from file refuses calls rather than reaching another file.
  EXPECT_FALSE(first.GetStatus());  // NOLINT(bugprone-use-after-move)
}

}  // namespace

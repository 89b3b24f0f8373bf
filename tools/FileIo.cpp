/*
 * Reads input files in full or at an offset, and writes each output to a temporary file beside its
 * target. An OutputFile creates that temporary in its constructor, takes its content through Write
 * and its mode through SetMode, and gets the target's name only in Commit or CommitNew, which both
 * sync first. Until one of them sets done_, the destructor deletes the temporary. Failures are
 * thrown as ToolError, with the reason taken from the platform file or from errno.
 */
#include "tools/FileIo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "tools/Commands.h"

namespace publish {
namespace {

using platform::File;

// Reads errno at the time of the call, so it must come straight after the failed system call.
ToolError SystemError(const std::string& what) {
  return ToolError(what + ": " + std::strerror(errno));
}

// Six random letters and digits, as mkstemp picks them.
std::string RandomLetters() {
  constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  std::string letters;
  for (int i = 0; i < 6; ++i)
    letters += kLetters[pick(random)];
  return letters;
}

// ".NAME.xxxxxx" beside `target`, created new and mode 0600, so not even the temporary of a
// private key is readable by others at any moment.
File MakeTemp(const std::string& target, std::string& temp) {
  const std::filesystem::path path(target);
  if (!path.has_filename()) throw ToolError(target + " is not a file name");
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const std::string name = "." + path.filename().string() + ".";
  for (int attempt = 1;; ++attempt) {
    // For "out/key.pem" this gives a name like "out/.key.pem.aB3xY9"; a bare "key.pem" uses the
    // folder ".".
    temp = (folder / (name + RandomLetters())).string();
    File file(temp, {.write = true, .createNew = true});
    if (file.IsOpen()) return file;
    // Only a name that is already taken leads to another try; any other failure, or the hundredth
    // taken name, throws.
    if (file.LastFailure() != File::Failure::Exists || attempt == 100)
      throw ToolError("cannot write " + target + ": " + file.Reason());
  }
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  File file(path, {.followLinks = true});
  if (!file.IsOpen()) throw ToolError("cannot read " + path + ": " + file.Reason());
  std::string content;
  std::array<std::uint8_t, std::size_t{64} * 1024> buffer{};
  for (;;) {
    const std::optional<std::size_t> got = file.Read(buffer);
    if (!got) throw ToolError("cannot read " + path + ": " + file.Reason());
    // Zero bytes mean the end of the file, while a failed read gives no value at all.
    if (*got == 0) return content;
    content.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
}

void ReadAt(File& file, const std::string& path, void* out, std::size_t size,
            std::uint64_t offset) {
  if (file.ReadAt({static_cast<std::uint8_t*>(out), size}, offset)) return;
  if (file.LastFailure() == File::Failure::EndOfFile)
    throw ToolError("cannot read " + path + ": it became shorter while read");
  throw ToolError("cannot read " + path + ": " + file.Reason());
}

mode_t DefaultFileMode() {
  // The mask can be read only by setting it, so it is set to 0 and put back at once. A mask of 022
  // gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// temp_ is declared before file_, so it is already constructed when MakeTemp fills it during the
// initialization of file_.
OutputFile::OutputFile(std::string target)
    : target_(std::move(target)), file_(MakeTemp(target_, temp_)) {}

OutputFile::~OutputFile() {
  file_.Close();
  if (!done_) ::unlink(temp_.c_str());
}

void OutputFile::Write(std::string_view data) {
  if (!file_.Write(data)) throw ToolError("cannot write " + target_ + ": " + file_.Reason());
}

void OutputFile::SetMode(mode_t mode) {
  if (!file_.SetPermissions(mode))
    throw ToolError("cannot set the mode of " + target_ + ": " + file_.Reason());
}

void OutputFile::Sync() {
  if (!file_.Sync()) throw ToolError("cannot write " + target_ + ": " + file_.Reason());
}

void OutputFile::Commit() {
  Sync();
  if (::rename(temp_.c_str(), target_.c_str()) != 0) throw SystemError("cannot write " + target_);
  done_ = true;
}

void OutputFile::CommitNew() {
  Sync();
  // link() never replaces an existing file: the check and the creation are one step.
  if (::link(temp_.c_str(), target_.c_str()) != 0) {
    if (errno == EEXIST) throw ToolError(target_ + " already exists; it is not overwritten");
    throw SystemError("cannot write " + target_);
  }
  ::unlink(temp_.c_str());
  done_ = true;
}

}  // namespace publish

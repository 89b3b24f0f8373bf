// The portable part of the staged update: its file, hashing as it is written, and the
// verification; the folder and the placing are each system's (posix/StagedFilePosix.cpp,
// win32/StagedFileWin32.cpp).

#include "platform/StagedFile.h"

#include <algorithm>
#include <stdexcept>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

StagedFile::StagedFile(const std::string& folder, std::string_view fileName)
    : folder_(MakePrivateFolder(folder)), path_(folder_ + "/" + StagedName(fileName)) {
  // Others may read along while it is written, never write, rename or delete it.
  file_ = File(path_, {.write = true, .createNew = true});
  if (!file_.IsOpen()) {
    const std::string why = file_.Reason();
    RemoveFileAndFolder();
    throw std::runtime_error("cannot create " + path_ + ": " + why);
  }
  buffer_.reserve(kBufferSize);
}

StagedFile::~StagedFile() {
  file_.Close();
  if (!keep_) RemoveFileAndFolder();
}

void StagedFile::Flush() {
  if (!file_.IsOpen()) return;
  const bool written = file_.Write(buffer_);
  buffer_.clear();
  if (!written) throw std::runtime_error("cannot write the update: " + file_.Reason());
}

std::string StagedFile::StagedName(std::string_view fileName) {
  // Only a plain name that every system takes as it is: no separator, no character that Windows
  // refuses or reads as a stream or a wildcard, no control character, not only dots and blanks,
  // and no trailing dot or blank (Windows would drop it).
  const auto refused = [](char c) {
    return static_cast<unsigned char>(c) < 0x20 ||
           std::string_view("/\\:<>\"|?*").find(c) != std::string_view::npos;
  };
  const bool plain = !fileName.empty() && fileName.size() <= 200 &&
                     std::none_of(fileName.begin(), fileName.end(), refused) &&
                     fileName.back() != '.' && fileName.back() != ' ';
  return plain ? std::string(fileName) : std::string("update");
}

void StagedFile::Write(std::span<const char> bytes) {
  // The hashed part is hashed as it passes; the rest (the signature block) only written.
  if (size_ < hashedLength_) {
    const auto hashed =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), hashedLength_ - size_));
    hash_.Update({reinterpret_cast<const std::uint8_t*>(bytes.data()), hashed});
  }
  size_ += bytes.size();
  if (buffer_.size() + bytes.size() > kBufferSize) Flush();
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::array<std::uint8_t, 64> StagedFile::PayloadSha512() {
  if (!hashFinished_) {
    digest_ = hash_.Final();
    hashFinished_ = true;
  }
  return digest_;
}

VerifyResult StagedFile::Verify(std::span<const Ed25519PublicKey> trusted) {
  Flush();
  // Only a file that was written whole, of the length that was hashed, is looked at.
  if (size_ < hashedLength_ || hashedLength_ + kSignatureBlockSize != size_)
    return size_ < kSignatureBlockSize ? VerifyResult::TooShort : VerifyResult::BadSignature;
  const VerifyResult result = VerifyHashedUpdate(file_, size_, PayloadSha512(), trusted);
  // No handle open for writing may remain: the system refuses to run such a file, and
  // nothing is to be written to a verified update any more.
  if (result == VerifyResult::Verified) file_.Close();
  return result;
}

}  // namespace platform

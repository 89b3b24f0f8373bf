#include "platform/StagedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace platform {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr const char* kFileName = "update";

std::string Reason() { return std::strerror(errno); }

}  // namespace

StagedFile::StagedFile(const std::string& folder) {
  std::string pattern = folder + ".orvo-update-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a private folder in " + folder + ": " + Reason());
  folder_ = pattern;
  path_ = folder_ + "/" + kFileName;
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    const std::string why = Reason();
    ::rmdir(folder_.c_str());
    throw std::runtime_error("cannot create " + path_ + ": " + why);
  }
  buffer_.reserve(kBufferSize);
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (keep_) return;
  ::unlink(path_.c_str());
  ::rmdir(folder_.c_str());
}

void StagedFile::Write(std::span<const char> bytes) {
  // The hashed part is hashed as it passes; the rest (the signature block) only written.
  if (size_ < hashedLength_) {
    const auto hashed = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), hashedLength_ - size_));
    hash_.Update({reinterpret_cast<const std::uint8_t*>(bytes.data()), hashed});
  }
  size_ += bytes.size();
  if (buffer_.size() + bytes.size() > kBufferSize) Flush();
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void StagedFile::Flush() {
  if (fd_ < 0) return;
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      buffer_.clear();
      throw std::runtime_error("cannot write the update: " + Reason());
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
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
  const VerifyResult result = VerifyHashedUpdate(fd_, size_, PayloadSha512(), trusted);
  if (result == VerifyResult::Verified) {
    // No descriptor open for writing may remain: the system refuses to run such a file, and
    // nothing is to be written to a verified update any more.
    ::close(fd_);
    fd_ = -1;
  }
  return result;
}

bool StagedFile::PlaceAt(const std::string& destination, std::string& error) {
  // A second name for the same verified file, beside the destination, then a rename over it: an
  // existing file, hard link, symbolic link or pipe there is replaced, never written through.
  const std::string temporary = folder_ + ".placing";
  ::unlink(temporary.c_str());
  if (::link(path_.c_str(), temporary.c_str()) != 0) {
    error = "cannot place the update at " + destination + ": " + Reason();
    return false;
  }
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    error = "cannot place the update at " + destination + ": " + Reason();
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace platform

#include "tools/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "tools/Commands.h"

namespace publish {
namespace {

ToolError SystemError(const std::string& what) {
  return ToolError(what + ": " + std::strerror(errno));
}

// mkstemp creates the file with mode 0600 and O_EXCL, so not even the temporary of a private
// key is readable by others at any moment.
int MakeTemp(const std::string& target, std::string& temp) {
  const std::filesystem::path path(target);
  if (!path.has_filename()) throw ToolError(target + " is not a file name");
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::string name = path.filename().string();
  name.insert(0, 1, '.');
  name.append(".XXXXXX");
  temp = (folder / name).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw SystemError("cannot write " + target);
  return fd;
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw SystemError("cannot read " + path);
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw SystemError("cannot read " + path);
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

void ReadAt(int fd, const std::string& path, void* out, std::size_t size, off_t offset) {
  if (platform::posix::ReadAllAt(fd, out, size, static_cast<std::uint64_t>(offset))) return;
  if (errno == 0) throw ToolError("cannot read " + path + ": it became shorter while read");
  throw SystemError("cannot read " + path);
}

mode_t DefaultFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

OutputFile::OutputFile(std::string target)
    : target_(std::move(target)), fd_(MakeTemp(target_, temp_)) {}

OutputFile::~OutputFile() {
  if (!done_) ::unlink(temp_.c_str());
}

void OutputFile::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd_.get(), data.data(), data.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw SystemError("cannot write " + target_);
    data.remove_prefix(static_cast<std::size_t>(put));
  }
}

void OutputFile::SetMode(mode_t mode) {
  if (::fchmod(fd_.get(), mode) != 0) throw SystemError("cannot set the mode of " + target_);
}

void OutputFile::Sync() {
  if (::fsync(fd_.get()) != 0) throw SystemError("cannot write " + target_);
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

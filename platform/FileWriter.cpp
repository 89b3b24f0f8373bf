// The file writer: a platform::File behind a buffer.

#include "platform/FileWriter.h"

#include <utility>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

FileWriter::FileWriter(std::string path)
    : path_(std::move(path)), file_(path_, {.write = true, .create = true}) {
  if (!file_.IsOpen()) throw std::system_error(file_.Error(), "cannot create " + path_);
  // An emptied file keeps its mode: a download must never inherit the execute bit of the update
  // it replaces. Only a regular file's mode and length are ours to set: a device such as
  // /dev/null or NUL takes the bytes as it is.
  const std::optional<File::Status> status = file_.GetStatus();
  if (!status) throw std::system_error(file_.Error(), "cannot create " + path_);
  if (status->regular) {
    if (!file_.SetPermissions(0644))
      throw std::system_error(file_.Error(), "cannot set the mode of " + path_);
    if (!file_.Truncate(0)) throw std::system_error(file_.Error(), "cannot create " + path_);
  }
  buffer_.reserve(kBufferSize);
}

FileWriter::~FileWriter() {
  try {
    Flush();
  } catch (...) {  // a destructor cannot report; the failure is the caller's to ask for by Flush()
  }
}

void FileWriter::Write(std::span<const char> bytes) {
  if (buffer_.size() + bytes.size() > kBufferSize) Flush();
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void FileWriter::Flush() {
  if (buffer_.empty()) return;
  const bool written = file_.Write(buffer_);
  buffer_.clear();
  if (!written) throw std::system_error(file_.Error(), "cannot write " + path_);
}

}  // namespace platform

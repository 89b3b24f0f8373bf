// The portable part of the file writer: its buffer. The file is each system's
// (posix/FileWriterPosix.cpp, win32/FileWriterWin32.cpp).

#include "platform/FileWriter.h"

#include <utility>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

FileWriter::FileWriter(std::string path) : path_(std::move(path)) {
  Open();
  buffer_.reserve(kBufferSize);
}

FileWriter::~FileWriter() {
  try {
    Flush();
  } catch (...) {  // a destructor cannot report; the failure is the caller's to ask for by Flush()
  }
  Close();
}

void FileWriter::Write(std::span<const char> bytes) {
  if (buffer_.size() + bytes.size() > kBufferSize) Flush();
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void FileWriter::Flush() {
  if (buffer_.empty()) return;
  const std::error_code error = WriteAll(buffer_);
  buffer_.clear();
  if (error) throw std::system_error(error, "cannot write " + path_);
}

}  // namespace platform

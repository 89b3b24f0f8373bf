#pragma once
// SHA-512 taken on a worker thread while the caller goes on: a download hashes its bytes as they
// arrive without the hash slowing the reads (SHA-512 runs at about the speed of a loopback
// download, so in line it would nearly double the time). Memory stays flat: at most a few
// blocks wait, and a caller that outruns the hash waits for it. No handler or event ever runs on
// the worker; it only hashes.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace platform {

class BackgroundSha512 {
 public:
  BackgroundSha512();
  // Waits for the worker; a digest not asked for is dropped.
  ~BackgroundSha512();
  BackgroundSha512(const BackgroundSha512&) = delete;
  BackgroundSha512& operator=(const BackgroundSha512&) = delete;

  void Update(std::span<const std::uint8_t> bytes);
  // The digest of everything given, once the worker has hashed it all. Call once; rethrows
  // what the hash threw.
  [[nodiscard]] std::array<std::uint8_t, 64> Final();

 private:
  void Hand(std::vector<std::uint8_t> block);
  void Work();

  static constexpr std::size_t kBlockSize = std::size_t{256} * 1024;
  static constexpr std::size_t kMaxWaiting = 8;  // 2 MiB at most between caller and worker

  std::vector<std::uint8_t> block_;  // being filled by the caller
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> waiting_;
  // Blocks that the worker has hashed, for the caller to fill again: a download takes the same
  // few blocks over and over instead of new memory (whose pages the system would clear and map
  // anew, block after block).
  std::vector<std::vector<std::uint8_t>> spare_;
  bool finished_ = false;  // no more blocks will come
  bool failed_ = false;    // the worker stopped on an error
  std::array<std::uint8_t, 64> digest_{};
  std::exception_ptr error_;
  std::thread worker_;
};

}  // namespace platform

#include "platform/BackgroundSha512.h"

#include <algorithm>

#include "platform/Signature.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

BackgroundSha512::BackgroundSha512() : worker_([this] { Work(); }) {
  block_.reserve(kBlockSize);
}

BackgroundSha512::~BackgroundSha512() {
  {
    const std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void BackgroundSha512::Update(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t room = kBlockSize - block_.size();
    const std::size_t taken = std::min(room, bytes.size());
    block_.insert(block_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    bytes = bytes.subspan(taken);
    if (block_.size() == kBlockSize) Hand(std::move(block_));
  }
}

std::array<std::uint8_t, 64> BackgroundSha512::Final() {
  if (!block_.empty()) Hand(std::move(block_));
  {
    const std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
  worker_.join();
  if (error_) std::rethrow_exception(error_);
  return digest_;
}

void BackgroundSha512::Hand(std::vector<std::uint8_t> block) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return waiting_.size() < kMaxWaiting || failed_; });
  if (failed_) return;  // Final reports the hash's error
  waiting_.push_back(std::move(block));
  // The next block to fill: one that the worker has done with, or new memory.
  block_ = {};
  if (!spare_.empty()) {
    block_ = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
  block_.clear();
  block_.reserve(kBlockSize);
}

void BackgroundSha512::Work() {
  try {
    Sha512Stream hash;
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !waiting_.empty() || finished_; });
      if (waiting_.empty()) break;  // finished, and everything hashed
      std::vector<std::uint8_t> block = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      changed_.notify_all();  // room for the caller
      hash.Update(block);
      lock.lock();
      if (spare_.size() < kMaxWaiting) spare_.push_back(std::move(block));
    }
    digest_ = hash.Final();
  } catch (...) {
    error_ = std::current_exception();
    // The caller must never wait on a worker that has stopped taking blocks.
    {
      const std::lock_guard lock(mutex_);
      failed_ = true;
      waiting_.clear();
    }
    changed_.notify_all();
  }
}

}  // namespace platform

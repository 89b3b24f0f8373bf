#pragma once
// What the launcher remembers from one start to the next, in a small file of its own in its
// folder (kStateFile, beside the updates it is about: each installation keeps its own): this
// installation's lasting random draw for phased rollouts, and the releases that did not install, so
// that a failed release waits before it runs again while a different signed release is tried at
// once. A missing, unreadable or damaged file only means "no history"; the file is always written
// whole (beside it, then renamed over).
//
// The file is text, one record a line:
//   OrvoLauncherState/1
//   draw 0.4183...                      the installation's draw, 0 <= draw < 1
//   failed <sha512 hex> <unix time> <n> a release (by its signed SHA-512) that failed n times,
//                                       the last time at <unix time>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "webupdate/UpdateFileRules.h"  // kStateFile

namespace launcher {

class UpdateHistory {
 public:
  // The history read from `text` (a state file's content); what cannot be read is left out.
  static UpdateHistory Parse(const std::string& text);
  std::string Serialize() const;

  // The installation's draw; nullopt until one was made.
  std::optional<double> Draw() const { return draw_; }
  void SetDraw(double draw) { draw_ = draw; }

  // When the release with this signed SHA-512 may run again: nullopt when it may run now. A
  // release waits an hour after its first failure, twice as long after each further one, seven
  // days at most.
  std::optional<std::chrono::sys_seconds> WaitsUntil(const std::string& sha512,
                                                     std::chrono::sys_seconds now) const;
  void RecordFailure(const std::string& sha512, std::chrono::sys_seconds now);
  // A release that installed is forgotten.
  void Forget(const std::string& sha512);

  static constexpr std::chrono::hours kFirstWait{1};
  static constexpr std::chrono::hours kLongestWait{24 * 7};
  // The failed releases remembered; the oldest goes first.
  static constexpr std::size_t kRemembered = 16;

 private:
  struct Failure {
    std::string sha512;
    std::int64_t lastFailure = 0;  // seconds since 1970
    int failures = 0;
  };
  std::optional<double> draw_;
  std::vector<Failure> failures_;
};

}  // namespace launcher

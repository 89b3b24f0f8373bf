#pragma once
// A fresh folder for one test, removed with everything in it when the test ends.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace testsupport {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The folder as text, ending with "/". Paths have "/" between their folders on every system, as
  // the platform hands them out (Windows takes "/" and "\" alike).
  std::string Dir() const { return path_.generic_string() + "/"; }
  std::string File(std::string_view name) const { return (path_ / name).generic_string(); }

  void Write(std::string_view name, std::string_view content) const;
  std::string Read(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view content);

// Serves the message loop until `done` holds or `timeout` passes; returns whether it holds.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace testsupport

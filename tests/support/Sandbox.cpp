#include "tests/support/Sandbox.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/Application.h"

namespace testsupport {

Sandbox::Sandbox() {
  // A random name that nobody has taken: creating the folder fails when it exists, so a name
  // another process chose (or planted) is never shared. Private to its owner, as mkdtemp has it.
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> letter(0, sizeof(kLetters) - 2);
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "orvo-test-";
    for (int i = 0; i < 6; ++i)
      name += kLetters[letter(random)];
    std::error_code error;
    if (std::filesystem::create_directory(temp / name, error)) {
      path_ = temp / name;
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace);
      return;
    }
  }
  throw std::runtime_error("cannot make a test folder in " + temp.string());
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void Sandbox::Write(std::string_view name, std::string_view content) const {
  WriteFile(File(name), content);
}

std::string Sandbox::Read(std::string_view name) const {
  return ReadFile(File(name));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Serve what is pending (a child's end, a timer), then look again shortly.
    platform::Application().ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testsupport

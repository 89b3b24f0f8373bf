#include "platform/ToolkitLoader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

bool DisplayAvailable() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  const char* headless = std::getenv("ORVO_HEADLESS");
  if (headless != nullptr && std::strcmp(headless, "1") == 0) return false;
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

std::unique_ptr<TToolkit> LoadWindowedToolkit(const std::string& folder) {
  if (!DisplayAvailable()) return nullptr;

  // By its absolute path only: the module is part of the program, never looked up elsewhere.
  const std::string path = folder + kToolkitModule;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::cerr << "no windows: " << dlerror() << std::endl;
    return nullptr;
  }
  // The module stays loaded for the life of the process: its objects may live that long.
  using Create = TToolkit* (*)();
  const auto create = reinterpret_cast<Create>(dlsym(module, "OrvoCreateToolkit"));
  if (create == nullptr) {
    std::cerr << "no windows: " << path << " has no toolkit" << std::endl;
    return nullptr;
  }
  return std::unique_ptr<TToolkit>(create());
}

}  // namespace platform

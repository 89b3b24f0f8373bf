#include "platform/Process.h"

#include <glib.h>
#include <spawn.h>

extern char** environ;

namespace platform {

std::vector<std::string> SplitParameters(std::string_view parameters) {
  std::vector<std::string> args;
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  for (const char c : parameters) {
    if (c == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArgument) args.push_back(std::move(current));
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) args.push_back(std::move(current));
  return args;
}

std::optional<pid_t> StartProcess(const std::string& path, const std::vector<std::string>& args,
                                  const std::string& workingFolder,
                                  std::function<void(int status)> onExit) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());

  // glibc's posix_spawn reports a failed exec (missing file, no execute bit) as its result.
  pid_t pid = 0;
  const int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::nullopt;

  // The loop collects the exit status, so an ended program leaves no zombie behind.
  using ExitHandler = std::function<void(int)>;
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid child, gint status, gpointer handler) {
        g_spawn_close_pid(child);
        if (auto& notify = *static_cast<ExitHandler*>(handler)) notify(status);
      },
      new ExitHandler(std::move(onExit)), [](gpointer handler) { delete static_cast<ExitHandler*>(handler); });
  return pid;
}

}  // namespace platform

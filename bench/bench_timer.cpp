// bench-timer: runs one program and prints what it cost, on one line of key=value pairs:
//
//   wall_ms=        from just before the program is spawned until it has ended
//   cpu_ms=         its user + system time (with that of the children it waited for)
//   maxrss_kb=      its peak resident memory (or a waited-for child's, if larger)
//   exit=           its exit status (-1 when a signal ended it)
//   NAME_ms=        with --stamp NAME=FILE: from the spawn until the CLOCK_MONOTONIC time
//                   written into FILE, i.e. until a program it started (the installer, the
//                   main program) began
//   window_cpu_pct= with --after: its CPU use over a window, in percent of one core
//
// bench-timer [--stamp NAME=FILE]... [--after FILE [--delay MS] [--window MS] [--kill]]
//             [--stdout FILE] [--timeout S] -- PROGRAM ARGS...
//
// --after waits until FILE exists (made by the program or one of its helpers), then --delay
// MS more, then reads utime + stime from /proc/PID/stat at both ends of --window MS; --kill
// then ends the program with SIGTERM. --timeout (default 120 s) ends the program with SIGKILL,
// so that no run can hang the benchmark.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace {

volatile pid_t child = 0;

double NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void SleepMs(double ms) {
  const auto ns = static_cast<long long>(ms * 1e6);
  timespec pause{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// The run's time limit is up: the program is ended, and the wait below returns.
void OnAlarm(int) {
  if (child > 0) kill(child, SIGKILL);
}

bool ChildEnded() {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child;
}

// utime + stime of a running process, in clock ticks; -1 once it is gone.
long long CpuTicks(pid_t pid) {
  char path[64];
  char text[1024];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  // The command name may hold blanks and parentheses: fields are counted after the last ')'.
  const char* p = std::strrchr(text, ')');
  unsigned long long utime = 0, stime = 0;
  if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                                  &utime, &stime) != 2)
    return -1;
  return static_cast<long long>(utime + stime);
}

// Waits until the file exists; false when the program ended first or the time is up.
bool WaitForFile(const char* path, double limitMs) {
  const double start = NowMs();
  struct stat info {};
  while (stat(path, &info) != 0) {
    if (ChildEnded() || NowMs() - start > limitMs) return false;
    SleepMs(2);
  }
  return true;
}

// Reads "SECONDS.NANOSECONDS" as milliseconds, waiting up to limitMs for it to be written: the
// main program may still be starting when the launcher has ended.
bool ReadStamp(const char* path, double limitMs, double& ms) {
  const double start = NowMs();
  for (;;) {
    if (FILE* file = std::fopen(path, "r")) {
      long long seconds = 0, nanoseconds = 0;
      const int fields = std::fscanf(file, "%lld.%lld", &seconds, &nanoseconds);
      std::fclose(file);
      if (fields == 2) {
        ms = static_cast<double>(seconds) * 1e3 + static_cast<double>(nanoseconds) / 1e6;
        return true;
      }
    }
    if (NowMs() - start > limitMs) return false;
    SleepMs(2);
  }
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: bench-timer [--stamp NAME=FILE]... [--after FILE [--delay MS] [--window MS] "
               "[--kill]]\n                   [--stdout FILE] [--timeout S] -- PROGRAM ARGS...\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> stamps;  // name, file
  const char* after = nullptr;
  const char* output = nullptr;
  double delayMs = 0, windowMs = 1000;
  bool killAfterWindow = false;
  unsigned timeoutSeconds = 120;
  int i = 1;
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    const std::string_view option = argv[i];
    if (option == "--kill") {
      killAfterWindow = true;
      continue;
    }
    if (i + 1 >= argc) Usage();
    const char* value = argv[++i];
    if (option == "--stamp") {
      const std::string_view stamp = value;
      const auto equals = stamp.find('=');
      if (equals == std::string_view::npos) Usage();
      stamps.emplace_back(stamp.substr(0, equals), stamp.substr(equals + 1));
    } else if (option == "--after") {
      after = value;
    } else if (option == "--delay") {
      delayMs = std::atof(value);
    } else if (option == "--window") {
      windowMs = std::atof(value);
    } else if (option == "--stdout") {
      output = value;
    } else if (option == "--timeout") {
      timeoutSeconds = static_cast<unsigned>(std::atoi(value));
    } else {
      Usage();
    }
  }
  if (i + 1 >= argc) Usage();
  char** command = argv + i + 1;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr)
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  struct sigaction onAlarm {};
  onAlarm.sa_handler = OnAlarm;
  sigaction(SIGALRM, &onAlarm, nullptr);

  pid_t pid = 0;
  const double start = NowMs();
  const int error = posix_spawnp(&pid, command[0], &actions, nullptr, command, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "bench-timer: cannot start %s: %s\n", command[0], std::strerror(error));
    return 1;
  }
  child = pid;
  alarm(timeoutSeconds);

  double windowPct = -1;
  if (after != nullptr && WaitForFile(after, timeoutSeconds * 1e3)) {
    SleepMs(delayMs);
    const long long ticks0 = CpuTicks(pid);
    const double t0 = NowMs();
    SleepMs(windowMs);
    const long long ticks1 = CpuTicks(pid);
    const double t1 = NowMs();
    if (ticks0 >= 0 && ticks1 >= 0)
      windowPct = static_cast<double>(ticks1 - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK)) *
                  1e3 / (t1 - t0) * 100;
    if (killAfterWindow) kill(pid, SIGTERM);
  }

  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const double end = NowMs();
  alarm(0);
  child = 0;

  const double cpuMs = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  std::printf("wall_ms=%.2f cpu_ms=%.1f maxrss_kb=%ld exit=%d", end - start, cpuMs, usage.ru_maxrss,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  for (const auto& [name, file] : stamps) {
    double stampMs = 0;
    if (ReadStamp(file.c_str(), 10e3, stampMs))
      std::printf(" %s_ms=%.2f", name.c_str(), stampMs - start);
  }
  if (windowPct >= 0) std::printf(" window_cpu_pct=%.3f", windowPct);
  std::printf("\n");
  return 0;
}

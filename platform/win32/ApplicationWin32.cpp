// The message loop on Windows: the thread's message queue (window messages, timers) and the
// handles of the started programs, waited for together by MsgWaitForMultipleObjectsEx, so that a
// wait costs no CPU whatever it waits for. Everything runs on the thread that serves the loop.

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Application.h"
#include "platform/win32/ProcessWin32.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

// A wait takes at most this many handles besides the message queue.
constexpr std::size_t kMaxWaitedPrograms = MAXIMUM_WAIT_OBJECTS - 1;
// With more programs running than one wait takes (or a handle that cannot be waited on), the
// programs are looked at this often.
constexpr DWORD kOverflowCheckMilliseconds = 100;
// Messages served in one go: a handler that posts itself a new message each time must not hold
// the caller (or the programs' ends) back forever.
constexpr int kMessagesPerServe = 64;

// The ends of programs that had ended before someone asked, waiting for the loop to report them.
std::vector<std::pair<std::function<void(int)>, int>>& LateNews() {
  static std::vector<std::pair<std::function<void(int)>, int>> news;
  return news;
}

// Collects the programs that have ended, then calls their handlers.
void CollectEndedPrograms() {
  auto& running = win32::UncollectedProcesses();
  std::vector<std::shared_ptr<TProcess::State>> ended;
  for (auto it = running.begin(); it != running.end();) {
    TProcess::State& state = **it;
    if (WaitForSingleObject(state.process.Get(), 0) != WAIT_OBJECT_0) {
      ++it;
      continue;
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(state.process.Get(), &exitCode);
    // An NTSTATUS such as 0xC0000005 (a crash) comes out negative, as the system's own tools
    // show it.
    state.exitCode = static_cast<int>(exitCode);
    state.process.Reset();
    ended.push_back(std::move(*it));
    it = running.erase(it);
  }
  // Only now, with the list in order: a handler may start programs or serve messages itself.
  for (const auto& state : ended) {
    // Taken out first: each is called once, and what it holds goes with it. A handler that asks
    // for this program's end once more hears of it as news (WhenProcessEnds).
    const auto handlers = std::move(state->onEnd);
    state->onEnd.clear();
    for (const auto& handler : handlers)
      if (handler) handler(*state->exitCode);
  }
}

void DeliverLateNews() {
  // Taken out first: a handler may add more, which the next serving delivers.
  const auto news = std::move(LateNews());
  LateNews().clear();
  for (const auto& [handler, exitCode] : news)
    if (handler) handler(exitCode);
}

// A request to end from outside (a console's Ctrl+C, Ctrl+Break or close), posted to the loop's
// thread by the handler that the system runs on a thread of its own.
constexpr UINT kAskedToEnd = WM_APP + 0x4f;
DWORD loopThread = 0;
std::function<void()>& EndRequestHandler() {
  static std::function<void()> handler;
  return handler;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  return PostThreadMessageW(loopThread, kAskedToEnd, 0, 0);
}

// Serves what is ready now; true when a quit request (WM_QUIT) came among the messages.
bool ServeReady() {
  CollectEndedPrograms();
  DeliverLateNews();
  MSG message;
  for (int served = 0;
       served < kMessagesPerServe && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++served) {
    if (message.message == WM_QUIT) return true;
    if (message.message == kAskedToEnd && message.hwnd == nullptr) {
      if (EndRequestHandler()) EndRequestHandler()();
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return false;
}

}  // namespace

void TApplication::ProcessMessages() {
  if (ServeReady()) terminated_ = true;
}

void TApplication::HandleMessage() {
  if (LateNews().empty()) {
    const auto& running = win32::UncollectedProcesses();
    std::array<HANDLE, kMaxWaitedPrograms> handles{};
    const std::size_t count = std::min(running.size(), kMaxWaitedPrograms);
    for (std::size_t i = 0; i < count; ++i)
      handles[i] = running[i]->process.Get();
    const DWORD timeout = running.size() > count ? kOverflowCheckMilliseconds : INFINITE;
    // MWMO_INPUTAVAILABLE: messages already in the queue (ones a PeekMessage saw but left, say)
    // end the wait too, not only new ones.
    // A handle that cannot be waited on fails the wait at once: the programs are then looked at
    // now and then, never in a spin.
    if (MsgWaitForMultipleObjectsEx(static_cast<DWORD>(count), handles.data(), timeout, QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE) == WAIT_FAILED)
      MsgWaitForMultipleObjectsEx(0, nullptr, kOverflowCheckMilliseconds, QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
  }
  if (ServeReady()) terminated_ = true;
}

void TApplication::WakeUp() {
  // A thread has a message queue only once it has made a message call; this one makes it.
  MSG message;
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
}

void TApplication::WhenAskedToEnd(std::function<void()> onRequest) {
  EndRequestHandler() = std::move(onRequest);
  if (loopThread != 0) return;
  loopThread = GetCurrentThreadId();
  MSG message;  // the thread's queue exists before the first post
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void TApplication::WhenProcessEnds(const TProcess& process,
                                   std::function<void(int exitCode)> onEnd) {
  TProcess::State& state = *process.state_;
  if (!state.exitCode) {
    // The loop calls it when it collects the program.
    state.onEnd.push_back(std::move(onEnd));
    return;
  }
  // It has ended already: the news still comes from the loop, never as a call from here. The
  // next wait does not block while news is waiting.
  LateNews().emplace_back(std::move(onEnd), *state.exitCode);
}

}  // namespace platform

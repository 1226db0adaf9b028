#include "framework/termination.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "framework/log.hpp"
#include "framework/signal_stack.hpp"

namespace fw {
namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_received{0};

// Only async-signal-safe calls here.
void handle_signal(int signo) {
  if (g_received.fetch_add(1) > 0) ::_exit(128 + signo);
  unsigned char b = static_cast<unsigned char>(signo);
  int saved = errno;
  (void)!::write(g_pipe[1], &b, 1);
  errno = saved;
}

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
std::atomic<bool> g_crashed{false};

// Only async-signal-safe calls here. The records held for batching are the ones that tell
// what happened just before the crash: they are written, then the signal takes its
// course with its default action (a core dump, the exit status of the signal).
void handle_crash(int signo) {
  if (!g_crashed.exchange(true)) klog::write_held_records_after_crash();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signo, &dfl, nullptr);
  // A signal sent by kill() or raise() is sent again; it is delivered as the handler
  // returns. A fault (a bad access, an illegal instruction) happens again at once when the
  // instruction is retried, this time with the default action.
  ::raise(signo);
}

}  // namespace

void ignore_broken_pipes() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

void on_crash_signal_write_logs() {
  // The main thread, which installs the handlers, gets its stack for them here; every
  // other thread gets one as it starts.
  use_signal_stack();
  struct sigaction sa {};
  sa.sa_handler = &handle_crash;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK;
  for (int s : kCrashSignals) ::sigaction(s, &sa, nullptr);
}

const char* termination_signal_name(int signo) {
  switch (signo) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
  }
}

void on_termination_signal(std::function<void(int signo)> on_first) {
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
  thread_with_signal_stack([fd = g_pipe[0], on_first = std::move(on_first)] {
    unsigned char b = 0;
    for (;;) {
      auto n = ::read(fd, &b, 1);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    on_first(static_cast<int>(b));
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = &handle_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
}

}  // namespace fw

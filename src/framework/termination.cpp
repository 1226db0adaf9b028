#include "framework/termination.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "framework/log.hpp"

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

// One thread's stack for signal handlers, with a page below it that faults, so that a
// handler that ran out of it stops there rather than write over other memory.
class SignalStack {
 public:
  SignalStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    long least = ::sysconf(_SC_SIGSTKSZ);
    size_ = std::max<std::size_t>(kBytes, least > 0 ? static_cast<std::size_t>(least) : 0);
    size_ = (size_ + page_ - 1) / page_ * page_;
    void* p = ::mmap(nullptr, page_ + size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return;
    ::mprotect(p, page_, PROT_NONE);
    stack_t ss{};
    ss.ss_sp = static_cast<char*>(p) + page_;
    ss.ss_size = size_;
    if (::sigaltstack(&ss, nullptr) != 0) {
      ::munmap(p, page_ + size_);
      return;
    }
    base_ = p;
  }
  ~SignalStack() {
    if (!base_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(base_, page_ + size_);
  }
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

 private:
  // The crash handler writes held records with write(2): a little stack is plenty.
  static constexpr std::size_t kBytes = 64 * 1024;
  void* base_ = nullptr;
  std::size_t page_ = 0;
  std::size_t size_ = 0;
};

}  // namespace

void use_signal_stack() { thread_local SignalStack stack; }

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
  std::thread([fd = g_pipe[0], on_first = std::move(on_first)] {
    use_signal_stack();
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

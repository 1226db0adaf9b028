#include "framework/termination.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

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

}  // namespace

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

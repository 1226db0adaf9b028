#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl+C in a terminal): the first one is
// handed to the application as a request to close, so that everything it started is ended
// as on a window close; a second one ends the process at once.
#include <functional>

namespace fw {

// Installs the handlers. `on_first` runs on a thread of its own, once, with the signal's
// number; a later signal ends the process with status 128 + its number. Call once.
void on_termination_signal(std::function<void(int signo)> on_first);

// "SIGTERM", "SIGINT", "SIGHUP" or "signal <n>".
const char* termination_signal_name(int signo);

// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT: the log records held for batching are
// written first, then the signal has its default effect. Call once, from the main thread.
void on_crash_signal_write_logs();

// Ignores SIGPIPE for the whole process: a write to a peer or a console that has gone
// fails with EPIPE, and every writer handles that itself. Call at start, before any
// thread.
void ignore_broken_pipes();

}  // namespace fw

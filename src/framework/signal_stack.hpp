#pragma once
// The alternate stack that signal handlers run on, one per thread.
#include <thread>
#include <utility>

namespace fw {

// Gives the calling thread a stack of its own for signal handlers (kept until the thread
// ends; a thread that has one already keeps it). A stack overflow is a SIGSEGV with no
// stack left to run the crash handler on, and such a stack is per thread: every thread
// the agent starts calls this first.
void use_signal_stack();

// A thread that takes its signal stack before it runs `body`.
template <class F>
std::thread thread_with_signal_stack(F body) {
  return std::thread([body = std::move(body)]() mutable {
    use_signal_stack();
    body();
  });
}

}  // namespace fw

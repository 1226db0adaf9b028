#pragma once
// The alternate stack that signal handlers run on, one per thread.

namespace fw {

// Gives the calling thread a stack of its own for signal handlers (kept until the thread
// ends; a thread that has one already keeps it). A stack overflow is a SIGSEGV with no
// stack left to run the crash handler on, and such a stack is per thread: every thread
// the agent starts calls this first.
void use_signal_stack();

}  // namespace fw

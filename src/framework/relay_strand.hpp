#pragma once
// The relay thread of the run time (see runtime.hpp for the shared pool).
#include "framework/runtime.hpp"

namespace fw {

// A new strand on the relay thread: a single thread of its own, on which a completion and
// the work it starts run one after the other without waking another thread. For traffic
// whose cost is the hand-overs between threads (a frame read on one socket and written on
// another); work there must be short and never block. Stopped with the pool.
Executor make_relay_strand();

}  // namespace fw

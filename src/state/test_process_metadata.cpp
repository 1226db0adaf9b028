/*
 * Keeps one replaceable clock behind a mutex and stamps a test browser's record with its instants:
 * creation and first activity at construction, then later activity, close request and completion
 * when asked.
 */
#include "state/test_process_metadata.hpp"

#include <mutex>

namespace browser::zombie_monitor {
namespace {
std::mutex g_clock_mu;
std::shared_ptr<MonotonicClock> g_clock = std::make_shared<MonotonicClock>();
}  // namespace

const MonotonicClock& clock() {
  std::lock_guard lk(g_clock_mu);
  return *g_clock;
}

void set_clock(std::shared_ptr<MonotonicClock> c) {
  std::lock_guard lk(g_clock_mu);
  g_clock = c ? std::move(c) : std::make_shared<MonotonicClock>();
}

TestProcessMetadata::TestProcessMetadata(std::uint32_t pid_, std::string dir)
    : pid(pid_), user_data_dir(std::move(dir)), created_at(clock().now()), last_activity(created_at) {}

fw::awaitable<void> TestProcessMetadata::update_activity() {
  // The time is read before waiting for the lock, so the stamp is the call's time, not the time
  // the lock was taken.
  auto now = clock().now();
  auto g = co_await last_activity.write();
  if (now > *g) *g = now;  // last activity only moves forward
}

fw::awaitable<void> TestProcessMetadata::mark_close_requested() {
  auto now = clock().now();
  auto g = co_await close_requested_at.write();
  *g = now;
}

fw::awaitable<void> TestProcessMetadata::mark_completed() {
  auto now = clock().now();
  auto g = co_await completed_at.write();
  *g = now;
}

}  // namespace browser::zombie_monitor

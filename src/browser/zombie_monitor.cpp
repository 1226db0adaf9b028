#include "browser/zombie_monitor.hpp"

#include <mutex>

#include "framework/log.hpp"
#include "state.hpp"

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

namespace browser::zombie_monitor {

fw::awaitable<void> start_zombie_monitor(fw::AppHandle app, std::shared_ptr<state::AppState> st) {
  fw::Interval ticks(std::chrono::seconds(30));
  for (;;) {
    co_await ticks.tick();
  }
}

}  // namespace browser::zombie_monitor

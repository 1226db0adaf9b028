#pragma once
// The zombie monitor: a record per test browser and a periodic check that ends browsers
// whose tests were abandoned.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "result.hpp"

namespace state {
class AppState;
}

namespace browser::zombie_monitor {

using Instant = fw::Clock::time_point;

// The clock the monitor reads; tests replace it to step time.
struct MonotonicClock {
  virtual ~MonotonicClock() = default;
  virtual Instant now() const { return fw::Clock::now(); }
};
const MonotonicClock& clock();
void set_clock(std::shared_ptr<MonotonicClock> clock);  // null restores the real clock

struct TestProcessMetadata {
  std::uint32_t pid = 0;
  std::string user_data_dir;
  Instant created_at;
  fw::RwLock<Instant> last_activity;
  fw::RwLock<std::optional<Instant>> close_requested_at;
  fw::RwLock<std::optional<Instant>> completed_at;

  TestProcessMetadata(std::uint32_t pid, std::string user_data_dir);

  fw::awaitable<void> update_activity();
  fw::awaitable<void> mark_close_requested();
  fw::awaitable<void> mark_completed();
};

// Runs the periodic check until aborted.
fw::awaitable<void> start_zombie_monitor(fw::AppHandle app, std::shared_ptr<state::AppState> state);
fw::awaitable<korvane::Result<void>> check_and_kill_zombies(fw::AppHandle app, std::shared_ptr<state::AppState> state);
fw::awaitable<void> trigger_immediate_zombie_check(fw::AppHandle app, std::shared_ptr<state::AppState> state);
fw::awaitable<korvane::Result<void>> kill_process_unguarded(std::uint32_t pid);

}  // namespace browser::zombie_monitor

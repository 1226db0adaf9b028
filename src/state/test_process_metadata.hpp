#pragma once
// The zombie monitor's record of one test browser, as the shared state keeps it in
// `AppState.test_metadata`, and the monotonic clock its instants are read from. The record
// lives here, below the browser runtime, because the state holds it; the monitor's rule
// over it (is_zombie) and the periodic check are the browser runtime's.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/runtime.hpp"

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

  // The reason text when this test's browser counts as a zombie, else none; defined with
  // the monitor's check (browser/zombie_monitor.cpp). Rules in order: completed more than
  // 30 s ago, close requested more than 1 s ago, inactive for more than 1800 s, older than
  // 32700 s.
  fw::awaitable<std::optional<std::string>> is_zombie();
};

}  // namespace browser::zombie_monitor

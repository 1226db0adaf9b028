#pragma once
// The zombie monitor: a record per test browser and a periodic check that ends browsers
// whose tests were abandoned.
#include <chrono>
#include <cstdint>
#include <functional>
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

  // The reason text when this test's browser counts as a zombie, else none. Rules in
  // order: completed more than 30 s ago, close requested more than 1 s ago, inactive for
  // more than 1800 s, older than 32700 s.
  fw::awaitable<std::optional<std::string>> is_zombie();
};

// Runs the periodic check until aborted.
fw::awaitable<void> start_zombie_monitor(fw::AppHandle app, std::shared_ptr<state::AppState> state);
fw::awaitable<korvane::Result<void>> check_and_kill_zombies(fw::AppHandle app, std::shared_ptr<state::AppState> state);
fw::awaitable<void> trigger_immediate_zombie_check(fw::AppHandle app, std::shared_ptr<state::AppState> state);
// "kill -9" of a process id, with no check of what the process is.
fw::awaitable<korvane::Result<void>> kill_process_unguarded(std::uint32_t pid);
// Ends one zombie: the normal close first, then the unguarded kill of the recorded pid.
fw::awaitable<korvane::Result<void>> kill_zombie_process(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                                         std::string test_id, std::shared_ptr<TestProcessMetadata> record);
// Removes a zombie's directory one second later (when it exists).
void cleanup_user_data_dir(std::string dir);

// Consecutive failed passes before the monitor pauses, and the pause.
inline constexpr std::uint32_t kMaxConsecutiveErrors = 10;
inline constexpr auto kRestartPause = std::chrono::seconds(5);

// The monitor loop with its pass injectable (tests count failures without browsers).
using PassFn = std::function<fw::awaitable<korvane::Result<void>>()>;
fw::awaitable<void> run_zombie_monitor(PassFn pass, fw::Duration period);

}  // namespace browser::zombie_monitor

/*
 * Finds test browsers that have outlived their test and ends them. Each pass copies the tracked
 * records and asks each whether one of its timestamps is past its limit. For each one that is, it
 * tries the manager's normal close and falls back to a kill -9 of the recorded pid, after which
 * the record is removed and its directory deleted in the background. The periodic loop runs every
 * pass in its own task and pauses after too many consecutive failures; an immediate check runs one
 * pass inline.
 */
#include "browser/zombie_monitor.hpp"

#include <filesystem>

#include "browser/manager.hpp"
#include "browser/process_util.hpp"
#include "state/config.hpp"

#include "framework/log.hpp"
#include "state/state.hpp"

namespace browser::zombie_monitor {
namespace {
constexpr std::string_view kTarget = "korvane_app_lib::browser::zombie_monitor";
namespace fs = std::filesystem;

std::string dbg(fw::Duration d) { return config::debug_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(d)); }
// Clamps to zero when `then` lies after `now`, so a timestamp ahead of the clock never counts as
// overdue.
fw::Duration since(Instant now, Instant then) { return now > then ? now - then : fw::Duration::zero(); }
}  // namespace

// Tests the limits in a fixed order and returns the reason of the first one exceeded: completion
// grace, then grace after a close request, then inactivity, then total age. Nullopt means none is
// exceeded. Each limit must be strictly exceeded, so a duration equal to it still passes.
fw::awaitable<std::optional<std::string>> TestProcessMetadata::is_zombie() {
  const auto now = clock().now();
  Instant last;
  std::optional<Instant> close_requested;
  std::optional<Instant> completed;
  {
    auto g = co_await last_activity.read();
    last = *g;
  }
  {
    auto g = co_await close_requested_at.read();
    close_requested = *g;
  }
  {
    auto g = co_await completed_at.read();
    completed = *g;
  }
  if (completed) {
    auto d = since(now, *completed);
    if (d > config::COMPLETED_TEST_GRACE_PERIOD)
      co_return fmt::format("Test completed {} ago but browser still running (max grace: {})", dbg(d),
                            dbg(config::COMPLETED_TEST_GRACE_PERIOD));
  }
  if (close_requested) {
    auto d = since(now, *close_requested);
    if (d > config::GRACE_PERIOD_AFTER_CLOSE) co_return fmt::format("Close requested {} ago but still alive", dbg(d));
  }
  if (auto d = since(now, last); d > config::MAX_TEST_INACTIVITY)
    co_return fmt::format("Inactive for {} (max: {})", dbg(d), dbg(config::MAX_TEST_INACTIVITY));
  if (auto d = since(now, created_at); d > config::MAX_TEST_PROCESS_AGE)
    co_return fmt::format("Age {} exceeds maximum {}", dbg(d), dbg(config::MAX_TEST_PROCESS_AGE));
  co_return std::nullopt;
}

fw::awaitable<korvane::Result<void>> kill_process_unguarded(std::uint32_t pid) {
  klog::warn(kTarget, "Performing unguarded kill of PID {} (tracked by zombie monitor)", pid);
  // Never a signal to pid 0 (the process group) or to what would read as -1 (everything).
  if (!process::is_signallable_pid(pid))
    co_return korvane::fail(fmt::format("Refusing to kill PID {}: not a valid process id", pid));
  std::vector<std::string> kill_args = {"-9", std::to_string(pid)};
  auto ran = co_await process::run_inherited("kill", kill_args);
  if (!ran) co_return korvane::fail(fmt::format("Failed to kill process: {}", ran.error()));
  klog::info(kTarget, "Unguarded kill of PID {} completed", pid);
  co_return korvane::Result<void>{};
}

void cleanup_user_data_dir(std::string dir) {
  std::error_code ec;
  // A path whose check fails (the error code set) is treated as absent and left alone.
  if (!fs::exists(dir, ec)) return;
  klog::info(kTarget, "Cleaning up zombie's user data dir: {}", dir);
  // The removal runs in a detached task, so the caller returns at once. After a one-second sleep,
  // remove_all runs on a blocking worker, and its error, if any, is only logged.
  fw::spawn([](std::string dir) -> fw::awaitable<void> {
    co_await fw::sleep(std::chrono::seconds(1));
    auto remove = [&dir]() {
      std::error_code err;
      fs::remove_all(dir, err);
      return err;
    };
    auto e = co_await fw::spawn_blocking(std::move(remove));
    if (e)
      klog::warn(kTarget, "Failed to remove zombie user data dir: {}", fmt::format("{} (os error {})", e.message(), e.value()));
    else
      klog::info(kTarget, "Zombie user data dir cleaned up successfully");
  }(std::move(dir)));
}

fw::awaitable<korvane::Result<void>> kill_zombie_process(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                                         std::string test_id, std::shared_ptr<TestProcessMetadata> record) {
  klog::info(kTarget, "Attempting graceful cleanup for zombie test {} (PID {})", test_id, record->pid);
  // A successful normal close returns here; the record removal and directory handling below belong
  // to the forced path only.
  auto closed = co_await browser::manager::close_browser(app, state, test_id);
  if (closed) {
    klog::info(kTarget, "Graceful cleanup succeeded for zombie {}", test_id);
    co_return korvane::Result<void>{};
  }
  klog::warn(kTarget, "Graceful cleanup failed for zombie {}: {}. Trying forceful kill...", test_id, closed.error());
  klog::info(kTarget, "Attempting forceful kill for zombie PID {}", record->pid);
  auto killed = co_await kill_process_unguarded(record->pid);
  if (!killed) {
    klog::error(kTarget, "Forceful kill failed for zombie PID {}: {}", record->pid, killed.error());
    co_return korvane::fail(fmt::format("All kill strategies failed: {}", killed.error()));
  }
  klog::info(kTarget, "Forceful kill succeeded for zombie PID {}", record->pid);
  // After a forced kill the record is removed here. The user data directory is deleted only when
  // its path contains "korvane-browser-" followed by this test id, so a recorded path that is not
  // this test's directory is never removed.
  co_await state->remove_test_metadata(test_id);
  if (record->user_data_dir.find("korvane-browser-" + test_id) != std::string::npos)
    cleanup_user_data_dir(record->user_data_dir);
  co_return korvane::Result<void>{};
}

fw::awaitable<korvane::Result<void>> check_and_kill_zombies(fw::AppHandle app, std::shared_ptr<state::AppState> state) {
  std::vector<std::pair<std::string, std::shared_ptr<TestProcessMetadata>>> records;
  {
    // The map is copied under its read lock, which is released before any record is checked or any
    // browser closed.
    auto map = co_await state->test_metadata.read();
    records.assign(map->begin(), map->end());
  }
  if (records.empty()) co_return korvane::Result<void>{};
  klog::debug(kTarget, "Zombie monitor checking {} tracked processes", records.size());
  // Records are handled one after another. A failed kill is only logged, so the pass still
  // succeeds and later records are still checked.
  for (auto& [test_id, record] : records) {
    auto reason = co_await record->is_zombie();
    if (!reason) continue;
    klog::warn(kTarget, "🧟 ZOMBIE DETECTED - test_id: {}, pid: {}, reason: {}", test_id, record->pid, *reason);
    auto killed = co_await kill_zombie_process(app, state, test_id, record);
    if (killed) {
      klog::info(kTarget, "✅ Successfully killed zombie process {} for test {}", record->pid, test_id);
      // The "zombie-killed" event is emitted only after a successful kill and carries the pid, the
      // reason and the test id.
      fw::json payload = fw::json::object();
      payload["process_id"] = record->pid;
      payload["reason"] = *reason;
      payload["test_id"] = test_id;
      (void)app->emit("zombie-killed", payload);
    } else {
      klog::error(kTarget, "❌ Failed to kill zombie process {} for test {}: {}", record->pid, test_id, killed.error());
    }
  }
  co_return korvane::Result<void>{};
}

fw::awaitable<void> run_zombie_monitor(PassFn pass, fw::Duration period) {
  fw::Interval ticks(period);
  std::uint32_t failures = 0;
  for (;;) {
    co_await ticks.tick();
    // Each pass runs in a task of its own, so a failure inside it cannot end the monitor.
    auto task = fw::spawn(pass());
    // An empty outcome means the task ended with an exception; an outcome holding an error means
    // the pass failed. Both kinds raise the same counter.
    auto outcome = co_await task.join();
    if (outcome && *outcome) {
      if (failures != 0) klog::info(kTarget, "Zombie monitor recovered after {} consecutive errors", failures);
      failures = 0;
      continue;
    }
    ++failures;
    if (outcome) {
      klog::error(kTarget, "Error in zombie monitor (attempt {}/{}): {}", failures, kMaxConsecutiveErrors,
                  outcome->error());
      // With a limit of 10, this holds from the tenth consecutive failure: the counter resets and
      // the loop sleeps five seconds before its next tick. After nine failures and then a success,
      // the counter returns to 0 without a pause.
      if (failures > kMaxConsecutiveErrors - 1) {
        klog::error(kTarget, "Zombie monitor exceeded maximum consecutive errors ({}), restarting with fresh state",
                    kMaxConsecutiveErrors);
        failures = 0;
        co_await fw::sleep(kRestartPause);
      }
    } else {
      klog::error(kTarget, "PANIC in zombie monitor (attempt {}/{}): {}", failures, kMaxConsecutiveErrors,
                  "JoinError::Panic(the check task failed with an exception)");
      if (failures > kMaxConsecutiveErrors - 1) {
        klog::error(kTarget, "Zombie monitor panicked too many times ({}), restarting with fresh state",
                    kMaxConsecutiveErrors);
        failures = 0;
        co_await fw::sleep(kRestartPause);
      }
    }
  }
}

fw::awaitable<void> start_zombie_monitor(fw::AppHandle app, std::shared_ptr<state::AppState> st) {
  klog::info(kTarget, "Starting zombie process monitor (check interval: {})", dbg(config::ZOMBIE_CHECK_INTERVAL));
  klog::info(kTarget, "Zombie detection thresholds - Inactivity: {}, Max age: {}, Grace after close: {}, Completed test grace: {}",
             dbg(config::MAX_TEST_INACTIVITY), dbg(config::MAX_TEST_PROCESS_AGE), dbg(config::GRACE_PERIOD_AFTER_CLOSE),
             dbg(config::COMPLETED_TEST_GRACE_PERIOD));
  auto check = [app, st]() { return check_and_kill_zombies(app, st); };
  co_await run_zombie_monitor(std::move(check), config::ZOMBIE_CHECK_INTERVAL);
}

fw::awaitable<void> trigger_immediate_zombie_check(fw::AppHandle app, std::shared_ptr<state::AppState> st) {
  klog::debug(kTarget, "Immediate zombie check triggered");
  // An immediate check runs the pass directly, not in a spawned task, and only logs its error.
  auto r = co_await check_and_kill_zombies(app, st);
  if (!r) klog::error(kTarget, "Error in immediate zombie check: {}", r.error());
}

}  // namespace browser::zombie_monitor

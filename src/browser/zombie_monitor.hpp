#pragma once
// The zombie monitor: a record per test browser and a periodic check that ends browsers
// whose tests were abandoned.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "state/test_process_metadata.hpp"

namespace state {
class AppState;
}

namespace browser::zombie_monitor {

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

#pragma once
// Test browsers: the launch of one Chrome per test session (its fixed command line, the
// DevTools endpoint read from its standard error), and its close with the guarded kill
// (a process is signalled only when its command line holds the test's user-data dir).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "messages/message_types.hpp"

namespace state {
class AppState;
}

namespace browser::manager {

using websocket::message_types::BridgeConfig;
using websocket::message_types::SessionContext;

// Starts the test browser for a session, records its session and zombie-monitor record,
// and connects the DevTools client and the bridge in a task of its own. Succeeds once
// the browser runs and its DevTools endpoint is known.
fw::awaitable<korvane::Result<void>> launch_browser(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                                    std::string session_id, SessionContext context, bool headless,
                                                    BridgeConfig bridge, std::optional<std::string> profile_id);

// Closes one test (record, bridge, session, handler task, process, directory, event)
// under the 10 s limit.
fw::awaitable<korvane::Result<void>> close_browser(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                                   std::string test_id);
fw::awaitable<korvane::Result<void>> perform_browser_close(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                                           std::string test_id);
// Closes every running test session in turn; failures are logged.
fw::awaitable<void> close_all_browsers(fw::AppHandle app, std::shared_ptr<state::AppState> state);
// Waits until the work that closes leave running on their own has ended: the kill of a
// browser whose record a close has removed, and the delayed removal of temporary
// user-data directories. The shutdown awaits it (inside its own deadline).
fw::awaitable<void> wait_for_pending_cleanups();

// The guarded kill: "ps" asks for the command line, "kill -9" runs only when it holds
// `guard_path` (case-insensitive). A refusal's text begins "Security guard failed: ".
fw::awaitable<korvane::Result<void>> kill_process(std::uint32_t pid, std::string guard_path);
// The whole command line of a process, none when no such process exists.
fw::awaitable<korvane::Result<std::optional<std::string>>> get_process_cmdline(std::uint32_t pid);

// Reads Chrome's standard error until the "DevTools listening on" line; gives the
// DevTools WebSocket URL. Takes ownership of the descriptor only for reading; the
// caller closes it.
fw::awaitable<korvane::Result<std::string>> extract_cdp_url(int stderr_fd);
// The URL in one standard-error line, if the line announces it.
std::optional<std::string> cdp_url_from_line(std::string_view line);

// The browser's arguments after the executable, in order (24, or 25 when headless).
std::vector<std::string> chrome_args(const std::string& user_data_dir, bool headless);

// Whether a session id may name a directory: not empty, not "." or "..", and free of
// "/", "\" and NUL. The error is the text a launch ends with.
korvane::Result<void> check_session_id(std::string_view session_id);

// The temporary user-data directory of a session: <temp>/korvane-browser-<id>.
std::string temp_user_data_dir(const std::string& session_id);

// The installed browser's executable, or none.
fw::awaitable<std::optional<std::string>> find_chrome_binary(fw::AppHandle app);

}  // namespace browser::manager

namespace browser::profiles {
// Kills (guarded) every browser opened for a user profile and forgets them all.
fw::awaitable<void> kill_all_profile_browsers(fw::AppHandle app, std::shared_ptr<state::AppState> state);
}  // namespace browser::profiles

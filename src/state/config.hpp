#pragma once
// Compiled-in timing constants, the pinned browser build and the configuration banner.
#include <chrono>
#include <string>

namespace config {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// Browser management
inline constexpr Ms PROCESS_EXIT_WAIT = 1500ms;
inline constexpr Ms CHROME_SPAWN_RETRY_BASE = 100ms;
inline constexpr Ms CDP_URL_TIMEOUT = 30s;
inline constexpr Ms BROWSER_CLOSE_TIMEOUT = 10s;
inline constexpr Ms USER_DATA_CLEANUP_WAIT = 1s;
inline constexpr Ms WINDOWS_PROCESS_QUERY_TIMEOUT = 2s;
inline constexpr Ms UNIX_PROCESS_QUERY_TIMEOUT = 2s;
// Chrome download
inline constexpr const char* DEFAULT_CHROME_BUILD_ID = "142.0.7444.59";
inline constexpr Ms DOWNLOAD_TIMEOUT = 600s;
// DevTools and WebSocket
inline constexpr Ms CHROME_INIT_WAIT = 300ms;
inline constexpr Ms WEBSOCKET_CONNECT_TIMEOUT = 10s;
inline constexpr Ms VIEWPORT_CHANGE_WAIT = 500ms;
// Zombie monitor
inline constexpr Ms MAX_TEST_INACTIVITY = 1800s;
inline constexpr Ms MAX_TEST_PROCESS_AGE = 32700s;
inline constexpr Ms ZOMBIE_CHECK_INTERVAL = 30s;
inline constexpr Ms GRACE_PERIOD_AFTER_CLOSE = 1s;
inline constexpr Ms COMPLETED_TEST_GRACE_PERIOD = 30s;

// The pinned Chrome for Testing build, or CHROME_BUILD_ID when it is set to valid text.
std::string get_chrome_build_id();

// The debug form of a duration: "1.5s", "30s", "100ms".
std::string debug_duration(std::chrono::nanoseconds d);

// Writes the 23-line configuration banner to the log.
void log_config();

}  // namespace config

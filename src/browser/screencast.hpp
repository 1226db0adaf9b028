#pragma once
// The live picture of a test session's page: the browser streams JPEG frames, one
// listener per session acknowledges each and forwards it to the interface as
// "screencast:frame".
//
// A session has at most one listener. A start while one runs only restarts the browser's
// screencast (the listener stays); a stop ends the listener, so no frame is emitted once
// the stop has answered. A listener also ends when the session is closed or its DevTools
// connection ends.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/cdp_messages.hpp"  // frame_payload
#include "common/result.hpp"
#include "framework/app.hpp"
#include "framework/runtime.hpp"

namespace state {
class AppState;
}

namespace browser::screencast {

inline constexpr std::int64_t kDefaultMaxWidth = 1280;
inline constexpr std::int64_t kDefaultMaxHeight = 720;

// Starts the screencast of the session's page (missing maxima become 1280 by 720) and,
// unless one runs already, the session's frame listener.
fw::awaitable<korvane::Result<void>> start_screencast(fw::AppHandle app, std::string session_id,
                                                      std::optional<std::int64_t> max_width,
                                                      std::optional<std::int64_t> max_height,
                                                      std::shared_ptr<state::AppState> state);

// Stops the page's screencast and ends the session's frame listener.
fw::awaitable<korvane::Result<void>> stop_screencast(std::string session_id, std::shared_ptr<state::AppState> state);

// Frame listeners running in this process (all sessions, all states).
std::size_t running_listeners();

}  // namespace browser::screencast

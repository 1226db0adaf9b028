#pragma once
// The live picture of a test session's page: the browser streams JPEG frames, one
// listener per session acknowledges each and forwards it to the interface as
// "screencast:frame".
//
// A session has at most one listener. A start while one runs only restarts the browser's
// screencast (the listener stays); a stop ends the listener, so no frame is emitted once
// the stop has answered. A listener also ends when the session is closed or its DevTools
// connection ends.
//
// A start may be given a cutoff: the moment after which what the screencast was started
// for (a job) is over. No frame of that screencast is forwarded once the cutoff has
// passed, and a start that the browser answers after it is stopped again at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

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

// The end of what a screencast is started for. Shared by its starter, which passes it,
// and the session's frame listener, which forwards a frame only while it has not passed.
class Cutoff {
 public:
  // Once this returns, no frame of a screencast started with this cutoff is forwarded:
  // a frame being forwarded meanwhile is waited for.
  void pass() {
    std::lock_guard lk(mu_);
    passed_ = true;
  }
  bool passed() const {
    std::lock_guard lk(mu_);
    return passed_;
  }
  // Runs `f` unless the cutoff has passed, and holds off pass() until `f` returns; tells
  // whether `f` ran. `f` must not pass this cutoff.
  template <class F>
  bool unless_passed(F&& f) {
    std::lock_guard lk(mu_);
    if (passed_) return false;
    std::forward<F>(f)();
    return true;
  }

 private:
  mutable std::mutex mu_;
  bool passed_ = false;
};

// Starts the screencast of the session's page (missing maxima become 1280 by 720) and,
// unless one runs already, the session's frame listener.
//
// With a cutoff, the listener (the one started, or the one already running) forwards no
// frame once the cutoff has passed. A cutoff that has passed by the time this start holds
// the session, or by the browser's answer to the start, ends the start with nothing
// running: in the second case the screencast is stopped again at once, with the
// session's listener. Both still answer success; the caller tells them by the cutoff.
fw::awaitable<korvane::Result<void>> start_screencast(fw::AppHandle app, std::string session_id,
                                                      std::optional<std::int64_t> max_width,
                                                      std::optional<std::int64_t> max_height,
                                                      std::shared_ptr<state::AppState> state,
                                                      std::shared_ptr<Cutoff> cutoff = nullptr);

// Stops the page's screencast and ends the session's frame listener.
fw::awaitable<korvane::Result<void>> stop_screencast(std::string session_id, std::shared_ptr<state::AppState> state);

// Frame listeners running in this process (all sessions, all states).
std::size_t running_listeners();

}  // namespace browser::screencast

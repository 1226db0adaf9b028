#pragma once
// Closing window "main": the close is held back while the agent cleans up.
#include <chrono>
#include <functional>
#include <memory>

#include "framework/app.hpp"

namespace state {
class AppState;
}

namespace lib {

// How long the clean-up may take before the window is destroyed regardless.
inline constexpr std::chrono::seconds kCleanupTimeout{15};

void attach_main_window_handler(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                std::shared_ptr<fw::Window> window);
void on_main_window_event(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                          std::shared_ptr<fw::Window> window, fw::WindowEvent& event);
fw::awaitable<void> graceful_shutdown(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                      std::shared_ptr<fw::Window> window);
// The page's exit and restart (process plug-in, also after an update) end the process
// only after the same shutdown as a close of window "main": the test browsers are closed
// (the browsers opened for user profiles are left running and outlive the agent) and the
// cloud is told, within the same deadline.
void install_shutdown_before_end(fw::AppHandle app, std::shared_ptr<state::AppState> state);
fw::awaitable<void> shutdown_cleanup(fw::AppHandle app, std::shared_ptr<state::AppState> state);

// What the clean-up calls to close the browsers and the control channel. The defaults are
// browser::manager::close_all_browsers and websocket::control_channel::
// disconnect_control_channel; tests put stand-ins here.
struct ShutdownServices {
  std::function<fw::awaitable<void>(fw::AppHandle, std::shared_ptr<state::AppState>)> close_all_browsers;
  std::function<fw::awaitable<korvane::Result<void>>(fw::AppHandle, std::shared_ptr<state::AppState>)>
      disconnect_control_channel;
};
void set_shutdown_services(ShutdownServices services);

// Waits (at most `limit`) until no shutdown task is between its start and its last log
// line, so that the process does not end under it once the window is gone.
void wait_for_shutdown_tasks(std::chrono::milliseconds limit);

}  // namespace lib

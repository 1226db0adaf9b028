#pragma once
// Closing window "main": the close is held back while the agent cleans up.
#include <memory>

#include "framework/app.hpp"

namespace state {
class AppState;
}

namespace lib {
void attach_main_window_handler(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                std::shared_ptr<fw::Window> window);
void on_main_window_event(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                          std::shared_ptr<fw::Window> window, fw::WindowEvent& event);
fw::awaitable<void> graceful_shutdown(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                      std::shared_ptr<fw::Window> window);
fw::awaitable<void> shutdown_cleanup(fw::AppHandle app, std::shared_ptr<state::AppState> state);
}  // namespace lib

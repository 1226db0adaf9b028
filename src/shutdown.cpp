/*
 * Registers a handler for events on the main window that keeps only a weak reference, so events
 * arriving after the window is gone are skipped. The event handler and both shutdown coroutines
 * here take no action and complete at once.
 */
#include "shutdown.hpp"

#include "state.hpp"

namespace lib {

void attach_main_window_handler(fw::AppHandle app, std::shared_ptr<state::AppState> st,
                                std::shared_ptr<fw::Window> window) {
  std::weak_ptr<fw::Window> weak = window;
  window->on_window_event([app, st, weak](fw::WindowEvent& ev) {
    if (auto w = weak.lock()) on_main_window_event(app, st, w, ev);
  });
}

void on_main_window_event(fw::AppHandle, std::shared_ptr<state::AppState>, std::shared_ptr<fw::Window>,
                          fw::WindowEvent&) {}

fw::awaitable<void> graceful_shutdown(fw::AppHandle, std::shared_ptr<state::AppState>, std::shared_ptr<fw::Window>) {
  co_return;
}

fw::awaitable<void> shutdown_cleanup(fw::AppHandle, std::shared_ptr<state::AppState>) { co_return; }

}  // namespace lib

/*
 * Simulates the application with no window system: page events go to a sink callback, and an
 * optional simulated window labelled "main" stands in for a real one. A close goes through
 * request_close, which delivers CloseRequested to the window's handler and, unless the handler
 * prevents it, destroys the window. Destruction delivers Destroyed and then ends the application
 * through exit. run_until_exit blocks on a condition variable until an exit code is set, and the
 * first code set is kept.
 */
#include "framework/headless_app.hpp"

namespace fw {

class HeadlessWindow : public Window {
 public:
  explicit HeadlessWindow(HeadlessApp* app) : app_(app) {}
  std::string label() const override { return "main"; }
  void show() override {}
  void unminimize() override {}
  void set_focus() override {}
  // The flag is set under the lock, so a second destroy fails. The handler and the app are called
  // after the lock is released, so a handler can call back into the window.
  korvane::Result<void> destroy() override {
    {
      std::lock_guard lk(mu_);
      if (destroyed_) return korvane::fail("window already destroyed");
      destroyed_ = true;
    }
    WindowEvent ev{WindowEventKind::Destroyed};
    deliver(ev);
    app_->window_destroyed();
    return {};
  }
  void on_window_event(std::function<void(WindowEvent&)> handler) override {
    std::lock_guard lk(mu_);
    handler_ = std::move(handler);
  }
  // The handler is copied under the lock and the copy is called unlocked, because std::mutex is
  // not recursive and a handler that calls on_window_event or destroyed() would otherwise
  // deadlock.
  void deliver(WindowEvent& ev) {
    std::function<void(WindowEvent&)> h;
    {
      std::lock_guard lk(mu_);
      h = handler_;
    }
    if (h) h(ev);
  }
  bool destroyed() {
    std::lock_guard lk(mu_);
    return destroyed_;
  }

 private:
  HeadlessApp* app_;
  std::mutex mu_;
  bool destroyed_ = false;
  std::function<void(WindowEvent&)> handler_;
};

HeadlessApp::HeadlessApp(EventSink sink, bool with_main_window) : sink_(std::move(sink)) {
  if (with_main_window) main_ = std::make_shared<HeadlessWindow>(this);
}

std::shared_ptr<Window> HeadlessApp::get_window(const std::string& label) {
  // A destroyed window is reported as absent, the same as when none was made.
  if (label == "main" && main_ && !main_->destroyed()) return main_;
  return nullptr;
}

korvane::Result<void> HeadlessApp::emit_to_page(const std::string& event, const json& payload) {
  if (sink_) sink_(event, payload);
  return {};
}

void HeadlessApp::exit(int code) {
  std::lock_guard lk(exit_mu_);
  // Only the first code is kept, but every call wakes the waiters.
  if (!exit_code_) exit_code_ = code;
  exit_cv_.notify_all();
}

// The window's end ends the application, with the status asked for when an exit was.
void HeadlessApp::window_destroyed() { exit(requested_exit_code().value_or(0)); }

int HeadlessApp::run_until_exit() {
  std::unique_lock lk(exit_mu_);
  exit_cv_.wait(lk, [&] { return exit_code_.has_value(); });
  return *exit_code_;
}

void HeadlessApp::request_close() {
  // With no window to ask, a close request ends the application at once with status 0.
  if (!main_ || main_->destroyed()) {
    exit(0);
    return;
  }
  WindowEvent ev{WindowEventKind::CloseRequested};
  main_->deliver(ev);
  // Nobody prevented the close: the window goes, and with it the application.
  if (!ev.close_prevented) (void)main_->destroy();
}

}  // namespace fw

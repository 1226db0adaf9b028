#include "shell/shutdown.hpp"

#include <boost/system/system_error.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "browser/manager.hpp"
#include "channel/control_channel.hpp"
#include "framework/log.hpp"
#include "shell/lib.hpp"
#include "state/state.hpp"

namespace lib {
namespace {

constexpr std::string_view kTgt = "korvane_app_lib";

std::mutex g_services_mu;
ShutdownServices g_services;

ShutdownServices services() {
  std::lock_guard lk(g_services_mu);
  ShutdownServices s = g_services;
  if (!s.close_all_browsers) s.close_all_browsers = &browser::manager::close_all_browsers;
  if (!s.disconnect_control_channel)
    s.disconnect_control_channel = &websocket::control_channel::disconnect_control_channel;
  return s;
}

std::mutex g_running_mu;
std::condition_variable g_running_cv;
int g_running = 0;

struct RunningShutdown {
  RunningShutdown() {
    std::lock_guard lk(g_running_mu);
    ++g_running;
  }
  ~RunningShutdown() {
    std::lock_guard lk(g_running_mu);
    --g_running;
    g_running_cv.notify_all();
  }
};

// The clean-up with whatever escapes it as a text: a failed clean-up must not read as a
// finished one. An abort (the deadline) passes through.
fw::awaitable<std::optional<std::string>> cleanup_failure(fw::AppHandle app, std::shared_ptr<state::AppState> st) {
  try {
    co_await shutdown_cleanup(std::move(app), std::move(st));
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) throw;
    co_return std::string(e.what());
  } catch (const std::exception& e) {
    co_return std::string(e.what());
  } catch (...) {
    co_return std::string("unknown exception");
  }
  co_return std::nullopt;
}

}  // namespace

void set_shutdown_services(ShutdownServices s) {
  std::lock_guard lk(g_services_mu);
  g_services = std::move(s);
}

void wait_for_shutdown_tasks(std::chrono::milliseconds limit) {
  std::unique_lock lk(g_running_mu);
  g_running_cv.wait_for(lk, limit, [] { return g_running == 0; });
}

void attach_main_window_handler(fw::AppHandle app, std::shared_ptr<state::AppState> st,
                                std::shared_ptr<fw::Window> window) {
  std::weak_ptr<fw::Window> weak = window;
  window->on_window_event([app, st, weak](fw::WindowEvent& ev) {
    if (auto w = weak.lock()) on_main_window_event(app, st, w, ev);
  });
}

void on_main_window_event(fw::AppHandle app, std::shared_ptr<state::AppState> st, std::shared_ptr<fw::Window> window,
                          fw::WindowEvent& event) {
  if (event.kind != fw::WindowEventKind::CloseRequested) return;
  // One shutdown per process: a close while an exit, a restart or an earlier close is
  // ending the application joins that end (the window stays until its shutdown destroys it).
  if (!app->decide_end(0, false)) {
    event.prevent_close();
    return;
  }
  klog::info(kTgt, "Application quit requested, preventing close and starting cleanup...");
  event.prevent_close();
  // Counted from here, so that the window's end cannot end the process before the task
  // has written its last line.
  auto guard = std::make_shared<RunningShutdown>();
  fw::spawn_fn([app, st, window, guard]() { return graceful_shutdown(app, st, window); });
}

fw::awaitable<void> graceful_shutdown(fw::AppHandle app, std::shared_ptr<state::AppState> st,
                                      std::shared_ptr<fw::Window> window) {
  RunningShutdown running;
  klog::info(kTgt, "Starting cleanup with 15-second timeout...");
  // The clean-up runs as a task of its own: at the deadline it is aborted where it stands
  // and nobody waits for it to notice.
  auto cleanup = fw::spawn(cleanup_failure(app, st));
  auto finished = co_await fw::with_timeout(kCleanupTimeout, cleanup.join());
  if (finished) {
    auto failure = *finished ? **finished : std::optional<std::string>("it was ended before it finished");
    if (!failure)
      klog::info(kTgt, "✓ Cleanup finished within timeout, closing window");
    else
      klog::error(kTgt, "✗ Cleanup failed: {}, closing window", *failure);
  } else {
    cleanup.abort();
    klog::warn(kTgt, "⚠ Cleanup timed out after 15 seconds, forcing window close");
  }
  const auto rule = banner_rule();
  klog::info(kTgt, "{}", rule);
  klog::info(kTgt, "Application shutdown initiated");
  klog::info(kTgt, "Timestamp: {}", rfc3339_local_now());
  klog::info(kTgt, "{}", rule);
  klog::flush();
  // Without a window "main" (an exit asked for by the page of an application that has
  // none) there is nothing to destroy: the caller ends the application.
  if (!window) co_return;
  if (auto r = window->destroy(); !r)
    klog::error(kTgt, "Error destroying window after cleanup: {}", r.error());
  else
    klog::info(kTgt, "Window destroyed successfully, app will terminate");
  klog::flush();
}

void install_shutdown_before_end(fw::AppHandle app, std::shared_ptr<state::AppState> st) {
  std::weak_ptr<fw::App> weak = app;
  app->set_shutdown_hook([weak, st]() -> fw::awaitable<void> {
    auto a = weak.lock();
    if (!a) co_return;
    co_await graceful_shutdown(a, st, a->get_window("main"));
  });
}

fw::awaitable<void> shutdown_cleanup(fw::AppHandle app, std::shared_ptr<state::AppState> st) {
  klog::info(kTgt, "Stopping zombie monitor...");
  {
    auto slot = co_await st->zombie_monitor_task.lock();
    auto handle = std::exchange(*slot, std::nullopt);
    if (handle) {
      handle->abort();
      klog::info(kTgt, "Zombie monitor stopped");
    }
  }
  auto s = services();
  co_await s.close_all_browsers(app, st);
  if (s.disconnect_control_channel) (void)co_await s.disconnect_control_channel(app, st);
  // A browser closed just now has its temporary directory removed a second later: the
  // shutdown waits for that (inside its deadline) rather than leave the directory behind.
  co_await browser::manager::wait_for_pending_cleanups();
  klog::info(kTgt, "Cleanup completed successfully");
}

}  // namespace lib

/*
 * Builds and runs the desktop application, and reports crashes. run names the main thread, builds
 * the framework context on its own thread, assembles the builder with the plug-ins, the command
 * dispatcher and setup_app as setup hook, then runs the GTK loop until it ends. After the loop it
 * waits up to two seconds for shutdown tasks, flushes and leaves with _Exit. setup_app installs
 * panic reporting first, then creates and registers the shared AppState before the deep-link,
 * zombie-monitor and shutdown steps that use it. Framework panics and std::terminate both end in
 * panic_hook, which writes one banner to stderr and to the log.
 */
#include "shell/lib.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>

#include "browser/zombie_monitor.hpp"
#include "common/platform.hpp"
#include "common/text.hpp"
#include "framework/gtk_app.hpp"
#include "framework/log.hpp"
#include "framework/signal_stack.hpp"
#include "framework/termination.hpp"
#include "shell/app_context.hpp"
#include "shell/commands.hpp"
#include "shell/deep_links.hpp"
#include "shell/shutdown.hpp"
#include "state/config.hpp"
#include "state/state.hpp"
#include "updater/updater.hpp"

namespace lib {
namespace {
constexpr std::string_view kTgt = "korvane_app_lib";


// Rethrows the current exception only to sort it by type. fw::Panic supplies a message and a
// location; std::exception, std::string and const char* supply only a message; any other type
// leaves no text, so the banner reads "Unknown panic payload".
[[noreturn]] void terminate_handler() {
  std::string message = "terminate called without an active exception";
  // Only an error the agent raised itself knows where it was thrown.
  std::string location = "unknown";
  bool text = true;
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const fw::Panic& ex) {
      message = ex.what();
      location = fw::location_text(ex.where());
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (const std::string& s) {
      message = s;
    } catch (const char* s) {
      message = s;
    } catch (...) {
      text = false;
    }
  }
  panic_hook(text ? &message : nullptr, location);
  // _Exit runs no atexit handlers or static destructors, so nothing unwinds after the report.
  std::_Exit(101);
}

}  // namespace

std::string banner_rule() {
  std::string s;
  // Each "═" is a multi-byte UTF-8 character, so the rule is 63 characters wide but longer in
  // bytes.
  for (int i = 0; i < 63; ++i) s += "═";
  return s;
}

std::string debug_string(const std::string& s) { return text::debug_string(s); }

std::string rfc3339_local(std::int64_t secs, std::uint32_t nanos) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::string frac;
  if (nanos != 0) {
    // The fraction is cut to the shortest of 3, 6 or 9 digits that holds it exactly: 5'000'000 ns
    // gives ".005", 2'000 gives ".000002", 123 gives ".000000123", and 0 gives no fraction.
    if (nanos % 1'000'000 == 0)
      frac = fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      frac = fmt::format(".{:06}", nanos / 1'000);
    else
      frac = fmt::format(".{:09}", nanos);
  }
  // The offset is in seconds east of UTC: -16200 gives "-04:30".
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac, sign, off / 3600, (off % 3600) / 60);
}

std::string rfc3339_local_now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  auto secs = ns / 1'000'000'000;
  auto rem = ns % 1'000'000'000;
  // Integer division truncates toward zero, so a time before the epoch leaves a negative
  // remainder. For -1 ns, secs 0 and rem -1 become secs -1 and rem 999'999'999.
  if (rem < 0) {
    rem += 1'000'000'000;
    secs -= 1;
  }
  return rfc3339_local(secs, static_cast<std::uint32_t>(rem));
}

std::string panic_banner(const std::string* message, const std::string& location, const std::string& thread_debug,
                         const std::string& timestamp) {
  const auto rule = banner_rule();
  std::string b = "\n";
  b += rule + "\n";
  b += "PANIC DETECTED - APPLICATION CRASH IMMINENT\n";
  b += rule + "\n";
  b += "Message: " + (message ? *message : std::string("Unknown panic payload")) + "\n";
  b += "Location: " + location + "\n";
  b += "Thread: " + thread_debug + "\n";
  b += "Timestamp: " + timestamp + "\n";
  b += rule + "\n";
  return b;
}

void panic_hook(const std::string* message, const std::string& location) {
  auto name = fw::thread_name();
  auto banner = panic_banner(message, location, debug_string(name ? *name : "unnamed"), rfc3339_local_now());
  // Records still held for the outputs go first, so that the banner follows them.
  klog::flush();
  std::fputs((banner + "\n").c_str(), stderr);
  std::fflush(stderr);
  // The banner always reaches stderr; it is also logged as an error when logging is enabled, and
  // the last flush pushes that record out before the process ends.
  if (klog::enabled()) klog::error(kTgt, "{}", banner);
  klog::flush();
}

void install_panic_hook() {
  fw::set_panic_hook(&panic_hook);
  std::set_terminate(&terminate_handler);
}

fw::plugins::LogOptions default_log_options() {
  fw::plugins::LogOptions o;
  o.console = true;
  o.extra_file_names = {"logs"};
  o.level = klog::Level::Info;
  o.target_levels = {{std::string(klog::kWsClientTarget), klog::Level::Warn},
                     {std::string(klog::kWsClientTlsTarget), klog::Level::Warn}};
  return o;
}

// The plug-in order given here is the order in which they are registered.
fw::Builder make_builder(fw::plugins::LogOptions log_options) {
  fw::Builder b;
  b.plugin(fw::plugins::shell())
      .plugin(fw::plugins::updater())
      .plugin(fw::plugins::process())
      .plugin(fw::plugins::single_instance(&on_second_instance))
      .plugin(fw::plugins::deep_link())
      .plugin(fw::plugins::log(std::move(log_options)))
      .plugin(fw::plugins::notification())
      .plugin(fw::plugins::dialog())
      .plugin(fw::plugins::fs())
      .plugin(fw::plugins::upload())
      .plugin(fw::plugins::http())
      .plugin(fw::plugins::store())
      .plugin(fw::plugins::opener());
  b.invoke_handler(&commands::command_dispatcher);
  b.setup(&setup_app);
  return b;
}

fw::Context build_context_on_thread() {
  struct Job {
    fw::Context context;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8 MiB, the stack size that the error message below names.
  pthread_attr_setstacksize(&attr, 8388608);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        // The lambda captures nothing, so it converts to the function pointer pthread_create
        // needs. job lives on the caller's stack and stays valid because the caller joins before
        // reading it.
        auto* j = static_cast<Job*>(p);
        fw::use_signal_stack();
        fw::set_thread_name("context-builder");
        try {
          j->context = build_app_context();
        } catch (...) {
          // Any exception from building the context is only flagged here and turned into exit
          // status 101 after the join.
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::fputs("the generated application context panicked during creation\n", stderr);
    std::exit(101);
  }
  return job.context;
}

void spawn_zombie_monitor(fw::AppHandle app, std::shared_ptr<state::AppState> st) {
  auto handle = fw::spawn(browser::zombie_monitor::start_zombie_monitor(app, st));
  // block_on waits until the task's handle is stored under the zombie_monitor_task lock, so the
  // slot is filled before setup goes on.
  fw::block_on([](std::shared_ptr<state::AppState> st, fw::TaskHandle<void> h) -> fw::awaitable<void> {
    auto slot = co_await st->zombie_monitor_task.lock();
    *slot = std::move(h);
  }(st, std::move(handle)));
}

korvane::Result<void> setup_app(fw::AppHandle app) {
  // 1. From here on a panic is reported with the banner.
  install_panic_hook();
  // 2. Start banner.
  const auto rule = banner_rule();
  klog::info(kTgt, "{}", rule);
  klog::info(kTgt, "Korvane QA Agent starting...");
  klog::info(kTgt, "Version: 3.0.3");
  klog::info(kTgt, "Platform: {}", platform::kName);
  klog::info(kTgt, "Architecture: {}", platform::kArch);
  klog::info(kTgt, "{}", rule);
  // 3-4. The one shared state, managed by the framework.
  auto st = state::AppState::new_();
  // The state is managed before the steps below, which reach it through the application.
  app->manage(st);
  klog::info(kTgt, "Application state initialized");
  // 5. Configuration banner.
  config::log_config();
  // 6. Opened deep links.
  subscribe_deep_links(app);
  // 7-8. Zombie monitor.
  spawn_zombie_monitor(app, st);
  klog::info(kTgt, "Zombie process monitor started");
  // 9. The close handler of window "main", when there is such a window.
  if (auto window = app->get_window("main"); window && window->has_webview())
    attach_main_window_handler(app, st, window);
  // An exit or restart asked for by the page runs the same shutdown first.
  install_shutdown_before_end(app, st);
  return {};
}

}  // namespace lib

void lib::name_main_thread() { fw::set_thread_name("main"); }

void run() {
  fw::ignore_broken_pipes();
  lib::name_main_thread();
  auto context = lib::build_context_on_thread();
  auto builder = lib::make_builder(lib::default_log_options());
  int status = fw::run_gtk_application(builder, context);
  // Shutdown tasks get at most two seconds before the downloads are cleaned up and the process
  // ends.
  lib::wait_for_shutdown_tasks(std::chrono::seconds(2));
  fw::updater::remove_unfinished_downloads();
  // The event loop has ended with the last window. Tasks may still be parked on the pool
  // (their owners are gone): end the process here rather than unwind under them.
  klog::flush();
  std::fflush(stdout);
  // _Exit skips static destructors and stdio's own flushing, which is why the log and stdout are
  // flushed just before it.
  std::_Exit(status);
}

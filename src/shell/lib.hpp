#pragma once
// The library's entry: assembles the application from the framework, its plug-ins, the
// command handler and the setup hook, and runs it.
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/plugins.hpp"

namespace state {
class AppState;
}

// Builds and runs the desktop application; returns after the event loop has ended.
void run();

namespace lib {

inline constexpr const char* kTarget = "korvane_app_lib";

// run's first steps: the default builder with the thirteen plug-ins in order, the command
// handler and the setup hook. The console output is stdout in the application.
fw::Builder make_builder(fw::plugins::LogOptions log_options);
// The log plug-in's settings of the application.
fw::plugins::LogOptions default_log_options();

// Builds the application context on a named thread with an 8 MiB stack and waits for it.
// Exits the process with status 101 when building it fails.
fw::Context build_context_on_thread();

korvane::Result<void> setup_app(fw::AppHandle app);
void spawn_zombie_monitor(fw::AppHandle app, std::shared_ptr<state::AppState> state);

// Names the thread that runs the event loop "main", as panic reports show it.
void name_main_thread();

// Installs panic_hook for escaping task exceptions and for std::terminate (which then
// ends the process with status 101).
void install_panic_hook();
// The process-wide panic report (message null when the payload is not text).
void panic_hook(const std::string* message, const std::string& location);
// The banner panic_hook writes, without the trailing extra line feed.
std::string panic_banner(const std::string* message, const std::string& location, const std::string& thread_debug,
                         const std::string& timestamp);
// The debug form of a text: in double quotes, with escapes.
std::string debug_string(const std::string& s);
// Current local date and time in RFC 3339 form with offset; fraction only as needed.
std::string rfc3339_local_now();
std::string rfc3339_local(std::int64_t unix_seconds, std::uint32_t nanos);

std::string banner_rule();  // 63 "═"

}  // namespace lib

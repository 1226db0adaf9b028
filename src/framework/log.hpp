#pragma once
// Thin logging facade. spdlog stays in log.cpp; callers only see fmt/core.h.
#include <fmt/core.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace klog {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

// Targets of the WebSocket client's own modules: they pass only at Warn and above.
inline constexpr std::string_view kWsClientTarget = "ws_client";
inline constexpr std::string_view kWsClientTlsTarget = "ws_client::tls";

struct Config {
  bool to_stdout = true;   // the console output (stdout in the app, stderr in the test host)
  bool console_is_stderr = false;
  std::vector<std::filesystem::path> files;  // each opened for appending
  Level max_level = Level::Info;
  std::vector<std::pair<std::string, Level>> target_levels;  // per-target maximum level (prefix match on module path)
};

// Starts the logger. A file that already holds more than 40000 bytes is begun anew.
void init(const Config& config);
// True once init ran and until shutdown.
bool enabled();
bool would_log(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);
void flush();
// Writes the records still held for batching straight to their outputs, with nothing but
// write(2): callable from a signal handler (a crash), where flush() is not.
void write_held_records_after_crash();

// "[2025-03-01][09:15:02][INFO][target] message" (UTC).
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::int64_t unix_seconds);

// Removes a log file left by an earlier run when it holds more than the limit.
inline constexpr std::uintmax_t kMaxLogFileBytes = 40000;
void reset_oversized(const std::filesystem::path& file);

// Test hook: every record that passes the filter is also handed to this sink.
using CaptureFn = void (*)(Level, std::string_view target, std::string_view message, void* user);
void set_capture(CaptureFn fn, void* user);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!would_log(level, target)) return;
  write(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Error, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Debug, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Trace, target, f, std::forward<Args>(args)...);
}

}  // namespace klog

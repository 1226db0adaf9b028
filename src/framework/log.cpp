#include "framework/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>

namespace klog {
namespace {

struct State {
  std::mutex mu;
  std::shared_ptr<spdlog::logger> logger;
  Config config;
  CaptureFn capture = nullptr;
  void* capture_user = nullptr;
};

State& state() {
  static State* s = new State();  // never destroyed: usable from exit handlers and late threads
  return *s;
}

std::atomic<bool> g_enabled{false};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, level_name(level), target, message);
}

void reset_oversized(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (!ec && size > kMaxLogFileBytes) std::filesystem::remove(file, ec);
}

void init(const Config& config) {
  std::vector<spdlog::sink_ptr> sinks;
  if (config.to_stdout) {
    if (config.console_is_stderr)
      sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    else
      sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  }
  for (const auto& file : config.files) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    reset_oversized(file);
    try {
      sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false));
    } catch (const std::exception& e) {
      // An unreadable or unwritable log file costs that output only.
      fmt::print(stderr, "cannot open log file {}: {}\n", file.string(), e.what());
    }
  }
  auto logger = std::make_shared<spdlog::logger>("korvane", sinks.begin(), sinks.end());
  logger->set_pattern("%v");
  logger->set_level(spdlog::level::trace);
  // Every record reaches the files at once: a crash must not lose the last lines.
  logger->flush_on(spdlog::level::info);
  auto& s = state();
  std::lock_guard lk(s.mu);
  s.logger = std::move(logger);
  s.config = config;
  g_enabled = true;
}

bool enabled() {
  if (g_enabled.load()) return true;
  auto& s = state();
  std::lock_guard lk(s.mu);
  return s.capture != nullptr;
}

static Level max_for(const Config& config, std::string_view target) {
  Level max = config.max_level;
  std::size_t best = 0;
  for (const auto& [prefix, lvl] : config.target_levels) {
    bool match = target == prefix ||
                 (target.size() > prefix.size() && target.substr(0, prefix.size()) == prefix &&
                  target.substr(prefix.size(), 2) == "::");
    if (match && prefix.size() >= best) {
      best = prefix.size();
      max = lvl;
    }
  }
  return max;
}

bool would_log(Level level, std::string_view target) {
  auto& s = state();
  if (s.capture) return true;
  if (!g_enabled.load()) return false;
  std::lock_guard lk(s.mu);
  return static_cast<int>(level) <= static_cast<int>(max_for(s.config, target));
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& s = state();
  std::shared_ptr<spdlog::logger> logger;
  bool pass = false;
  {
    std::lock_guard lk(s.mu);
    pass = static_cast<int>(level) <= static_cast<int>(max_for(s.config, target));
    if (s.capture) s.capture(level, target, message, s.capture_user);
    if (!g_enabled.load() || !pass) return;
    logger = s.logger;
  }
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  logger->log(spdlog::level::info, format_line(level, target, message, secs));
}

void flush() {
  auto& s = state();
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lk(s.mu);
    logger = s.logger;
  }
  if (logger) logger->flush();
}

void set_capture(CaptureFn fn, void* user) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  s.capture = fn;
  s.capture_user = user;
}

}  // namespace klog

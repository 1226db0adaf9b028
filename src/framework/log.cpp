#include "framework/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "framework/signal_stack.hpp"

namespace klog {
namespace {

// Records are held in memory and reach their outputs in one write at a time: at once for
// a warning or an error (with everything before it), otherwise within this period, and at
// every flush (the exits of the process and the panic report call it).
constexpr auto kFlushPeriod = std::chrono::milliseconds(50);

// Formatted records wait in a buffer of fixed size that belongs to one output (the console
// or a log file) and reach its descriptor in one write(2) at a flush. The buffer never
// grows or moves, and the byte counts are atomic, so that a crash handler can hand what is
// held to write(2) without a lock or an allocation (write_held_records_after_crash).
class HeldRecords {
 public:
  HeldRecords(int fd, bool owns_fd) : fd_(fd), owns_fd_(owns_fd), data_(new char[kCapacity]) { enrol(); }
  ~HeldRecords() {
    withdraw();
    if (owns_fd_) ::close(fd_);
  }
  HeldRecords(const HeldRecords&) = delete;
  HeldRecords& operator=(const HeldRecords&) = delete;

  // Both under the owning sink's lock.
  void append(const char* p, std::size_t n) {
    if (end_.load(std::memory_order_relaxed) + n > kCapacity) flush();
    if (n > kCapacity) {
      write_all(p, n);
      return;
    }
    auto end = end_.load(std::memory_order_relaxed);
    std::memcpy(data_.get() + end, p, n);
    // Published only once the bytes are in place: a crash handler sees whole records.
    end_.store(end + n, std::memory_order_release);
  }
  void flush() {
    auto end = end_.load(std::memory_order_relaxed);
    auto done = written_.load(std::memory_order_relaxed);
    while (done < end) {
      auto n = ::write(fd_, data_.get() + done, end - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a full disk or a closed console costs these records only
      done += static_cast<std::size_t>(n);
      written_.store(done, std::memory_order_release);
    }
    // The count of held bytes goes first: a crash in between writes nothing twice.
    end_.store(0, std::memory_order_release);
    written_.store(0, std::memory_order_release);
  }

  // Async-signal-safe: plain loads and write(2).
  void write_after_crash() const {
    auto end = end_.load(std::memory_order_acquire);
    auto done = written_.load(std::memory_order_acquire);
    while (done < end) {
      auto n = ::write(fd_, data_.get() + done, end - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  static void write_all_after_crash() {
    for (auto& slot : registry())
      if (auto* held = slot.load(std::memory_order_acquire)) held->write_after_crash();
  }

 private:
  // A console holds at most this much before it writes, whatever the period; a file the same.
  static constexpr std::size_t kCapacity = 64 * 1024;
  static constexpr std::size_t kMaxOutputs = 16;

  static std::array<std::atomic<HeldRecords*>, kMaxOutputs>& registry() {
    static std::array<std::atomic<HeldRecords*>, kMaxOutputs> slots{};
    return slots;
  }
  void enrol() {
    for (auto& slot : registry()) {
      HeldRecords* empty = nullptr;
      if (slot.compare_exchange_strong(empty, this)) return;
    }
  }
  void withdraw() {
    for (auto& slot : registry()) {
      HeldRecords* self = this;
      if (slot.compare_exchange_strong(self, nullptr)) return;
    }
  }
  void write_all(const char* p, std::size_t n) {
    while (n > 0) {
      auto w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }

  int fd_;
  bool owns_fd_;
  std::unique_ptr<char[]> data_;
  std::atomic<std::size_t> end_{0};      // bytes held
  std::atomic<std::size_t> written_{0};  // of those, already written by a flush under way
};

// One output: the console (stdout or stderr) or a log file opened for appending. A record
// costs no system call; a flush hands the held ones to the descriptor in one write.
class HeldSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  HeldSink(int fd, bool owns_fd) : held_(fd, owns_fd) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    held_.append(formatted.data(), formatted.size());
  }
  void flush_() override { held_.flush(); }

 private:
  HeldRecords held_;
};

std::shared_ptr<HeldSink> open_file_sink(const std::filesystem::path& file, std::string& error) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::make_shared<HeldSink>(fd, true);
}

spdlog::level::level_enum spd_level(Level level) {
  switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
  }
  return spdlog::level::info;
}

// Flushes the logger a period after the first record that found it clean. It sleeps while
// nothing is written, and a record wakes it only when it was clean.
class Flusher {
 public:
  void written() {
    if (dirty_.load(std::memory_order_relaxed) || dirty_.exchange(true)) return;
    std::lock_guard lk(mu_);
    cv_.notify_one();
  }
  void start(std::function<void()> flush) {
    std::lock_guard lk(mu_);
    flush_ = std::move(flush);
    if (started_) return;
    started_ = true;
    fw::thread_with_signal_stack([this] { run(); }).detach();  // lives with the process, as the logger does
  }

 private:
  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return dirty_.load(); });
      lk.unlock();
      std::this_thread::sleep_for(kFlushPeriod);
      // Records written from here on set the mark again and get the next round.
      dirty_.store(false);
      lk.lock();
      auto flush = flush_;
      lk.unlock();
      if (flush) flush();
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> dirty_{false};
  bool started_ = false;
  std::function<void()> flush_;
};

struct State {
  std::mutex mu;
  std::shared_ptr<spdlog::logger> logger;
  Config config;
  CaptureFn capture = nullptr;
  void* capture_user = nullptr;
  Flusher flusher;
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
  // The date and time part changes once a second: each thread keeps its last one.
  thread_local std::int64_t stamped = INT64_MIN;
  thread_local std::string stamp;
  if (unix_seconds != stamped) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    stamp = fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}]", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour, tm.tm_min, tm.tm_sec);
    stamped = unix_seconds;
  }
  std::string line;
  line.reserve(stamp.size() + target.size() + message.size() + 10);
  line += stamp;
  line += '[';
  line += level_name(level);
  line += "][";
  line += target;
  line += "] ";
  line += message;
  return line;
}

void reset_oversized(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (!ec && size > kMaxLogFileBytes) std::filesystem::remove(file, ec);
}

void init(const Config& config) {
  std::vector<spdlog::sink_ptr> sinks;
  if (config.to_stdout) {
    sinks.push_back(std::make_shared<HeldSink>(config.console_is_stderr ? STDERR_FILENO : STDOUT_FILENO, false));
  }
  for (const auto& file : config.files) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    reset_oversized(file);
    // An unreadable or unwritable log file costs that output only.
    std::string error;
    // (fmt::print would throw when the console has gone; a lost console is no failure.)
    if (auto sink = open_file_sink(file, error))
      sinks.push_back(std::move(sink));
    else
      std::fprintf(stderr, "cannot open log file %s: %s\n", file.c_str(), error.c_str());
  }
  auto logger = std::make_shared<spdlog::logger>("korvane", sinks.begin(), sinks.end());
  logger->set_pattern("%v");
  logger->set_level(spdlog::level::trace);
  // A warning or an error reaches every output at once, with all the records before it.
  logger->flush_on(spdlog::level::warn);
  auto& s = state();
  {
    std::lock_guard lk(s.mu);
    s.logger = std::move(logger);
    s.config = config;
    g_enabled = true;
  }
  s.flusher.start([] { flush(); });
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
  logger->log(spd_level(level), format_line(level, target, message, secs));
  s.flusher.written();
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

void write_held_records_after_crash() { HeldRecords::write_all_after_crash(); }

void set_capture(CaptureFn fn, void* user) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  s.capture = fn;
  s.capture_user = user;
}

}  // namespace klog

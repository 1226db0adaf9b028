#pragma once
// Shared pieces of the browser tests: the fake cloud as a child process, Debian's
// chromium registered as the installed browser, a headless application that records its
// events, a log recorder, and small process helpers. Everything runs on loopback, and
// every process a test starts is ended by its pid.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/headless_app.hpp"
#include "framework/log.hpp"
#include "framework/runtime.hpp"
#include "state/state.hpp"

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh directory under the system temporary directory, removed at destruction.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& prefix);
  ~TempDir();
};

// The fake cloud (tests/fake-cloud/server.js) on a free loopback port.
class FakeCloud {
 public:
  FakeCloud();
  ~FakeCloud();
  const std::string& base_url() const { return base_; }  // http://127.0.0.1:P
  std::string ws_base() const;                            // ws://127.0.0.1:P
  // Plain HTTP to the fake: body text (empty on failure).
  std::string get(const std::string& path);
  std::string post(const std::string& path, const std::string& json_body);

 private:
  int pid_ = -1;
  std::string base_;
};

// An application without a window whose events are recorded.
class RecordingApp {
 public:
  explicit RecordingApp(const fs::path& data_dir);
  fw::AppHandle handle() const { return app_; }
  // Waits for an event whose payload matches (or any payload when `payload` is null).
  bool wait_event(const std::string& name, const fw::json& payload, std::chrono::milliseconds limit);
  int count(const std::string& name, const fw::json& payload);
  std::vector<std::pair<std::string, fw::json>> events();

 private:
  std::shared_ptr<fw::HeadlessApp> app_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, fw::json>> events_;
};

// Records every log line while it lives.
class LogRecorder {
 public:
  LogRecorder();
  ~LogRecorder();
  bool contains(const std::string& text);
  int count(const std::string& text);
  bool wait_for(const std::string& text, std::chrono::milliseconds limit);
  std::vector<std::string> lines();

 private:
  static void capture(klog::Level, std::string_view target, std::string_view message, void* user);
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Registers Debian's chromium in <data_dir>/chrome-binaries: a wrapper that execs
// /usr/lib/chromium/chromium (so the pid is the browser's) and its chrome-info.json.
// Gives false when chromium is not installed.
bool register_chromium(const fs::path& data_dir);
bool chromium_available();

// Runs an awaitable to its end from the test thread.
template <class T>
T run(fw::awaitable<T> a) {
  return fw::block_on(std::move(a));
}

// Process helpers.
bool process_alive(int pid);  // exists and is not a zombie
std::string proc_cmdline(int pid);                   // arguments joined by NUL
std::vector<std::string> proc_args(int pid);         // the arguments, split
std::vector<int> pids_with_cmdline_containing(const std::string& text);
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit);

// A stand-in browser: a long-running process whose command line carries the given
// argument; it is reaped by a task of its own. Gives its pid.
int start_fake_browser(const std::string& marker_arg);

// Sets PATH for the scope of the object.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& prepend);
  ~ScopedPath();

 private:
  std::string old_;
};

// Writes an executable shell script.
void write_script(const fs::path& path, const std::string& body);

}  // namespace testsupport

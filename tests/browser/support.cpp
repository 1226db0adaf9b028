/*
 * Supplies helpers for the browser tests. It provides self-removing temporary directories and a
 * fake cloud run under node, whose first stdout line gives its base URL. HTTP calls to the fake
 * are made through curl child processes that are read to the end and reaped. RecordingApp and
 * LogRecorder store events or log lines under a mutex and notify a condition variable, so waits
 * also see entries recorded before the wait began. Process helpers read /proc directly, and
 * wait_until polls a condition until a deadline.
 */
#include "support.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "browser/process_util.hpp"

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
  std::random_device rd;
  // The random 32-bit suffix is printed as eight hex digits, so prefix "t" and value 0x1f give
  // "t-0000001f".
  path = fs::temp_directory_path() / fmt::format("{}-{:08x}", prefix, rd());
  fs::create_directories(path);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Uses the error_code overload so that a failed removal does not throw from the destructor.
  fs::remove_all(path, ec);
}

namespace {
// Reads one byte at a time so nothing past the newline is taken from the pipe. It returns the text
// without the newline, or the partial text on end of input or deadline.
std::string read_line_blocking(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') break;
    line += c;
  }
  return line;
}

// args[0] is looked up on PATH and the rest are passed as arguments; args must not be empty.
// Output is read to end of input before the child is reaped, so it does not block on a full pipe.
std::string run_capture(const std::vector<std::string>& args) {
  browser::process::SpawnOptions o;
  o.search_path = true;
  o.pipe_stdout = true;
  std::vector<std::string> rest(args.begin() + 1, args.end());
  auto child = browser::process::spawn(args[0], rest, o);
  if (!child) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(child->stdout_fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(child->stdout_fd);
  int status;
  ::waitpid(child->pid, &status, 0);
  return out;
}
}  // namespace

FakeCloud::FakeCloud() {
  browser::process::SpawnOptions o;
  o.search_path = true;
  o.pipe_stdout = true;
  std::string script = std::string(KORVANE_SOURCE_DIR) + "/tests/fake-cloud/server.js";
  // With port 0 the server picks a free port. Its first stdout line must be a JSON object with
  // baseUrl.
  auto child = browser::process::spawn("node", {script, "--port", "0"}, o);
  if (!child) throw std::runtime_error("cannot start the fake cloud: " + child.error());
  pid_ = child->pid;
  auto line = read_line_blocking(child->stdout_fd, 15s);
  ::close(child->stdout_fd);
  auto j = fw::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("baseUrl")) throw std::runtime_error("fake cloud did not start: " + line);
  base_ = j["baseUrl"].get<std::string>();
}

FakeCloud::~FakeCloud() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

std::string FakeCloud::ws_base() const { return "ws://" + base_.substr(std::string("http://").size()); }

// The -s flag silences progress output so only the body is captured, and --max-time bounds a hung
// request.
std::string FakeCloud::get(const std::string& path) { return run_capture({"curl", "-s", "--max-time", "30", base_ + path}); }

std::string FakeCloud::post(const std::string& path, const std::string& body) {
  return run_capture({"curl", "-s", "--max-time", "30", "-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                      body, base_ + path});
}

RecordingApp::RecordingApp(const fs::path& data_dir) {
  app_ = std::make_shared<fw::HeadlessApp>(
      [this](const std::string& event, const fw::json& payload) {
        std::lock_guard lk(mu_);
        events_.emplace_back(event, payload);
        cv_.notify_all();
      },
      false);
  fw::Paths p;
  p.data_dir = data_dir;
  p.log_dir = data_dir / "logs";
  p.temp_dir = fs::temp_directory_path();
  app_->set_paths(p);
}

bool RecordingApp::wait_event(const std::string& name, const fw::json& payload, std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  // Scans every event recorded so far, so an event emitted before this call also satisfies the
  // wait.
  return cv_.wait_for(lk, limit, [&] {
    for (auto& [n, p] : events_)
      if (n == name && (payload.is_null() || p == payload)) return true;
    return false;
  });
}

int RecordingApp::count(const std::string& name, const fw::json& payload) {
  std::lock_guard lk(mu_);
  int c = 0;
  for (auto& [n, p] : events_)
    if (n == name && (payload.is_null() || p == payload)) ++c;
  return c;
}

// Returns a copy so the caller can iterate without holding the lock.
std::vector<std::pair<std::string, fw::json>> RecordingApp::events() {
  std::lock_guard lk(mu_);
  return events_;
}

LogRecorder::LogRecorder() { klog::set_capture(&LogRecorder::capture, this); }
LogRecorder::~LogRecorder() { klog::set_capture(nullptr, nullptr); }

void LogRecorder::capture(klog::Level, std::string_view, std::string_view message, void* user) {
  auto* self = static_cast<LogRecorder*>(user);
  // Because it is static, the environment is read once per process, at the first captured line.
  static const bool echo = std::getenv("KORVANE_TEST_LOG") != nullptr;
  // Uses %.* because a string_view need not be NUL-terminated; the echo is capped at 400
  // characters.
  if (echo) std::fprintf(stderr, "[log] %.*s\n", static_cast<int>(std::min<std::size_t>(message.size(), 400)), message.data());
  std::lock_guard lk(self->mu_);
  self->lines_.emplace_back(message);
  self->cv_.notify_all();
}

bool LogRecorder::contains(const std::string& text) { return count(text) > 0; }

// Counts lines that contain the text, not the number of occurrences.
int LogRecorder::count(const std::string& text) {
  std::lock_guard lk(mu_);
  int c = 0;
  for (auto& l : lines_)
    if (l.find(text) != std::string::npos) ++c;
  return c;
}

bool LogRecorder::wait_for(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] {
    for (auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  });
}

std::vector<std::string> LogRecorder::lines() {
  std::lock_guard lk(mu_);
  return lines_;
}

bool chromium_available() { return ::access("/usr/lib/chromium/chromium", X_OK) == 0; }

bool register_chromium(const fs::path& data_dir) {
  if (!chromium_available()) return false;
  auto dir = data_dir / "chrome-binaries";
  fs::create_directories(dir);
  auto wrapper = dir / "chromium-wrapper";
  // The exec replaces the shell, so the launched pid is chromium's own.
  write_script(wrapper, "exec /usr/lib/chromium/chromium \"$@\"\n");
  fw::json info = fw::json::object();
  info["platform"] = "linux64";
  info["buildId"] = "156.0.0.0";
  info["executablePath"] = wrapper.string();
  info["downloadedAt"] = "2025-01-01T00:00:00Z";
  // The temporary stream is flushed and closed at the end of the statement.
  std::ofstream(dir / "chrome-info.json") << info.dump(2);
  return true;
}

// Reads a /proc file; a process that ends while it is read gives an empty text.
static std::string read_proc(const std::string& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string((std::istreambuf_iterator<char>(in)), {});
  } catch (const std::exception&) {
    return {};
  }
}

bool process_alive(int pid) {
  std::string all = read_proc("/proc/" + std::to_string(pid) + "/stat");
  if (all.empty()) return false;
  // The state letter follows the last ')' and a space; rfind is used because the command name in
  // parentheses may itself contain ')'. For "7 (a) b) Z 1", the last ')' is followed by " Z", so
  // the process is treated as a zombie.
  auto close = all.rfind(')');
  if (close == std::string::npos || close + 2 >= all.size()) return false;
  return all[close + 2] != 'Z';
}

std::string proc_cmdline(int pid) { return read_proc("/proc/" + std::to_string(pid) + "/cmdline"); }

std::vector<std::string> proc_args(int pid) {
  auto raw = proc_cmdline(pid);
  std::vector<std::string> out;
  std::string cur;
  // Each NUL ends one argument, so empty arguments in the middle are kept; text after the last NUL
  // is added after the loop.
  for (char c : raw) {
    if (c == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::vector<int> pids_with_cmdline_containing(const std::string& text) {
  std::vector<int> out;
  for (auto& e : fs::directory_iterator("/proc")) {
    auto name = e.path().filename().string();
    // Only all-digit entries in /proc are process directories.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    int pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    // A process that ends between listing and reading gives an empty command line and is skipped;
    // zombies are excluded.
    if (proc_cmdline(pid).find(text) != std::string::npos && process_alive(pid)) out.push_back(pid);
  }
  return out;
}

// Polls every 25 ms. One more check after the deadline counts a condition that became true during
// the last sleep.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return cond();
}

int start_fake_browser(const std::string& marker_arg) {
  browser::process::SpawnOptions o;
  o.search_path = true;
  // The system's interpreter itself: a "python3" found on PATH can be a version manager's
  // shim that goes through other programs (and other command lines) before python runs.
  const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  // With -c, the marker becomes an argument the script ignores; it only puts the marker into the
  // command line so the process can be found.
  auto child = browser::process::spawn(python, {"-c", "import time; time.sleep(600)", marker_arg}, o);
  if (!child) return -1;
  // Reaps the child in a background task so that, once killed, it does not linger as a zombie.
  fw::spawn(browser::process::wait_child(child->pid));
  // Wait until python has replaced the forked image (its command line is then ours).
  wait_until([&] { return proc_cmdline(child->pid).find(marker_arg) != std::string::npos; }, 5s);
  return child->pid;
}

ScopedPath::ScopedPath(const std::string& prepend) {
  const char* p = std::getenv("PATH");
  // An unset PATH is treated as empty, giving "prepend:". The destructor then sets PATH to ""
  // rather than unsetting it.
  old_ = p ? p : "";
  ::setenv("PATH", (prepend + ":" + old_).c_str(), 1);
}
ScopedPath::~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

void write_script(const fs::path& path, const std::string& body) {
  {
    // The inner scope closes and flushes the file before its permissions are set.
    std::ofstream out(path);
    out << "#!/bin/sh\n" << body;
  }
  // Grants the owner full access and read and execute to everyone else, that is mode 0755.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace testsupport

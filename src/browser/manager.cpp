/*
 * Starts and ends the Chrome processes behind test sessions. launch_browser ends the running
 * profile and session browsers and prepares a user-data directory. It then spawns Chrome with
 * retries, reads the DevTools WebSocket URL from its standard error and records the session in
 * AppState, leaving reaping and the CDP bridge to background tasks. close_browser bounds
 * perform_browser_close with a timeout. Once the session record leaves the map, the rest of the
 * close runs as a detached task counted by PendingCleanup, and wait_for_pending_cleanups polls
 * that count. kill_process signals a pid only when its ps command line contains a guard path.
 */
#include "browser/manager.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "bridge/cdp_bridge.hpp"
#include "browser/cdp_client.hpp"
#include "browser/chrome_path.hpp"
#include "browser/process_util.hpp"
#include "browser/profiles.hpp"
#include "browser/zombie_monitor.hpp"
#include "framework/log.hpp"
#include "state/config.hpp"
#include "state/state.hpp"

namespace browser::manager {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "korvane_app_lib::browser::manager";
// Prefix of temporary user-data directory names. is_temp_dir_of matches the prefix followed by the
// test id anywhere in a path.
constexpr std::string_view kTempMarker = "korvane-browser-";
// Spawn tries in all. CHROME_SPAWN_RETRY_BASE times the failed attempt's number is the wait before
// the next try.
constexpr int kSpawnAttempts = 3;
constexpr std::size_t kStderrBuffer = 8192;

std::string trim(std::string_view s) {
  // Only ASCII whitespace is trimmed; other bytes are kept as they are.
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Uses the error_code's own message, whatever its category, followed by its numeric value.
std::string fs_error_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

// Whether a user-data directory is this test's temporary one (only those are removed).
bool is_temp_dir_of(const std::string& dir, const std::string& test_id) {
  // This is a substring match: dir "/tmp/korvane-browser-abc" with test id "abc" gives true, and a
  // persistent profile path without the marker gives false.
  return dir.find(std::string(kTempMarker) + test_id) != std::string::npos;
}

// The display form of a session id in error texts: quoted, control bytes escaped.
std::string debug_id(std::string_view id) {
  std::string out = "\"";
  for (char c : id) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Work a close leaves running on its own, counted so that the shutdown can wait for it.
std::atomic<int> g_pending_cleanups{0};
// A move-only counting token. Construction increments g_pending_cleanups, and a move transfers the
// duty to decrement, so each count is dropped once, by the last owner. Passed by value into
// detached coroutines, it lives in their frames until they end.
class PendingCleanup {
 public:
  PendingCleanup() { ++g_pending_cleanups; }
  PendingCleanup(PendingCleanup&& o) noexcept : counted_(std::exchange(o.counted_, false)) {}
  PendingCleanup(const PendingCleanup&) = delete;
  PendingCleanup& operator=(const PendingCleanup&) = delete;
  PendingCleanup& operator=(PendingCleanup&&) = delete;
  ~PendingCleanup() {
    if (counted_) --g_pending_cleanups;
  }

 private:
  bool counted_ = true;
};

// A close from the kill of the browser on, once its record is out of the map.
fw::awaitable<korvane::Result<void>> finish_browser_close(fw::AppHandle app, state::SharedSession shared,
                                                          std::string test_id, PendingCleanup pending);

// Removes a temporary user-data directory after the clean-up wait. The browser's helper
// processes may still be ending and writing into it, so a failed removal is tried again
// twice before it is reported.
void schedule_dir_removal(std::string dir) {
  // dir and the token are coroutine parameters, not lambda captures. They are therefore copied
  // into the coroutine frame and outlive the temporary lambda, which is destroyed once spawn
  // returns.
  fw::spawn([](std::string dir, PendingCleanup) -> fw::awaitable<void> {
    co_await fw::sleep(config::USER_DATA_CLEANUP_WAIT);
    std::error_code ec;
    // Three tries in all: one after the clean-up wait, then two more 500 ms apart. Only the last
    // error is reported.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0) co_await fw::sleep(std::chrono::milliseconds(500));
      auto remove = [&dir]() {
        std::error_code e;
        fs::remove_all(dir, e);
        return e;
      };
      // remove_all runs on a blocking thread, so deleting a large profile tree does not stall the
      // event loop.
      ec = co_await fw::spawn_blocking(std::move(remove));
      if (!ec) break;
    }
    if (ec)
      klog::warn(kTarget, "Failed to remove user data dir: {}", fs_error_text(ec));
    else
      klog::info(kTarget, "User data dir cleaned up successfully");
  }(std::move(dir), PendingCleanup()));
}

// The browser's process: its output is drained so that it never blocks on a full pipe,
// and it is reaped when it ends.
fw::awaitable<void> watch_browser_exit_task(process::Child child) {
  int pid = child.pid;
  // Both pipes are drained concurrently while the exit is awaited. Reaping stops the ended browser
  // from lingering as a zombie.
  fw::spawn(process::drain(child.stdout_fd));
  fw::spawn(process::drain(child.stderr_fd));
  co_await process::wait_child(pid);
  klog::info(kTarget, "Chrome process {} exited", pid);
}

// A browser that was started but cannot be recorded is ended through its own handle
// (it is our unreaped child, so the pid cannot belong to anything else).
fw::awaitable<void> end_unrecorded_browser(process::Child child) {
  // pid values of 0 or below are skipped, because kill with such a pid signals process groups. The
  // pipes are closed and the child is reaped, so it does not stay a zombie.
  if (child.pid > 0) ::kill(child.pid, SIGKILL);
  if (child.stdout_fd >= 0) ::close(child.stdout_fd);
  if (child.stderr_fd >= 0) ::close(child.stderr_fd);
  co_await process::wait_child(child.pid);
}

fw::awaitable<void> connect_browser_task(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                         std::string session_id, std::string cdp_url, BridgeConfig bridge) {
  // This runs after launch_browser has returned, so failures can only be logged. The bridge is
  // connected only if the CDP setup succeeded.
  auto setup = co_await cdp_client::setup_cdp_connection(session_id, cdp_url, state);
  if (!setup) {
    klog::error(kTarget, "Failed to setup CDP connection: {}", setup.error());
    co_return;
  }
  auto connected = co_await websocket::cdp_bridge::connect_cdp_bridge(app, state, session_id, std::move(bridge));
  if (!connected) klog::error(kTarget, "Failed to connect CDP bridge: {}", connected.error());
}

// Holds a descriptor for reading without owning it: it stays open when the reader ends.
struct BorrowedDescriptor {
  // release() in the destructor detaches the descriptor from asio, so destroying the stream does
  // not close the pipe. watch_browser_exit_task drains that pipe later.
  asio::posix::stream_descriptor d;
  BorrowedDescriptor(const fw::Executor& ex, int fd) : d(ex, fd) {}
  ~BorrowedDescriptor() { d.release(); }
};
}  // namespace

// ---------------------------------------------------------------------------------------
// Small pure pieces

korvane::Result<void> check_session_id(std::string_view id) {
  // The id becomes a single path component in temp_user_data_dir, so ids such as "..", "a/b" or
  // "a\b" are refused, as is any id holding NUL.
  bool bad = id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
             id.find('\\') != std::string_view::npos || id.find('\0') != std::string_view::npos;
  if (bad)
    return korvane::fail(fmt::format(
        "Invalid session id {}: it must not be empty, \".\" or \"..\", nor contain \"/\", \"\\\" or NUL",
        debug_id(id)));
  return {};
}

std::string temp_user_data_dir(const std::string& session_id) {
  std::error_code ec;
  // If the system temp directory cannot be determined, /tmp is used. Session "s1" gives
  // "<tmp>/korvane-browser-s1".
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return (tmp / (std::string(kTempMarker) + session_id)).string();
}

std::vector<std::string> chrome_args(const std::string& user_data_dir, bool headless) {
  // With --remote-debugging-port=0 Chrome picks a free port and announces the endpoint on standard
  // error, where extract_cdp_url finds it.
  std::vector<std::string> a = {
      "--user-data-dir=" + user_data_dir,
      "--remote-debugging-port=0",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-breakpad",
      "--disable-client-side-phishing-detection",
      "--disable-default-apps",
      "--disable-dev-shm-usage",
      "--disable-extensions",
      "--disable-features=site-per-process",
      "--disable-hang-monitor",
      "--disable-ipc-flooding-protection",
      "--disable-popup-blocking",
      "--disable-prompt-on-repost",
      "--disable-renderer-backgrounding",
      "--disable-sync",
      "--disable-translate",
      "--metrics-recording-only",
      "--no-sandbox",
      "--safebrowsing-disable-auto-update",
      "--enable-automation",
  };
  // --headless=new is appended last, and only for headless launches.
  if (headless) a.push_back("--headless=new");
  return a;
}

std::optional<std::string> cdp_url_from_line(std::string_view line) {
  if (line.find("DevTools listening on") == std::string_view::npos) return std::nullopt;
  auto first = line.find("ws://");
  if (first == std::string_view::npos) return std::nullopt;
  auto rest = line.substr(first + 5);
  auto second = rest.find("ws://");
  if (second != std::string_view::npos) rest = rest.substr(0, second);
  return "ws://" + trim(rest);
}

fw::awaitable<std::optional<std::string>> find_chrome_binary(fw::AppHandle app) {
  // The lookup reads files, so it runs on a blocking thread. Its error is logged, and the caller
  // sees only an empty optional.
  auto lookup = [app]() { return chrome_path::get_chrome_path(app); };
  auto path = co_await fw::spawn_blocking(std::move(lookup));
  if (!path) {
    klog::error(kTarget, "Chrome for Testing not found: {}", path.error());
    co_return std::nullopt;
  }
  klog::info(kTarget, "Found Chrome for Testing at: {}", *path);
  co_return *path;
}

// ---------------------------------------------------------------------------------------
// The DevTools endpoint on standard error

fw::awaitable<korvane::Result<std::string>> extract_cdp_url(int stderr_fd) {
  // The descriptor is borrowed, so the pipe stays open for the drain task once the URL has been
  // found.
  BorrowedDescriptor in(co_await asio::this_coro::executor, stderr_fd);
  std::string buffer;
  for (;;) {
    // The buffer is capped at 1 << 20 bytes. On success n counts the line feed, and bytes past the
    // line stay in the buffer for the next round.
    auto [ec, n] = co_await asio::async_read_until(in.d, asio::dynamic_buffer(buffer, 1 << 20), '\n',
                                                   asio::as_tuple(asio::use_awaitable));
    std::string line;
    if (!ec) {
      line = buffer.substr(0, n - 1);
      buffer.erase(0, n);
    } else if (ec == asio::error::eof) {
      // At end of output an empty buffer ends the search. Otherwise the remaining text is checked
      // as one last line before giving up.
      if (buffer.empty()) co_return korvane::fail("CDP URL not found in Chrome output");
      line = std::move(buffer);  // the last line, without a line feed
      buffer.clear();
    } else if (ec == asio::error::not_found) {
      // A line longer than the read limit: look at what is there and go on.
      line = std::move(buffer);
      buffer.clear();
    } else {
      co_return korvane::fail(fmt::format("{} (os error {})", ec.message(), ec.value()));
    }
    // Removes the carriage return of a CRLF line ending.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Output that is not UTF-8 ends the search with an error instead of skipping the line.
    if (!process::is_valid_utf8(line)) co_return korvane::fail("stream did not contain valid UTF-8");
    klog::debug(kTarget, "Chrome stderr: {}", line);
    if (auto url = cdp_url_from_line(line)) co_return *url;
    if (ec == asio::error::eof) co_return korvane::fail("CDP URL not found in Chrome output");
  }
}

// ---------------------------------------------------------------------------------------
// Launch

fw::awaitable<korvane::Result<void>> launch_browser(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                                    std::string session_id, SessionContext context, bool headless,
                                                    BridgeConfig bridge, std::optional<std::string> profile_id) {
  klog::info(kTarget, "Launching browser for session {} ({})", session_id,
             websocket::message_types::diagnostic_name(context));
  // A session id that cannot name a directory is refused before anything is closed: a
  // bad launch request must not end the browser that is running.
  if (auto ok = check_session_id(session_id); !ok) {
    klog::error(kTarget, "{}", ok.error());
    co_return korvane::fail(ok.error());
  }
  klog::info(kTarget, "Closing all existing browsers before session {}", session_id);

  // Profile browsers and session browsers both end before a directory is prepared. The wait then
  // gives the exiting processes time to release their profiles.
  co_await profiles::kill_all_profile_browsers(app, state);
  co_await close_all_browsers(app, state);
  co_await fw::sleep(config::PROCESS_EXIT_WAIT);

  std::string user_data_dir;
  if (!profile_id) {
    klog::info(kTarget, "Using temporary browser profile");
    user_data_dir = temp_user_data_dir(session_id);
    std::error_code ec;
    // create_directories also succeeds when the directory is left over from an earlier run with
    // the same session id.
    fs::create_directories(user_data_dir, ec);
    if (ec) co_return korvane::fail(fmt::format("Failed to create user data dir: {}", fs_error_text(ec)));
  } else {
    klog::info(kTarget, "Using persistent browser profile: {}", *profile_id);
    auto path = profiles::get_profile_path(app, *profile_id);
    if (!path) co_return korvane::fail(path.error());
    user_data_dir = path->string();
    // A failed last_used update only logs a warning; the launch goes on.
    auto used = co_await profiles::update_profile_last_used(app, *profile_id);
    if (!used) klog::warn(kTarget, "Failed to update profile last_used: {}", used.error());
  }

  auto chrome = co_await find_chrome_binary(app);
  // Besides the error text, the "chrome-missing" event tells the interface that the browser must
  // be downloaded.
  if (!chrome) {
    klog::error(kTarget, "Chrome for Testing not available for session {}", session_id);
    (void)app->emit("chrome-missing", nullptr);
    co_return korvane::fail(
        "Chrome for Testing is not installed. Please download it from Settings → Browser Setup, or wait for the "
        "automatic download to complete.");
  }
  klog::info(kTarget, "Using Chrome binary: {}", *chrome);

  auto args = chrome_args(user_data_dir, headless);

  struct stat st {};
  // Checked again here, so a binary that cannot be accessed or lacks an execute bit gets its own
  // error text before any spawn attempt.
  if (::stat(chrome->c_str(), &st) != 0) {
    auto text = process::os_error_text(errno);
    klog::error(kTarget, "Failed to check Chrome binary metadata: {}", text);
    co_return korvane::fail(fmt::format("Failed to access Chrome binary: {}", text));
  }
  if ((st.st_mode & 0111) == 0) {
    klog::error(kTarget, "Chrome binary is not executable: {}", *chrome);
    co_return korvane::fail(fmt::format("Chrome binary is not executable. Please check file permissions: {}", *chrome));
  }

  klog::info(kTarget, "Spawning Chrome process with {} args", args.size());
  process::SpawnOptions so;
  so.pipe_stdout = true;
  so.pipe_stderr = true;
  std::optional<process::Child> child;
  std::string last_error;
  // Up to three tries. After failed try k the wait is CHROME_SPAWN_RETRY_BASE × k, so base B gives
  // waits of B and then 2B, and no wait follows the last try.
  for (int attempt = 1; attempt <= kSpawnAttempts; ++attempt) {
    auto spawned = process::spawn(*chrome, args, so);
    if (spawned) {
      if (attempt > 1) klog::info(kTarget, "Chrome spawn succeeded on attempt {}/{}", attempt, kSpawnAttempts);
      child = *spawned;
      break;
    }
    last_error = spawned.error();
    klog::warn(kTarget, "Chrome spawn attempt {}/{} failed: {}", attempt, kSpawnAttempts, last_error);
    if (attempt < kSpawnAttempts) {
      auto delay = config::CHROME_SPAWN_RETRY_BASE * attempt;
      klog::info(kTarget, "Retrying after {}...", config::debug_duration(delay));
      co_await fw::sleep(delay);
    }
  }
  if (!child)
    co_return korvane::fail(fmt::format(
        "Failed to spawn Chrome after {} attempts: {}. On macOS, if you see permission errors, please ensure the app "
        "has necessary permissions in System Settings > Privacy & Security > App Management. Chrome path: {}",
        kSpawnAttempts, last_error, *chrome));

  // Stored as an unsigned 32-bit value in the session record and in the zombie-monitor metadata.
  auto pid = static_cast<std::uint32_t>(child->pid);
  klog::info(kTarget, "Chrome process started with PID: {}", pid);
  // Without a standard-error pipe the endpoint cannot be read. Nothing records the browser yet, so
  // it is ended and reaped here.
  if (child->stderr_fd < 0) {
    co_await end_unrecorded_browser(*child);
    co_return korvane::fail("Failed to capture Chrome stderr");
  }

  // Three outcomes are handled below: a timeout leaves the optional empty, a read error is a
  // failed Result, and success holds the URL.
  auto found = co_await fw::with_timeout(config::CDP_URL_TIMEOUT, extract_cdp_url(child->stderr_fd));
  if (!found) {
    co_await end_unrecorded_browser(*child);
    co_return korvane::fail(
        "Timeout waiting for Chrome CDP endpoint. This may occur if Chrome was blocked by macOS security settings. "
        "Please check System Settings > Privacy & Security > App Management and ensure this app is allowed to manage "
        "other applications.");
  }
  if (!*found) {
    co_await end_unrecorded_browser(*child);
    co_return korvane::fail(fmt::format("Failed to get CDP URL: {}", found->error()));
  }
  std::string cdp_url = **found;
  klog::info(kTarget, "Chrome CDP endpoint: {}", cdp_url);

  // The browser is recorded in the session map and then in the zombie-monitor metadata before any
  // background task starts.
  co_await state->add_test_session(session_id,
                                   state::TestSession::new_(session_id, context, pid, user_data_dir, cdp_url));
  co_await state->register_test_metadata(session_id,
                                         std::make_shared<zombie_monitor::TestProcessMetadata>(pid, user_data_dir));

  // The reaper takes the child's pipes. The connect task uses the recorded session.
  fw::spawn(watch_browser_exit_task(*child));
  fw::spawn(connect_browser_task(app, state, session_id, cdp_url, std::move(bridge)));

  (void)app->emit("session:launched", fw::json(session_id));
  co_return korvane::Result<void>{};
}

// ---------------------------------------------------------------------------------------
// Close

fw::awaitable<korvane::Result<void>> close_browser(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                                   std::string test_id) {
  klog::info(kTarget, "🔄 [close_browser] Starting cleanup for test {}", test_id);
  // perform_browser_close runs under BROWSER_CLOSE_TIMEOUT. Its own failure is passed on
  // unchanged.
  auto r = co_await fw::with_timeout(config::BROWSER_CLOSE_TIMEOUT, perform_browser_close(app, state, test_id));
  if (r) {
    if (*r) {
      klog::info(kTarget, "✅ [close_browser] Cleanup completed successfully for test {}", test_id);
      co_return korvane::Result<void>{};
    }
    klog::error(kTarget, "❌ [close_browser] Cleanup failed for test {}: {}", test_id, r->error());
    co_return korvane::fail(r->error());
  }
  klog::error(kTarget, "⏱️  [close_browser] Cleanup timed out after 10s for test {}", test_id);
  // On timeout, the pid is looked up in the zombie-monitor metadata. perform_browser_close removes
  // that entry first, so once it has started there is usually no pid to kill here.
  std::optional<std::uint32_t> pid;
  {
    auto map = co_await state->test_metadata.read();
    auto it = map->find(test_id);
    if (it != map->end()) pid = it->second->pid;
  }
  if (pid) {
    // The result of the unguarded kill is discarded; the timeout error is returned either way.
    klog::warn(kTarget, "🔄 [close_browser] Attempting unguarded kill of PID {} due to timeout", *pid);
    (void)co_await zombie_monitor::kill_process_unguarded(*pid);
  }
  co_return korvane::fail("Cleanup timeout after 10 seconds");
}

fw::awaitable<korvane::Result<void>> perform_browser_close(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                                           std::string test_id) {
  // The order is: monitor metadata, then the CDP bridge, then the session record. A bridge error
  // is only logged, and the close goes on.
  co_await state->remove_test_metadata(test_id);
  klog::debug(kTarget, "🔄 [close_browser] Removed from zombie monitor: {}", test_id);

  auto bridge = co_await websocket::cdp_bridge::close_cdp_bridge(state, test_id);
  if (bridge)
    klog::debug(kTarget, "🔄 [close_browser] CDP bridge closed for test {}", test_id);
  else
    klog::warn(kTarget, "⚠️  [close_browser] Error closing CDP bridge for test {}: {}", test_id, bridge.error());

  klog::debug(kTarget, "🔄 [close_browser] Looking up test session for {}", test_id);
  auto shared = co_await state->remove_test_session(test_id);
  // A session that is missing from the map ends the close with an error, and no process is killed.
  if (!shared) {
    klog::warn(kTarget, "⚠️  [close_browser] Test session {} not found (may have been already removed)", test_id);
    co_return korvane::fail(fmt::format("Test session {} not found", test_id));
  }
  // The record is out of the map, so nobody else will ever end this browser: the rest of
  // the close runs as a task of its own that goes to its end even when this close is
  // cancelled (a disconnect aborting its caller, the close limit). Waiting for it here
  // can be cancelled; the task cannot.
  auto rest = fw::spawn(finish_browser_close(std::move(app), std::move(shared), test_id, PendingCleanup()));
  // An empty join result means the task gave no value; that becomes an error here.
  auto finished = co_await rest.join();
  if (!finished) co_return korvane::fail(fmt::format("Close of test {} ended unexpectedly", test_id));
  co_return std::move(*finished);
}

namespace {
fw::awaitable<korvane::Result<void>> finish_browser_close(fw::AppHandle app,
                                                          state::SharedSession shared,
                                                          std::string test_id, PendingCleanup) {
  klog::debug(kTarget, "🔄 [close_browser] Acquired test session for {}", test_id);
  // Holds the session lock for the rest of the close.
  auto session = co_await shared->lock();

  if (session->handler_task) {
    klog::debug(kTarget, "🔄 [close_browser] Stopping handler task for test {}", test_id);
    // Aborts the session's handler task before the process is killed.
    session->handler_task->abort();
  } else {
    klog::debug(kTarget, "🔄 [close_browser] No handler task to stop for test {}", test_id);
  }
  klog::debug(kTarget, "🔄 [close_browser] Dropping browser and page instances for test {}", test_id);

  std::uint32_t pid = session->pid;
  std::string dir = session->user_data_dir;
  klog::debug(kTarget, "🔄 [close_browser] Attempting guarded kill of PID {} for test {} (user_data_dir: {})", pid,
              test_id, dir);
  // The session's user-data directory is the guard: the pid is killed only if its command line
  // still contains that directory.
  auto killed = co_await kill_process(pid, dir);
  if (killed) {
    klog::info(kTarget, "✅ [close_browser] Process {} killed successfully for test {}", pid, test_id);
  } else {
    klog::error(kTarget, "❌ [close_browser] Guarded kill failed for process {} (test {}): {}", pid, test_id,
                killed.error());
    // A guard refusal, recognized by its prefix, is not overridden, because the pid's command line
    // no longer names this session's directory. The close then continues and succeeds. Other
    // failures, such as ps or kill failing, fall back to the unguarded kill.
    if (killed.error().rfind("Security guard failed: ", 0) != 0) {
      klog::info(kTarget, "🔄 [close_browser] Attempting unguarded kill as fallback for tracked PID {} (test {})", pid,
                 test_id);
      auto fallback = co_await zombie_monitor::kill_process_unguarded(pid);
      if (fallback) {
        klog::info(kTarget, "✅ [close_browser] Unguarded kill succeeded for process {} (test {})", pid, test_id);
      } else {
        klog::error(kTarget, "❌ [close_browser] Unguarded kill also failed for process {} (test {}): {}", pid,
                    test_id, fallback.error());
        co_return korvane::fail(
            fmt::format("Failed to kill browser process: {} (fallback: {})", killed.error(), fallback.error()));
      }
    }
  }

  // Only this test's temporary directory is removed; persistent profiles are kept. The removal is
  // scheduled, and the close does not wait for it.
  if (is_temp_dir_of(dir, test_id)) {
    std::error_code ec;
    if (fs::exists(dir, ec)) {
      klog::info(kTarget, "Cleaning up temporary user data dir: {}", dir);
      schedule_dir_removal(dir);
    }
  } else {
    klog::info(kTarget, "Skipping cleanup for persistent browser profile: {}", dir);
  }

  (void)app->emit("test:closed", fw::json(test_id));
  co_return korvane::Result<void>{};
}
}  // namespace

// Polls every 50 ms until the count reaches zero; there is no upper bound here.
fw::awaitable<void> wait_for_pending_cleanups() {
  while (g_pending_cleanups.load() > 0) co_await fw::sleep(std::chrono::milliseconds(50));
}

fw::awaitable<void> close_all_browsers(fw::AppHandle app, std::shared_ptr<state::AppState> state) {
  klog::info(kTarget, "Closing all active browser sessions");
  // Takes a snapshot of the ids first, then closes them one after another. Each error is logged,
  // and the loop goes on.
  auto ids = co_await state->test_session_ids();
  for (auto& id : ids) {
    auto r = co_await close_browser(app, state, id);
    if (!r) klog::error(kTarget, "Error closing browser: {}", r.error());
  }
}

// ---------------------------------------------------------------------------------------
// The guarded kill

fw::awaitable<korvane::Result<std::optional<std::string>>> get_process_cmdline(std::uint32_t pid) {
  using namespace asio::experimental::awaitable_operators;
  process::SpawnOptions so;
  // "ps" is found through PATH, and both of its outputs are captured.
  so.search_path = true;
  so.pipe_stdout = true;
  so.pipe_stderr = true;
  // "-ww": the whole command line, never cut to $COLUMNS or a terminal's width (the guard
  // looks for the user-data directory, which comes late in a browser's long line).
  auto ps = process::spawn("ps", {"-ww", "-o", "command=", "-p", std::to_string(pid)}, so);
  if (!ps) co_return korvane::fail(fmt::format("Failed to run ps: {}", ps.error()));
  // Both pipes are read to the end concurrently, so a full pipe cannot block ps. The whole read is
  // bounded by UNIX_PROCESS_QUERY_TIMEOUT.
  auto output = co_await fw::with_timeout(config::UNIX_PROCESS_QUERY_TIMEOUT,
                                          process::read_to_end(ps->stdout_fd) && process::read_to_end(ps->stderr_fd));
  // On timeout, this code's own ps child is killed and then reaped.
  if (!output) {
    // "ps" hung: end our own child and reap it.
    ::kill(ps->pid, SIGKILL);
    co_await process::wait_child(ps->pid);
    co_return korvane::fail("Timeout querying process command line");
  }
  // ps is reaped after its output ends; its exit status is not examined.
  co_await process::wait_child(ps->pid);
  auto text = trim(process::utf8_lossy(std::get<0>(*output)));
  // An empty command line means ps found no such process, which is returned as an empty optional
  // rather than an error.
  if (text.empty()) co_return std::optional<std::string>{};
  co_return std::optional<std::string>(std::move(text));
}

fw::awaitable<korvane::Result<void>> kill_process(std::uint32_t pid, std::string guard_path) {
  klog::debug(kTarget, "[kill_process] Checking if PID {} command line contains: {}", pid, guard_path);
  // is_signallable_pid screens the pid before ps is queried or any signal is sent.
  if (!process::is_signallable_pid(pid))
    co_return korvane::fail(fmt::format("Refusing to kill PID {}: not a valid process id", pid));
  auto cmdline = co_await get_process_cmdline(pid);
  if (!cmdline) co_return korvane::fail(cmdline.error());
  // A process that is already gone counts as successfully killed.
  if (!*cmdline) {
    klog::info(kTarget, "[kill_process] Process {} not found during kill; assuming already exited", pid);
    co_return korvane::Result<void>{};
  }
  const std::string& command = **cmdline;
  klog::debug(kTarget, "[kill_process] PID {} command line: {}", pid, command);
  // The guard is a case-insensitive substring test: guard "/TMP/Korvane-Browser-s1" matches a
  // command line containing "/tmp/korvane-browser-s1".
  if (process::to_lower_unicode(command).find(process::to_lower_unicode(guard_path)) == std::string::npos) {
    klog::warn(kTarget, "[kill_process] Refusing to kill PID {}: command line does not contain guarded path '{}'\nCommand: {}",
               pid, guard_path, command);
    co_return korvane::fail(fmt::format("Security guard failed: command line does not contain '{}'", guard_path));
  }
  klog::debug(kTarget, "[kill_process] Guard check passed for PID {}", pid);
  // SIGKILL is sent by running the "kill" program with inherited standard streams.
  std::vector<std::string> kill_args = {"-9", std::to_string(pid)};
  auto ran = co_await process::run_inherited("kill", kill_args);
  if (!ran) co_return korvane::fail(fmt::format("Failed to kill process: {}", ran.error()));
  klog::info(kTarget, "Process {} killed", pid);
  co_return korvane::Result<void>{};
}

}  // namespace browser::manager

// ---------------------------------------------------------------------------------------
// Browsers opened for user profiles end before every test launch.

namespace browser::profiles {

// Each profile browser is guarded by its profile's directory under the profiles base directory. If
// the base directory cannot be found, every kill is skipped with a warning. The map is cleared at
// the end, whatever the outcome of each kill.
fw::awaitable<void> kill_all_profile_browsers(fw::AppHandle app, std::shared_ptr<state::AppState> state) {
  constexpr std::string_view kProfilesTarget = "korvane_app_lib::browser::profiles";
  auto entries = co_await state->get_profile_browsers();
  if (entries.empty()) {
    klog::debug(kProfilesTarget, "No profile browsers to kill");
    co_return;
  }
  klog::info(kProfilesTarget, "Killing {} profile browser(s)", entries.size());
  auto base = get_profiles_base_dir(app);
  for (const auto& [pid, profile_id] : entries) {
    if (!base) {
      klog::warn(kProfilesTarget, "Failed to kill profile browser PID {}: {}", pid, base.error());
      continue;
    }
    auto dir = (*base / profile_id).string();
    // A guard refusal or a failed kill is only logged; the loop goes on to the next entry.
    auto r = co_await manager::kill_process(pid, dir);
    if (r)
      klog::info(kProfilesTarget, "Killed profile browser PID {}", pid);
    else
      klog::warn(kProfilesTarget, "Failed to kill profile browser PID {}: {}", pid, r.error());
  }
  auto map = co_await state->profile_browsers.write();
  map->clear();
}

}  // namespace browser::profiles

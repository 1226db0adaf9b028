#include "browser/profile_browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>

#include "browser/manager.hpp"
#include "browser/process_util.hpp"
#include "browser/profiles.hpp"
#include "framework/log.hpp"
#include "state/state.hpp"

extern char** environ;

namespace browser::profiles {

namespace {

constexpr std::string_view kTarget = "korvane_app_lib::browser::profiles";

// A browser that cannot run (no sandbox as root, no display, a broken installation)
// exits within a moment of its start. It is watched for that long, and no longer once it
// holds its profile's lock, which Chrome takes only after those checks passed.
constexpr auto kStartWatch = std::chrono::milliseconds(1500);
constexpr auto kStartPoll = std::chrono::milliseconds(25);
// What the browser says on standard error in that moment is kept in a memory file of
// this size that the browser cannot grow: later output costs nothing and never blocks it.
constexpr off_t kStderrKept = 16 * 1024;

int stderr_capture() {
  int fd = ::memfd_create("korvane-profile-browser-stderr", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (::ftruncate(fd, kStderrKept) != 0 || ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The last lines of what the browser wrote, as one line of text.
std::string captured_text(int fd) {
  if (fd < 0) return {};
  std::string buf(static_cast<std::size_t>(kStderrKept), '\0');
  auto n = ::pread(fd, buf.data(), buf.size(), 0);
  buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  buf.resize(std::min(buf.size(), buf.find('\0')));
  while (!buf.empty() && std::isspace(static_cast<unsigned char>(buf.back()))) buf.pop_back();
  constexpr std::size_t kShown = 800;
  if (buf.size() > kShown) buf = "…" + buf.substr(buf.size() - kShown);
  for (auto& c : buf)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return process::utf8_lossy(buf);
}

// Whether the profile's lock names this process: "SingletonLock" is a link to
// "<host>-<pid>".
bool holds_profile_lock(const std::string& profile_dir, int pid) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(std::filesystem::path(profile_dir) / "SingletonLock", ec).string();
  auto dash = target.rfind('-');
  return !ec && dash != std::string::npos && target.substr(dash + 1) == std::to_string(pid);
}

std::string wait_status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  return fmt::format("wait status {}", status);
}

// Starts the browser detached from the agent: standard output goes to /dev/null,
// standard error to `stderr_fd` (or /dev/null), standard input is the agent's, nothing
// else is inherited, and it runs in a session of its own so that ending the agent (or its
// terminal) leaves the window open.
korvane::Result<int> spawn_detached(const std::string& program, const std::vector<std::string>& args, int stderr_fd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (stderr_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, stderr_fd, 2);
  else
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return korvane::fail(process::os_error_text(rc));
  return static_cast<int>(pid);
}

}  // namespace

std::vector<std::string> profile_browser_args(const std::string& profile_dir) {
  return {"--user-data-dir=" + profile_dir, "--no-first-run", "--no-default-browser-check"};
}

fw::awaitable<korvane::Result<void>> launch_profile_browser(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                                            std::string profile_id) {
  klog::info(kTarget, "Command: launch_profile_browser - {}", profile_id);

  auto dir = get_profile_path(app, profile_id);
  if (!dir) co_return korvane::fail(dir.error());
  const std::string profile_dir = dir->string();

  auto chrome = co_await manager::find_chrome_binary(app);
  if (!chrome)
    co_return korvane::fail(
        "Chrome not found. Please download Chrome from Settings → Browser Setup to launch browser profiles.");

  klog::info(kTarget, "Launching Chrome with profile: {}", profile_dir);
  klog::info(kTarget, "Chrome binary: {}", *chrome);

  std::error_code ec;
  if (!std::filesystem::exists(*chrome, ec))
    co_return korvane::fail(fmt::format(
        "Chrome binary not found at: {}. Please re-download Chrome from Settings → Browser Setup.", *chrome));
  struct stat st {};
  if (::stat(chrome->c_str(), &st) != 0)
    co_return korvane::fail(fmt::format("Failed to check Chrome binary metadata: {}", process::os_error_text(errno)));
  if ((st.st_mode & 0111) == 0)
    co_return korvane::fail(fmt::format(
        "Chrome binary is not executable: {}. Please check file permissions or re-download from Settings.", *chrome));

  const int err_fd = stderr_capture();
  auto pid = spawn_detached(*chrome, profile_browser_args(profile_dir), err_fd);
  if (!pid) {
    if (err_fd >= 0) ::close(err_fd);
    co_return korvane::fail(fmt::format(
        "Failed to launch Chrome at {}: {}. If running from AppImage, ensure Chrome is downloaded via Settings → "
        "Browser Setup.",
        *chrome, pid.error()));
  }
  // A browser that refuses to run ends within its first moment: that is a failed launch,
  // not a window. One that ends at once with status 0 handed its window to a browser
  // already running on the profile.
  std::optional<int> ended;
  const auto watch_until = std::chrono::steady_clock::now() + kStartWatch;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(*pid, &status, WNOHANG);
    if (r == *pid) {
      ended = status;
      break;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || holds_profile_lock(profile_dir, *pid) || std::chrono::steady_clock::now() >= watch_until) break;
    co_await fw::sleep(kStartPoll);
  }
  const std::string said = ended ? captured_text(err_fd) : std::string();
  if (err_fd >= 0) ::close(err_fd);
  if (ended && *ended != 0) {
    auto text = fmt::format("Chrome at {} exited right after it started ({})", *chrome, wait_status_text(*ended));
    co_return korvane::fail(said.empty() ? text + "." : fmt::format("{}: {}", text, said));
  }
  // Nothing waits for the window to close; this only reaps the process when it ends.
  if (!ended) fw::spawn(process::wait_child(*pid));

  const auto recorded_pid = static_cast<std::uint32_t>(*pid);
  co_await state->add_profile_browser(recorded_pid, profile_id);
  klog::info(kTarget, "Chrome launched with profile {} (PID {})", profile_id, recorded_pid);

  auto used_op = update_profile_last_used(app, profile_id);
  auto used = co_await std::move(used_op);
  if (!used) co_return korvane::fail(used.error());
  co_return korvane::Result<void>{};
}

namespace cmd {
fw::awaitable<korvane::Result<fw::json>> launch_profile_browser(fw::AppHandle app, commands::CommandArgs args) {
  auto profile_id = args.text("profileId");
  if (!profile_id) co_return korvane::fail(profile_id.error());
  auto op = profiles::launch_profile_browser(app, app->try_state<state::AppState>(), std::move(*profile_id));
  auto launched = co_await std::move(op);
  if (!launched) co_return korvane::fail(launched.error());
  co_return fw::json(nullptr);
}
}  // namespace cmd

}  // namespace browser::profiles

#include "browser/profile_browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "browser/manager.hpp"
#include "browser/process_util.hpp"
#include "browser/profiles.hpp"
#include "framework/log.hpp"
#include "state.hpp"

extern char** environ;

namespace browser::profiles {

namespace {

constexpr std::string_view kTarget = "korvane_app_lib::browser::profiles";

// Starts the browser detached from the agent: standard output and error go to
// /dev/null, standard input is the agent's, nothing else is inherited, and it runs in a
// session of its own so that ending the agent (or its terminal) leaves the window open.
korvane::Result<int> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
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

  auto pid = spawn_detached(*chrome, profile_browser_args(profile_dir));
  if (!pid)
    co_return korvane::fail(fmt::format(
        "Failed to launch Chrome at {}: {}. If running from AppImage, ensure Chrome is downloaded via Settings → "
        "Browser Setup.",
        *chrome, pid.error()));
  // Nothing waits for the window to close; this only reaps the process when it ends.
  fw::spawn(process::wait_child(*pid));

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
  auto op = profiles::launch_profile_browser(app, commands::app_state(app), std::move(*profile_id));
  auto launched = co_await std::move(op);
  if (!launched) co_return korvane::fail(launched.error());
  co_return fw::json(nullptr);
}
}  // namespace cmd

}  // namespace browser::profiles

/*
 * Interface commands that read their keys from CommandArgs, log the call, and await one browser or
 * reveal operation. A failure becomes the command's error and success becomes a JSON null. For
 * revealing, plan builds a list of program invocations and reveal runs them one at a time through
 * run_program. run_program spawns each child with piped outputs, drains both pipes and waits for
 * the exit status, and the first child that exits with code 0 ends the search.
 */
#include "shell/session_commands.hpp"

#include <sys/wait.h>

#include "browser/manager.hpp"
#include "browser/process_util.hpp"
#include "browser/screencast.hpp"
#include "common/platform.hpp"
#include "framework/log.hpp"
#include "state/state.hpp"

namespace commands {

namespace {
constexpr std::string_view kTarget = "korvane_app_lib";
}

namespace session {

// A missing or non-string testId fails the command before anything is logged or closed.
fw::awaitable<korvane::Result<json>> force_close_test(fw::AppHandle app, CommandArgs args) {
  auto test_id = args.text("testId");
  if (!test_id) co_return korvane::fail(test_id.error());
  klog::info(kTarget, "Command: force_close_test - {}", *test_id);
  auto op = browser::manager::close_browser(app, app_state(app), std::move(*test_id));
  auto closed = co_await std::move(op);
  if (!closed) co_return korvane::fail(closed.error());
  co_return json(nullptr);
}

fw::awaitable<korvane::Result<json>> start_screencast(fw::AppHandle app, CommandArgs args) {
  auto session_id = args.text("sessionId");
  if (!session_id) co_return korvane::fail(session_id.error());
  // maxWidth and maxHeight may be absent or null, which gives empty optionals that are passed on
  // unchanged; a non-integer value fails the command.
  auto max_width = args.opt_int("maxWidth");
  if (!max_width) co_return korvane::fail(max_width.error());
  auto max_height = args.opt_int("maxHeight");
  if (!max_height) co_return korvane::fail(max_height.error());
  klog::info(kTarget, "Command: start_screencast - {}", *session_id);
  auto op = browser::screencast::start_screencast(app, std::move(*session_id), *max_width, *max_height, app_state(app));
  auto started = co_await std::move(op);
  if (!started) co_return korvane::fail(started.error());
  co_return json(nullptr);
}

fw::awaitable<korvane::Result<json>> stop_screencast(fw::AppHandle app, CommandArgs args) {
  auto session_id = args.text("sessionId");
  if (!session_id) co_return korvane::fail(session_id.error());
  klog::info(kTarget, "Command: stop_screencast - {}", *session_id);
  auto op = browser::screencast::stop_screencast(std::move(*session_id), app_state(app));
  auto stopped = co_await std::move(op);
  if (!stopped) co_return korvane::fail(stopped.error());
  co_return json(nullptr);
}

fw::awaitable<korvane::Result<json>> reveal_app_in_finder(fw::AppHandle app, CommandArgs) {
  std::error_code ec;
  // Reads the /proc/self/exe link, so the path is the running executable's file rather than the
  // name it was started under.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    auto text = fmt::format("Failed to get current executable path: {}", browser::process::os_error_text(ec.value()));
    klog::error(kTarget, "{}", text);
    co_return korvane::fail(text);
  }
  auto op = reveal::reveal(std::move(exe), platform::kMacos);
  auto shown = co_await std::move(op);
  if (!shown) co_return korvane::fail(shown.error());
  co_return json(nullptr);
}

}  // namespace session

namespace reveal {

namespace {

struct Finished {
  std::optional<int> exit_code;  // none: ended by a signal (or could not be waited for)
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Runs a program found through PATH and waits for its end, collecting both outputs.
fw::awaitable<korvane::Result<Finished>> run_program(Invocation inv) {
  // The PATH search lets the plan name programs such as open or gdbus without a directory.
  browser::process::SpawnOptions options;
  options.search_path = true;
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  auto child = browser::process::spawn(inv.program, inv.args, options);
  if (!child) co_return korvane::fail(child.error());
  // Both pipes are read at once: a program that fills one while we wait on the other
  // would never end.
  auto out_task = fw::spawn(browser::process::read_to_end(child->stdout_fd));
  // Standard error is read in this coroutine while standard output drains in the spawned task, and
  // that task is joined only after stderr reaches its end.
  auto err_op = browser::process::read_to_end(child->stderr_fd);
  Finished done;
  done.stderr_bytes = co_await std::move(err_op);
  auto out_join = out_task.join();
  auto out = co_await std::move(out_join);
  if (out) done.stdout_bytes = std::move(*out);
  auto wait_op = browser::process::wait_child(child->pid);
  auto status = co_await std::move(wait_op);
  // If the wait fails or the child did not exit normally (for example, it was ended by a signal),
  // exit_code stays empty, and reveal treats that as a failure because an empty optional never
  // equals 0.
  if (status && WIFEXITED(*status)) done.exit_code = WEXITSTATUS(*status);
  co_return done;
}

}  // namespace

std::optional<std::filesystem::path> parent_of(const std::filesystem::path& p) {
  // An empty path and "/" both give none, but "a" has a relative part, so it gives an empty path
  // rather than none.
  if (p.empty() || !p.has_relative_path()) return std::nullopt;
  return p.parent_path();
}

std::string file_uri(const std::filesystem::path& p) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Works on the native byte string, so each byte of a multi-byte UTF-8 character is encoded on
  // its own.
  for (unsigned char c : p.native()) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

korvane::Result<std::vector<Invocation>> plan(const std::filesystem::path& exe, bool macos) {
  if (macos) {
    // <bundle>.app/Contents/MacOS/<executable>
    std::optional<std::filesystem::path> bundle = exe;
    // From .../X.app/Contents/MacOS/X the three steps reach MacOS, Contents, then X.app; reaching
    // a root or an empty path earlier leaves none and the plan fails.
    for (int i = 0; i < 3 && bundle; ++i) bundle = parent_of(*bundle);
    if (!bundle) return korvane::fail("Failed to determine app bundle path");
    std::string text = bundle->native();
    if (!browser::process::is_valid_utf8(text)) text.clear();
    return std::vector<Invocation>{{"open", {"-R", text}}};
  }
  // The URI is percent-encoded, so it holds no quote that could end the GVariant text.
  auto dir = parent_of(exe);
  std::vector<Invocation> steps;
  steps.push_back({"gdbus",
                   {"call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1", "--object-path",
                    "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                    "['" + file_uri(exe) + "']", ""}});
  // Without a parent directory the fallback opens "/".
  steps.push_back({"xdg-open", {dir ? dir->native() : std::string("/")}});
  return steps;
}

fw::awaitable<korvane::Result<void>> reveal(std::filesystem::path exe, bool macos) {
  // A plan error skips the loop and becomes the returned error directly.
  auto steps = plan(exe, macos);
  std::string error;
  if (!steps) {
    error = steps.error();
  } else {
    for (auto& step : *steps) {
      // The name is copied before the step is moved into run_program, so it can still be logged
      // afterwards.
      const std::string program = step.program;
      auto run_op = run_program(std::move(step));
      auto ran = co_await std::move(run_op);
      if (!ran) {
        error = fmt::format("Failed to execute open command: {}", ran.error());
        klog::debug(kTarget, "Could not start {}: {}", program, ran.error());
        continue;
      }
      if (ran->exit_code == 0) {
        klog::info(kTarget, "Successfully revealed app in Finder");
        co_return korvane::Result<void>{};
      }
      // Its standard error as lines, each ended by a line feed.
      std::string err = browser::process::utf8_lossy(ran->stderr_bytes);
      if (!err.empty() && err.back() != '\n') err += '\n';
      // Each later failure overwrites error, so only the last step's text survives the loop.
      error = fmt::format("Failed to reveal app in Finder: {}", err);
      klog::debug(kTarget, "{} did not show the application", program);
    }
  }
  klog::error(kTarget, "{}", error);
  co_return korvane::fail(error);
}

}  // namespace reveal

}  // namespace commands

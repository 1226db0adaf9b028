// The agent without a window: commands come in on stdin, one JSON object a line, and
// replies and events go out on stdout, one JSON object a line. Logs go to stderr and to
// the log files. End of input closes window "main", as a user closing it would.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "framework/headless_app.hpp"
#include "framework/log.hpp"
#include "framework/nesting.hpp"
#include "framework/signal_stack.hpp"
#include "framework/termination.hpp"
#include "shell/lib.hpp"
#include "shell/shutdown.hpp"
#include "updater/updater.hpp"

namespace {

std::mutex g_pending_mu;
std::condition_variable g_pending_cv;
int g_pending = 0;

// Replies and events leave through a thread of their own, in the order they were put: the
// lines that gather while it writes go out together in its next write, and a caller never
// waits for the reader of stdout unless a good amount is already waiting.
class Output {
 public:
  void put(std::string line) {
    std::unique_lock lk(mu_);
    if (!started_) {
      started_ = true;
      fw::thread_with_signal_stack([this] { run(); }).detach();
    }
    room_.wait(lk, [&] { return held_.size() < kMaxHeld; });
    held_ += line;
    held_ += '\n';
    if (idle_) work_.notify_one();
  }
  // Returns once every line put so far is written.
  void drain() {
    std::unique_lock lk(mu_);
    room_.wait(lk, [&] { return held_.empty() && !writing_; });
  }

 private:
  static constexpr std::size_t kMaxHeld = 4 << 20;
  // After a write, lines that follow within this time join the next one.
  static constexpr auto kGather = std::chrono::microseconds(200);

  void run() {
    std::string out;
    std::unique_lock lk(mu_);
    for (;;) {
      idle_ = true;
      work_.wait(lk, [&] { return !held_.empty(); });
      idle_ = false;
      while (!held_.empty()) {
        out.clear();
        out.swap(held_);
        writing_ = true;
        room_.notify_all();
        lk.unlock();
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        std::this_thread::sleep_for(kGather);
        lk.lock();
        writing_ = false;
      }
      room_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable work_, room_;
  std::string held_;
  bool idle_ = false, writing_ = false, started_ = false;
};

Output g_out;

std::string dump(const fw::json& j) { return j.dump(-1, ' ', false, fw::json::error_handler_t::replace); }

void print_line(const fw::json& j) { g_out.put(dump(j)); }

// {"event":…,"payload":…}, written around the payload rather than from a copy of it.
void print_event(const std::string& event, const fw::json& payload) {
  g_out.put("{\"event\":" + dump(fw::json(event)) + ",\"payload\":" + dump(payload) + "}");
}

// Ends the host once window "main" is gone.
[[noreturn]] void finish(int code) {
  lib::wait_for_shutdown_tasks(std::chrono::seconds(2));
  fw::updater::remove_unfinished_downloads();
  klog::flush();
  g_out.drain();
  // Tasks may still be parked on the pool; the process ends here.
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of stdout or stderr that has gone costs those outputs only.
  fw::ignore_broken_pipes();
  lib::name_main_thread();
  auto context = lib::build_context_on_thread();
  auto options = lib::default_log_options();
  options.console_is_stderr = true;
  auto builder = lib::make_builder(options);
  auto app = std::make_shared<fw::HeadlessApp>(
      [](const std::string& event, const fw::json& payload) { print_event(event, payload); });
  std::vector<std::string> args(argv + 1, argv + argc);
  app->set_launch_args(args);
  if (auto r = builder.build_into(app, context); !r) {
    std::fprintf(stderr, "error while running the application: %s\n", r.error().c_str());
    return 1;
  }

  // A crash still writes the records held for batching.
  fw::on_crash_signal_write_logs();
  // SIGTERM, SIGINT or SIGHUP close window "main" as end of input does (a second one ends
  // the host at once).
  fw::on_termination_signal([app](int signo) {
    klog::info("korvane_app_lib", "Received {}: closing window \"main\"", fw::termination_signal_name(signo));
    app->request_close();
    finish(app->run_until_exit());
  });

  // The application may end before the input does (an exit or restart asked for through
  // the process plug-in): the host then ends with it.
  fw::thread_with_signal_stack([app] { finish(app->run_until_exit()); }).detach();

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Read without recursion, and refused before anything is copied from it: copying the
    // arguments recurses once per level. A line refused is still answered with its id
    // wherever the line has one to read (before or after a part too deep, or before the
    // point where it stops being JSON); null only where it has none.
    auto [msg, too_deep, complete] = fw::parse_within(line, fw::kMaxCommandNesting);
    const fw::json id = msg.is_object() && msg.contains("id") ? msg["id"] : fw::json(nullptr);
    if (too_deep) {
      print_line({{"id", id}, {"err", "the command nests its values " + fw::nesting_limit_text()}});
      continue;
    }
    if (!complete || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
      print_line({{"id", id}, {"err", "expected a JSON object with \"cmd\""}});
      continue;
    }
    fw::Invoke call;
    call.command = msg["cmd"].get<std::string>();
    if (msg.contains("bytes") && msg["bytes"].is_string()) {
      auto b = msg["bytes"].get<std::string>();
      call.args = std::vector<std::uint8_t>(b.begin(), b.end());
    } else {
      call.args = msg.value("args", fw::json::object());
    }
    {
      std::lock_guard lk(g_pending_mu);
      ++g_pending;
    }
    call.reply = [id](korvane::Result<fw::json> r) {
      if (r)
        print_line({{"id", id}, {"ok", *r}});
      else
        print_line({{"id", id}, {"err", r.error()}});
      std::lock_guard lk(g_pending_mu);
      --g_pending;
      g_pending_cv.notify_all();
    };
    app->dispatch(std::move(call));
  }
  // Every command sent gets its reply before the window is closed.
  {
    std::unique_lock lk(g_pending_mu);
    g_pending_cv.wait(lk, [] { return g_pending == 0; });
  }
  app->request_close();
  finish(app->run_until_exit());
}

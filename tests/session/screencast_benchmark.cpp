// Not a test: the screencast of an animated page at 1280x720, delivered as JSON lines on
// standard output the way the test host prints events. Reports on standard error the
// frames per second, the bytes per frame and the agent's own CPU use (user + system
// time of this process; chromium's processes are not counted).
//
//   korvane_screencast_benchmark [seconds] > /dev/null
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "browser/manager.hpp"
#include "browser/screencast.hpp"
#include "browser/viewport.hpp"
#include "page_tools.hpp"
#include "support.hpp"

using namespace testsupport;
using namespace sessiontest;

namespace {

// A busy picture: the whole 1280x720 surface redrawn every animation frame with many
// coloured shapes and text, so the frames are about as large as a real site's.
const std::string kBusyPage = R"(<!doctype html><html><body style="margin:0;overflow:hidden">
<canvas id="c" width="1280" height="720"></canvas>
<script>
const g = document.getElementById('c').getContext('2d');
let t = 0;
(function draw() {
  t++;
  for (let i = 0; i < 400; i++) {
    g.fillStyle = 'hsl(' + ((i * 37 + t * 3) % 360) + ',70%,' + (30 + (i * 13 + t) % 50) + '%)';
    g.fillRect((i * 97 + t * 5) % 1280, (i * 53 + t * 2) % 720, 20 + i % 60, 14 + i % 40);
  }
  g.fillStyle = '#111';
  g.font = '16px sans-serif';
  for (let y = 20; y < 720; y += 24) g.fillText('Frame ' + t + ' - the quick brown fox jumps over the lazy dog ' + y, 10 + (t % 40), y);
  requestAnimationFrame(draw);
})();
window.ready = true;
</script></body></html>)";

// The event callback bumps these and main reads them between samples; they are atomic because the
// two may run on different threads.
std::atomic<std::uint64_t> g_frames{0};
std::atomic<std::uint64_t> g_bytes{0};

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // User plus system CPU time of this process, in seconds; the microsecond parts are added as
  // fractions.
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument gives the length of the measurement, at least 1 s: atoi returns 0 for text
  // that is not a number, which becomes 1. The default is 10 s.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (!chromium_available()) {
    std::fprintf(stderr, "chromium is not installed\n");
    return 1;
  }
  TempDir data("korvane-screencast-bench");
  register_chromium(data.path);
  std::mutex out_mu;
  auto app = std::make_shared<fw::HeadlessApp>(
      [&](const std::string& event, const fw::json& payload) {
        fw::json line = {{"event", event}, {"payload", payload}};
        // The replace handler substitutes invalid UTF-8 instead of throwing, so one bad payload
        // cannot stop the output.
        auto text = line.dump(-1, ' ', false, fw::json::error_handler_t::replace);
        // The lock keeps lines from events arriving at the same time from interleaving on stdout.
        std::lock_guard lk(out_mu);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        if (event == "screencast:frame") {
          ++g_frames;
          // Counts the full line plus its newline, so the per-frame size reflects what is written
          // out, not only the image.
          g_bytes += text.size() + 1;
        }
      },
      false);
  fw::Paths paths;
  paths.data_dir = data.path;
  paths.log_dir = data.path / "logs";
  paths.temp_dir = fs::temp_directory_path();
  app->set_paths(paths);
  auto st = state::AppState::new_();
  app->manage(st);

  const std::string id = "S-bench";
  // The bridge points at an address with no listener expected; the benchmark uses only the
  // DevTools page.
  browser::manager::BridgeConfig nowhere{"ws://127.0.0.1:9/bridge", "bridge-token-0123456789"};
  auto launched = run(browser::manager::launch_browser(app, st, id, state::SessionContext::Execution, true, nowhere,
                                                       std::nullopt));
  if (!launched) {
    std::fprintf(stderr, "launch failed: %s\n", launched.error().c_str());
    return 1;
  }
  std::shared_ptr<Page> page;
  // Polls for up to 30 s until the session exists and its page is set; the page is read under the
  // session's lock.
  wait_until(
      [&] {
        auto s = run(st->get_test_session(id));
        if (!s) return false;
        page = run([](state::SharedSession s) -> fw::awaitable<std::shared_ptr<Page>> {
          auto guard = co_await s->lock();
          co_return guard->page;
        }(s));
        return page != nullptr;
      },
      30s);
  int rc = 1;
  if (page && load_html(page, kBusyPage)) {
    // The viewport is set to the same 1280x720 size that the screencast is then asked for.
    browser::viewport::ViewportConfig hd{1280, 720, 1.0, false, std::nullopt};
    (void)run(browser::viewport::set_viewport(st, id, "desktop", hd));
    auto started = run(browser::screencast::start_screencast(app, id, 1280, 720, st));
    if (started) {
      // The first second is not measured, so frames from the start-up do not count.
      std::this_thread::sleep_for(1s);  // warm-up
      // Baselines are taken just before the timed sleep, so the differences cover only that
      // window.
      auto f0 = g_frames.load();
      auto b0 = g_bytes.load();
      auto c0 = cpu_seconds();
      auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      // Measured wall time is used instead of the requested seconds, since the sleep can overrun.
      auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      auto frames = g_frames.load() - f0;
      auto bytes = g_bytes.load() - b0;
      auto cpu = cpu_seconds() - c0;
      (void)run(browser::screencast::stop_screencast(id, st));
      std::fprintf(stderr,
                   "screencast 1280x720, %d s: %llu frames, %.1f frames/s, %.1f KiB per frame line, %.2f MiB/s, "
                   "agent CPU %.1f%% of one core\n",
                   seconds, static_cast<unsigned long long>(frames), frames / wall,
                   frames ? bytes / 1024.0 / frames : 0.0, bytes / wall / (1024.0 * 1024.0), 100.0 * cpu / wall);
      rc = 0;
    } else {
      std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
    }
  } else {
    std::fprintf(stderr, "no page\n");
  }
  // Every path that got past the launch closes all browsers before returning rc.
  run(browser::manager::close_all_browsers(app, st));
  return rc;
}

// Benchmark (not a test): DevTools round trips and a 10 MB result through the bridge and
// directly to the same chromium, and the time from a launch to "browser_ready" split into
// the fixed waits, chromium's own start-up and the agent's own overhead.
//
//   build/tests/browser/korvane_bridge_benchmark [rounds=200] [big_rounds=10] [launches=5]
#include <algorithm>
#include <cstdio>

#include "bridge_client.hpp"
#include "browser/manager.hpp"
#include "config.hpp"

using namespace testsupport;
namespace mgr = browser::manager;
using Clock = std::chrono::steady_clock;

namespace {
struct Stamped {
  std::mutex mu;
  std::vector<std::pair<Clock::time_point, std::string>> lines;
  static void capture(klog::Level, std::string_view, std::string_view m, void* self) {
    auto* s = static_cast<Stamped*>(self);
    std::lock_guard lk(s->mu);
    s->lines.emplace_back(Clock::now(), std::string(m));
  }
  std::optional<Clock::time_point> first(const std::string& text, Clock::time_point after) {
    std::lock_guard lk(mu);
    for (auto& [t, l] : lines)
      if (t >= after && l.find(text) != std::string::npos) return t;
    return std::nullopt;
  }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <class F>
std::vector<double> time_rounds(int n, F f) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    auto t = Clock::now();
    if (!f()) {
      std::fprintf(stderr, "round %d failed\n", i);
      break;
    }
    out.push_back(ms(Clock::now() - t));
  }
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  int big_rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  int launches = argc > 3 ? std::atoi(argv[3]) : 5;
  if (!chromium_available()) {
    std::fprintf(stderr, "chromium is not installed\n");
    return 1;
  }
  Stamped stamps;
  klog::set_capture(&Stamped::capture, &stamps);
  FakeCloud cloud;
  TempDir data("korvane-bench-data");
  register_chromium(data.path);
  RecordingApp app(data.path);
  auto st = state::AppState::new_();
  ControlSide control;
  if (!control.open(cloud.ws_base() + "/ws/desktop/bench-token-0000", st)) return 1;
  mgr::BridgeConfig bridge{cloud.ws_base() + "/bridge", "bench-bridge-token"};

  // Launch to "browser_ready", several times.
  std::vector<double> total, waits, chrome, overhead;
  std::string id;
  for (int i = 0; i < launches; ++i) {
    run(mgr::close_all_browsers(app.handle(), st));
    id = "bench-" + std::to_string(i);
    auto t0 = Clock::now();
    auto r = run(mgr::launch_browser(app.handle(), st, id, state::SessionContext::Discovery, true, bridge, std::nullopt));
    if (!r) {
      std::fprintf(stderr, "launch failed: %s\n", r.error().c_str());
      return 1;
    }
    if (!wait_until([&] { return stamps.first("Sent browser-ready notification for test " + id, t0).has_value(); }, 30s)) {
      std::fprintf(stderr, "no browser_ready\n");
      return 1;
    }
    auto ready = *stamps.first("Sent browser-ready notification for test " + id, t0);
    auto spawned = *stamps.first("Spawning Chrome process with", t0);
    auto endpoint = *stamps.first("Chrome CDP endpoint:", t0);
    double fixed = ms(config::PROCESS_EXIT_WAIT + config::CHROME_INIT_WAIT);
    double all = ms(ready - t0);
    double start = ms(endpoint - spawned);
    total.push_back(all);
    waits.push_back(fixed);
    chrome.push_back(start);
    overhead.push_back(all - fixed - start);
  }
  std::printf("launch -> browser_ready (median of %d): total %.1f ms = fixed waits %.1f ms + chromium start-up "
              "(spawn to DevTools endpoint) %.1f ms + agent overhead %.1f ms\n",
              launches, median(total), median(waits), median(chrome), median(overhead));

  // Round trips: through the bridge and straight to the same browser.
  std::string direct_url;
  {
    auto s = run(st->get_test_session(id));
    direct_url = run([](state::SharedSession s) -> fw::awaitable<std::string> { co_return (co_await s->lock())->cdp_url; }(s));
  }
  CdpThroughFake via_bridge, direct;
  if (!via_bridge.open(cloud.ws_base() + "/__test/bridge/" + id + "/cdp") || !direct.open(direct_url)) {
    std::fprintf(stderr, "cannot open the DevTools clients: %s %s\n", via_bridge.error.c_str(), direct.error.c_str());
    return 1;
  }
  auto trivial = [](CdpThroughFake& c) { return [&c] { return c.eval_string("'x'").has_value(); }; };
  const std::size_t big = 10u << 20;
  auto expr = CdpThroughFake::pattern_expression(big);
  auto large = [&expr](CdpThroughFake& c) {
    return [&c, &expr] {
      auto r = c.eval_string(expr);
      return r && r->size() == big;
    };
  };
  time_rounds(10, trivial(via_bridge));  // warm-up
  time_rounds(10, trivial(direct));
  double rtt_bridge = median(time_rounds(rounds, trivial(via_bridge)));
  double rtt_direct = median(time_rounds(rounds, trivial(direct)));
  double big_bridge = median(time_rounds(big_rounds, large(via_bridge)));
  double big_direct = median(time_rounds(big_rounds, large(direct)));
  std::printf("Runtime.evaluate round trip (median of %d): bridge %.3f ms, direct %.3f ms, ratio %.2f\n", rounds,
              rtt_bridge, rtt_direct, rtt_direct > 0 ? rtt_bridge / rtt_direct : 0.0);
  std::printf("10 MB result (median of %d): bridge %.1f ms, direct %.1f ms, ratio %.2f\n", big_rounds, big_bridge,
              big_direct, big_direct > 0 ? big_bridge / big_direct : 0.0);
  via_bridge.close();
  direct.close();
  run(mgr::close_all_browsers(app.handle(), st));
  control.close(st);
  klog::set_capture(nullptr, nullptr);
  std::this_thread::sleep_for(1500ms);  // directory removal
  return 0;
}

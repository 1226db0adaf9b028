// Benchmark (not a test), run by bench/bridge_bench.sh and bench/launch_bench.sh.
//
//   korvane_bridge_benchmark bridge [rounds=200] [big_rounds=10]
//     DevTools round trips (Runtime.evaluate of a short string) and 1, 10 and 20 MB results
//     to the same chromium five ways: directly; through the fake cloud's relay alone (the
//     relay opens the browser's DevTools socket itself); through the same relay and a TCP
//     byte proxy (the floor of any extra hop); through the relay and a minimal WebSocket
//     forwarder in the agent's place (null_hop.hpp); and through the relay and the agent's
//     bridge. They are measured in turn, round by round, so that load on the machine falls
//     on all of them alike; the agent's hop is the last ratio printed.
//
//   korvane_bridge_benchmark launch [launches=10]
//     launch_browser to "browser_ready" split into its steps, median of the launches, against
//     the floor: the two fixed waits plus chromium's own start-up, which a bare launch
//     measures after each of the agent's: the same browser and arguments spawned directly,
//     its DevTools line read, a DevTools client connected and its pages listed, nothing else.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <signal.h>
#include <unistd.h>

#include "bridge_client.hpp"
#include "browser/cdp_client.hpp"
#include "browser/chrome_path.hpp"
#include "browser/manager.hpp"
#include "browser/process_util.hpp"
#include "null_hop.hpp"
#include "state/config.hpp"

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

struct Setup {
  FakeCloud cloud;
  TempDir data{"korvane-bench-data"};
  std::unique_ptr<RecordingApp> app;
  std::shared_ptr<state::AppState> st = state::AppState::new_();
  ControlSide control;
  mgr::BridgeConfig bridge;

  bool open() {
    register_chromium(data.path);
    app = std::make_unique<RecordingApp>(data.path);
    bridge = {cloud.ws_base() + "/bridge", "bench-bridge-token"};
    return control.open(cloud.ws_base() + "/ws/desktop/bench-token-0000", st);
  }
  bool launch(const std::string& id) {
    auto r = run(mgr::launch_browser(app->handle(), st, id, state::SessionContext::Discovery, true, bridge, std::nullopt));
    if (!r) std::fprintf(stderr, "launch failed: %s\n", r.error().c_str());
    return r.has_value();
  }
  void close_all() { run(mgr::close_all_browsers(app->handle(), st)); }
  ~Setup() {
    close_all();
    control.close(st);
    std::this_thread::sleep_for(1500ms);  // the user-data directory's removal
  }
};

// ---------------------------------------------------------------------------------------

// Chromium's own start-up, without the agent around it: spawn to a connected DevTools
// client, and the listing of its pages. Gives {start-up ms, page listing ms}.
std::optional<std::pair<double, double>> bare_launch(fw::AppHandle app, const fs::path& dir) {
  auto chrome = browser::chrome_path::get_chrome_path(app);
  if (!chrome) return std::nullopt;
  fs::create_directories(dir);
  // As in a launch: the browser closed before has the same time to go, and the pages are
  // listed after the same wait.
  std::this_thread::sleep_for(config::PROCESS_EXIT_WAIT);
  browser::process::SpawnOptions so;
  so.pipe_stdout = true;
  so.pipe_stderr = true;
  auto t0 = Clock::now();
  auto child = browser::process::spawn(*chrome, mgr::chrome_args(dir.string(), true), so);
  if (!child) return std::nullopt;
  auto url = run(mgr::extract_cdp_url(child->stderr_fd));
  std::optional<std::pair<double, double>> out;
  if (url) {
    auto endpoint = browser::cdp_client::websocket_to_http_url(*url);
    auto c = run(browser::cdp_client::Browser::connect(*endpoint));
    auto connected = Clock::now();
    if (c) {
      auto pump = fw::spawn([](std::unique_ptr<browser::cdp_client::Handler> h) -> fw::awaitable<void> {
        for (;;) {
          auto item = co_await h->next();
          if (!item || !*item) co_return;
        }
      }(std::move(c->handler)));
      std::this_thread::sleep_for(config::CHROME_INIT_WAIT);
      auto listing = Clock::now();
      auto pages = run(c->browser->pages());
      if (pages && !pages->empty()) out = std::make_pair(ms(connected - t0), ms(Clock::now() - listing));
      pump.abort();
    }
  }
  ::kill(child->pid, SIGKILL);
  ::close(child->stdout_fd);
  ::close(child->stderr_fd);
  run(browser::process::wait_child(child->pid));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return out;
}

int bench_launch(int launches) {
  Stamped stamps;
  klog::set_capture(&Stamped::capture, &stamps);
  Setup s;
  if (!s.open()) return 1;

  // Step marks in the order a launch passes them; each step's time runs from the mark before.
  struct Step {
    const char* name;
    std::string mark;
  };
  const std::vector<Step> steps = {
      {"before the spawn (holds the 1.5 s wait)", "Spawning Chrome process with"},
      {"spawn", "Chrome process started with PID"},
      {"DevTools line read", "Chrome CDP endpoint:"},
      {"DevTools client connected", "Connected to Chrome for test"},
      {"initialisation wait (0.3 s) and page found", "Page ready for test"},
      {"session stored", "CDP connection setup complete for test"},
      {"bridge: cloud socket", "Connected to server CDP bridge for test"},
      {"bridge: local socket", "Connected to local CDP for bridge relay"},
      {"\"browser_ready\" sent", "Sent browser-ready notification for test"},
  };
  std::vector<std::vector<double>> per_step(steps.size());
  std::vector<double> total, floor, above, bare_start, bare_pages;
  for (int i = 0; i < launches; ++i) {
    s.close_all();
    std::string id = "bench-launch-" + std::to_string(i);
    auto t0 = Clock::now();
    if (!s.launch(id)) return 1;
    std::string ready_mark = "Sent browser-ready notification for test " + id;
    if (!wait_until([&] { return stamps.first(ready_mark, t0).has_value(); }, 30s)) {
      std::fprintf(stderr, "no browser_ready\n");
      return 1;
    }
    auto prev = t0;
    std::vector<Clock::time_point> at;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      auto t = stamps.first(steps[k].mark, prev);
      if (!t) {
        std::fprintf(stderr, "log line missing: %s\n", steps[k].mark.c_str());
        return 1;
      }
      per_step[k].push_back(ms(*t - prev));
      at.push_back(*t);
      prev = *t;
    }
    double all = ms(at.back() - t0);
    s.close_all();
    auto bare = bare_launch(s.app->handle(), s.data.path / "bare-launch");
    if (!bare) {
      std::fprintf(stderr, "bare launch failed\n");
      return 1;
    }
    bare_start.push_back(bare->first);
    bare_pages.push_back(bare->second);
    double f = ms(config::PROCESS_EXIT_WAIT + config::CHROME_INIT_WAIT) + bare->first + bare->second;
    total.push_back(all);
    floor.push_back(f);
    above.push_back(all - f);
  }
  std::printf("launch_browser -> \"browser_ready\", median of %d launches:\n", launches);
  for (std::size_t k = 0; k < steps.size(); ++k) std::printf("  %-45s %8.1f ms\n", steps[k].name, median(per_step[k]));
  std::printf("  %-45s %8.1f ms\n", "total", median(total));
  std::printf("bare launch of the same chromium: spawn to a connected DevTools client %.1f ms, pages listed %.1f ms\n",
              median(bare_start), median(bare_pages));
  std::printf("floor (1.5 s + 0.3 s + the bare launch's start-up and page listing) %.1f ms; above the floor %.1f ms "
              "(median of the launches' differences); total/floor %.3f\n",
              median(floor), median(above), median(floor) > 0 ? median(total) / median(floor) : 0.0);
  klog::set_capture(nullptr, nullptr);
  return 0;
}

// ---------------------------------------------------------------------------------------

struct Path {
  const char* name;
  CdpThroughFake client;
};

int bench_bridge(int rounds, int big_rounds) {
  Setup s;
  if (!s.open()) return 1;
  const std::string id = "bench-bridge";
  if (!s.launch(id) || !s.app->wait_event("bridge:connected", fw::json(id), 30s)) {
    std::fprintf(stderr, "no bridge\n");
    return 1;
  }
  std::string direct_url;
  {
    auto session = run(s.st->get_test_session(id));
    direct_url =
        run([](state::SharedSession x) -> fw::awaitable<std::string> { co_return (co_await x->lock())->cdp_url; }(session));
  }
  std::string browser_host, browser_path;
  std::uint16_t browser_port = 0;
  if (!split_ws_url(direct_url, browser_host, browser_port, browser_path)) {
    std::fprintf(stderr, "unexpected DevTools URL %s\n", direct_url.c_str());
    return 1;
  }
  // The relay alone: the fake cloud opens the browser's socket itself and relays it with the
  // code that relays the agent. The same through a TCP byte proxy (the floor of any extra
  // hop) and through a minimal WebSocket forwarder in the agent's place (what any WebSocket
  // hop must do).
  auto attach = [&](const std::string& session, const std::string& url) {
    auto attached = s.cloud.post("/__test/bridge/attach", fw::json({{"session", session}, {"url", url}}).dump());
    if (attached.find("true") == std::string::npos) {
      std::fprintf(stderr, "relay attach failed: %s\n", attached.c_str());
      return false;
    }
    return true;
  };
  const std::string relay_session = "bench-relay-only", proxy_session = "bench-tcp-proxy", null_session = "bench-null-hop";
  if (!attach(relay_session, direct_url)) return 1;
  TcpProxy proxy;
  if (!proxy.open(browser_host, browser_port) ||
      !attach(proxy_session, fmt::format("ws://127.0.0.1:{}{}", proxy.port(), browser_path)))
    return 1;
  NullHop null_hop;
  if (!null_hop.open(s.cloud.ws_base() + "/bridge/" + null_session + "/client/bench-null-token", direct_url)) {
    std::fprintf(stderr, "null hop: %s\n", null_hop.error.c_str());
    return 1;
  }

  enum { kDirect, kRelay, kProxy, kNull, kAgent, kPaths };
  Path paths[kPaths] = {{"direct", {}}, {"relay only", {}}, {"relay + TCP proxy", {}}, {"relay + null hop", {}},
                        {"relay + agent", {}}};
  auto relayed = [&](const std::string& session) { return s.cloud.ws_base() + "/__test/bridge/" + session + "/cdp"; };
  const std::string urls[kPaths] = {direct_url, relayed(relay_session), relayed(proxy_session), relayed(null_session),
                                    relayed(id)};
  for (int p = 0; p < kPaths; ++p) {
    if (!paths[p].client.open(urls[p])) {
      std::fprintf(stderr, "cannot open the %s client: %s\n", paths[p].name, paths[p].client.error.c_str());
      return 1;
    }
  }

  struct Load {
    const char* name;
    std::size_t bytes;  // 0: the round trip
    int rounds;
  };
  const Load loads[] = {{"round trip", 0, rounds},
                        {"1 MB result", 1u << 20, big_rounds * 3},
                        {"10 MB result", 10u << 20, big_rounds},
                        {"20 MB result", 20u << 20, std::max(3, big_rounds / 2)}};
  // Ratios are taken round by round (the paths one after the other) and their median
  // printed: slow spells of a shared machine then weigh on both sides of a ratio alike.
  // Each hop is set against the relay alone: relay + hop / relay only.
  struct Ratios {
    double relay_direct, proxy, null_hop, agent, agent_null;
  };
  std::vector<Ratios> ratios;
  for (const auto& load : loads) {
    // The result is built once in each page, so that a round measures its transfer rather
    // than the page building a large string.
    std::string expr = "'x'";
    if (load.bytes) {
      std::string name = fmt::format("globalThis.__benchResult{}", load.bytes);
      for (auto& p : paths) {
        auto made = p.client.eval_string(fmt::format("({} = {}, 'made')", name, CdpThroughFake::pattern_expression(load.bytes)));
        if (!made) {
          std::fprintf(stderr, "%s: cannot build the result: %s\n", load.name, made.error().c_str());
          return 1;
        }
      }
      expr = name;
    }
    auto once = [&](CdpThroughFake& c) {
      auto r = c.eval_string(expr);
      return r && (load.bytes ? r->size() == load.bytes : *r == "x");
    };
    for (auto& p : paths) once(p.client);  // warm-up
    std::array<std::vector<double>, kPaths> times;
    std::array<std::vector<double>, 5> per_round;
    for (int i = 0; i < load.rounds; ++i) {
      double t_round[kPaths];
      for (int k = 0; k < kPaths; ++k) {
        int p = (i + k) % kPaths;  // each path in each position of the turn alike
        auto t = Clock::now();
        if (!once(paths[p].client)) {
          std::fprintf(stderr, "%s: %s failed\n", load.name, paths[p].name);
          return 1;
        }
        t_round[p] = ms(Clock::now() - t);
        times[p].push_back(t_round[p]);
      }
      per_round[0].push_back(t_round[kRelay] / t_round[kDirect]);
      per_round[1].push_back(t_round[kProxy] / t_round[kRelay]);
      per_round[2].push_back(t_round[kNull] / t_round[kRelay]);
      per_round[3].push_back(t_round[kAgent] / t_round[kRelay]);
      per_round[4].push_back(t_round[kAgent] / t_round[kNull]);
    }
    ratios.push_back({median(per_round[0]), median(per_round[1]), median(per_round[2]), median(per_round[3]),
                      median(per_round[4])});
    std::printf("%-13s (median of %3d):", load.name, load.rounds);
    for (int p = 0; p < kPaths; ++p) std::printf("%s %s %.3f ms", p ? "," : "", paths[p].name, median(times[p]));
    std::printf("\n");
  }
  for (auto& p : paths) p.client.close();
  auto line = [&](const char* title, double Ratios::*field) {
    std::printf("%s:", title);
    for (std::size_t i = 0; i < ratios.size(); ++i) std::printf("  %s %.3f", loads[i].name, ratios[i].*field);
    std::printf("\n");
  };
  std::printf("medians of the rounds' ratios:\n");
  line("relay only / direct", &Ratios::relay_direct);
  line("TCP proxy hop, relay + TCP proxy / relay only", &Ratios::proxy);
  line("null hop, relay + null hop / relay only", &Ratios::null_hop);
  line("agent / null hop, relay + agent / relay + null hop", &Ratios::agent_null);
  line("agent hop, relay + agent / relay only", &Ratios::agent);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (!chromium_available()) {
    std::fprintf(stderr, "chromium is not installed\n");
    return 1;
  }
  std::string mode = argc > 1 ? argv[1] : "bridge";
  auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  if (mode == "launch") return bench_launch(arg(2, 10));
  if (mode == "bridge") return bench_bridge(arg(2, 200), arg(3, 10));
  std::fprintf(stderr, "usage: %s bridge [rounds] [big_rounds] | launch [launches]\n", argv[0]);
  return 2;
}

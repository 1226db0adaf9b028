// Real chromium, the fake cloud and the agent's launch, bridge and close, end to end.
#include <fstream>

#include "bridge_client.hpp"
#include "browser/cdp_client.hpp"
#include "browser/manager.hpp"
#include "browser/zombie_monitor.hpp"
#include "net/ws_client.hpp"
#include "support.hpp"

using namespace testsupport;
namespace mgr = browser::manager;
namespace zm = browser::zombie_monitor;
using nlohmann::json;

namespace {

// A clock handed to zm::set_clock; it starts at the real steady time and moves only when advance
// adds a duration's count, so a test can age sessions at once.
struct SteppedClock : zm::MonotonicClock {
  std::atomic<zm::Instant::rep> ticks{zm::Instant::clock::now().time_since_epoch().count()};
  zm::Instant now() const override { return zm::Instant(zm::Instant::duration(ticks.load())); }
  void advance(fw::Duration d) { ticks += d.count(); }
};

// One FakeCloud serves the whole suite and exists only where chromium is installed; each test gets
// its own data dir, AppState, logs and an open control channel.
class LaunchTest : public ::testing::Test {
 protected:
  static inline FakeCloud* cloud = nullptr;
  static void SetUpTestSuite() {
    if (chromium_available()) cloud = new FakeCloud();
  }
  static void TearDownTestSuite() {
    delete cloud;
    cloud = nullptr;
  }

  TempDir data{"korvane-launch-data"};
  RecordingApp app{data.path};
  std::shared_ptr<state::AppState> st = state::AppState::new_();
  LogRecorder logs;
  ControlSide control;

  void SetUp() override {
    if (!register_chromium(data.path)) GTEST_SKIP() << "chromium is not installed";
    // The three posts wipe what earlier tests left and reset the bridge to answer normally, so one
    // test's hold or pause doesn't carry over.
    cloud->post("/__test/control/clear", "{}");
    cloud->post("/__test/bridge/clear", "{}");
    cloud->post("/__test/bridge/config", R"({"hold":false,"stopReading":false,"reject":0})");
    ASSERT_TRUE(control.open(cloud->ws_base() + "/ws/desktop/desk-token-0123456789", st));
  }
  std::vector<std::string> launched;
  void TearDown() override {
    // cloud is null without chromium, in which case SetUp skipped and no browser was launched.
    if (cloud) run(mgr::close_all_browsers(app.handle(), st));
    control.close(st);
    // The directories go a second after each close; wait so that none outlives the test.
    for (auto& id : launched) {
      auto d = mgr::temp_user_data_dir(id);
      wait_until([&] { return !fs::exists(d); }, 3s);
      std::error_code ec;
      fs::remove_all(d, ec);
    }
  }

  mgr::BridgeConfig bridge() const { return {cloud->ws_base() + "/bridge", "bridge-token-abcdef123456"}; }

  // The id is recorded for TearDown before launching; the pid is read from the session under its
  // lock, and 0 means no session was recorded.
  std::uint32_t launch(const std::string& id) {
    launched.push_back(id);
    auto r = run(mgr::launch_browser(app.handle(), st, id, state::SessionContext::Discovery, true, bridge(), std::nullopt));
    EXPECT_TRUE(r) << r.error();
    auto s = run(st->get_test_session(id));
    if (!s) return 0;
    return run([](state::SharedSession s) -> fw::awaitable<std::uint32_t> { co_return (co_await s->lock())->pid; }(s));
  }

  // Returns the cloud's entry for this session, or a null json when the body isn't an object or no
  // entry matches.
  json bridge_state(const std::string& id) {
    auto j = json::parse(cloud->get("/__test/bridge/state"), nullptr, false);
    if (j.is_object())
      for (auto& s : j["sessions"])
        if (s["session"] == id) return s;
    return json();
  }
  bool wait_bridge_open(const std::string& id, std::chrono::milliseconds limit = 20s) {
    return wait_until([&] { auto s = bridge_state(id); return s.is_object() && s["agentOpen"] == true; }, limit);
  }
  // Asks the cloud for control messages it received, waiting up to timeout_ms for count of them; a
  // bad body parses to a discarded value.
  json control_received(int count, int timeout_ms) {
    return json::parse(cloud->get(fmt::format("/__test/control/received?count={}&timeoutMs={}", count, timeout_ms)),
                       nullptr, false);
  }
};

// The browser runs with exactly chrome_args(dir, true), 25 arguments after the binary; the bridge
// path carries session and token; browser_ready follows the bridge opening; and no log line holds
// either token.
TEST_F(LaunchTest, BridgeCarriesTheCloudsDevToolsSessionAndCloseEndsEverything) {
  const std::string id = "S-e2e";
  auto pid = launch(id);
  ASSERT_GT(pid, 0u);
  EXPECT_EQ(app.count("session:launched", id), 1);
  auto dir = mgr::temp_user_data_dir(id);

  // The exact command line the browser runs with.
  auto args = proc_args(static_cast<int>(pid));
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args[0], "/usr/lib/chromium/chromium");
  std::vector<std::string> expected = mgr::chrome_args(dir, true);
  EXPECT_EQ(expected.size(), 25u);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), expected);
  EXPECT_TRUE(logs.contains("Spawning Chrome process with 25 args"));

  // The bridge opens at <base>/<session>/client/<token>, then "browser_ready" follows.
  ASSERT_TRUE(wait_bridge_open(id));
  auto bs = bridge_state(id);
  EXPECT_EQ(bs["paths"][0], "/bridge/" + id + "/client/bridge-token-abcdef123456");
  auto received = control_received(1, 15000);
  json ready;
  for (auto& r : received)
    if (r.contains("json") && r["json"].is_object() && r["json"].value("type", "") == "browser_ready") ready = r;
  ASSERT_TRUE(ready.is_object()) << received.dump();
  EXPECT_EQ(ready["data"], json(R"({"type":"browser_ready","session_id":")" + id + "\"}"));
  // The agent's bridge opened before the cloud received browser_ready.
  EXPECT_LT(bs["agentOpenedAt"].get<double>(), ready["at"].get<double>());
  ASSERT_TRUE(app.wait_event("bridge:connected", id, 5s));
  // Neither token reaches the log.
  for (auto& line : logs.lines()) {
    EXPECT_EQ(line.find("bridge-token-abcdef123456"), std::string::npos) << line;
    EXPECT_EQ(line.find("desk-token-0123456789"), std::string::npos) << line;
  }

  // The cloud's CDP client: attach, navigate to a loopback page, read its title.
  CdpThroughFake cdp;
  // Attaches through the cloud's per-session DevTools endpoint, so each command crosses the
  // agent's bridge.
  ASSERT_TRUE(cdp.open(cloud->ws_base() + "/__test/bridge/" + id + "/cdp")) << cdp.error;
  auto nav = cdp.navigate(cloud->base_url() + "/__test/fixture/page.html?title=Korvane%20Bridge%20Page");
  ASSERT_TRUE(nav) << nav.error();
  EXPECT_EQ(cdp.eval_string("document.title").value_or("ERR"), "Korvane Bridge Page");

  // A 20 MB result crosses the bridge intact.
  const std::size_t n = 20u * 1024 * 1024;
  // 20 × 1024 × 1024 = 20971520 characters must come back full length and in pattern.
  auto big = cdp.eval_string(CdpThroughFake::pattern_expression(n));
  ASSERT_TRUE(big) << big.error();
  ASSERT_EQ(big->size(), n);
  EXPECT_TRUE(CdpThroughFake::matches_pattern(*big));
  cdp.close();

  // Close: pid gone within 10 s, "test:closed", the directory gone a second later.
  auto closed = run(mgr::close_browser(app.handle(), st, id));
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_TRUE(wait_until([&] { return !process_alive(static_cast<int>(pid)); }, 10s));
  EXPECT_EQ(app.count("test:closed", id), 1);
  EXPECT_TRUE(fs::exists(dir));
  EXPECT_TRUE(wait_until([&] { return !fs::exists(dir); }, 5s));
  EXPECT_TRUE(wait_until([&] { return bridge_state(id)["agentOpen"] == false; }, 5s));
  EXPECT_TRUE(logs.wait_for("Chrome process " + std::to_string(pid) + " exited", 10s));
  // No process command line may still name this session's directory.
  EXPECT_TRUE(wait_until([&] { return pids_with_cmdline_containing("korvane-browser-" + id).empty(); }, 10s));
}

// After an outside SIGKILL the agent logs the handler, process and relay endings but keeps the
// session; after the 1801-second jump, check_and_kill_zombies removes it, emits test:closed and
// zombie-killed, and the directory goes.
TEST_F(LaunchTest, BrowserKilledFromOutsideIsNoticedAndCleanedUpByTheMonitor) {
  auto clk = std::make_shared<SteppedClock>();
  zm::set_clock(clk);
  const std::string id = "S-killed";
  auto pid = launch(id);
  ASSERT_GT(pid, 0u);
  ASSERT_TRUE(wait_bridge_open(id));
  ASSERT_TRUE(app.wait_event("bridge:connected", id, 10s));

  ::kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_TRUE(logs.wait_for("Handler task stopped for test " + id, 10s));
  EXPECT_TRUE(logs.wait_for("Chrome process " + std::to_string(pid) + " exited", 10s));
  EXPECT_TRUE(logs.wait_for("CDP bridge relay completed for test " + id, 10s));
  EXPECT_TRUE(wait_until([&] { return bridge_state(id)["agentOpen"] == false; }, 10s));
  // Still recorded until the monitor finds it abandoned.
  EXPECT_TRUE(run(st->get_test_session(id)));
  clk->advance(std::chrono::seconds(1801));
  ASSERT_TRUE(run(zm::check_and_kill_zombies(app.handle(), st)));
  zm::set_clock(nullptr);
  EXPECT_FALSE(run(st->get_test_session(id)));
  EXPECT_EQ(app.count("test:closed", id), 1);
  EXPECT_EQ(app.count("zombie-killed", nullptr), 1);
  EXPECT_TRUE(wait_until([&] { return !fs::exists(mgr::temp_user_data_dir(id)); }, 5s));
}

// Ids with a slash, NUL, ".." or a backslash fail with "Invalid session id" while the running
// browser and its session stay untouched.
TEST_F(LaunchTest, BadSessionIdsAreRefusedWithoutTouchingTheRunningBrowser) {
  const std::string id = "S-keep";
  auto pid = launch(id);
  ASSERT_GT(pid, 0u);
  for (std::string bad : {std::string("a/b"), std::string("x\0y", 3), std::string(".."), std::string("..\\up")}) {
    auto r = run(mgr::launch_browser(app.handle(), st, bad, state::SessionContext::Unknown, true, bridge(), std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Invalid session id ", 0), 0u) << r.error();
  }
  EXPECT_TRUE(process_alive(static_cast<int>(pid)));
  EXPECT_TRUE(run(st->get_test_session(id)));
  // "a/b" would have produced a directory starting korvane-browser-a; it must not exist.
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "korvane-browser-a"));
}

// With the bridge told to hold, the connect times out, the browser stays alive, no browser_ready
// is sent, and close still ends the process.
TEST_F(LaunchTest, BridgeThatNeverAnswersFailsAfterTenSecondsAndLeavesBrowserClosable) {
  cloud->post("/__test/bridge/config", R"({"hold":true})");
  const std::string id = "S-hold";
  auto pid = launch(id);
  ASSERT_GT(pid, 0u);
  EXPECT_TRUE(logs.wait_for("Failed to connect CDP bridge: Timeout connecting to CDP bridge", 20s));
  EXPECT_TRUE(process_alive(static_cast<int>(pid)));
  auto received = control_received(1, 500);
  for (auto& r : received) EXPECT_EQ(r["data"].get<std::string>().find("browser_ready"), std::string::npos);
  auto closed = run(mgr::close_browser(app.handle(), st, id));
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_TRUE(wait_until([&] { return !process_alive(static_cast<int>(pid)); }, 10s));
}

// The cloud pauses reading and three 20 MiB evaluations back up the agent's writer; once the relay
// has logged traffic and two more seconds pass, close must still return within 10 s.
TEST_F(LaunchTest, CloudThatStopsReadingDoesNotHoldUpTheClose) {
  const std::string id = "S-stall";
  auto pid = launch(id);
  ASSERT_GT(pid, 0u);
  ASSERT_TRUE(wait_bridge_open(id));
  ASSERT_TRUE(app.wait_event("bridge:connected", id, 10s));
  CdpThroughFake cdp;
  ASSERT_TRUE(cdp.open(cloud->ws_base() + "/__test/bridge/" + id + "/cdp")) << cdp.error;
  // The cloud stops reading, then asks for far more than the socket buffers hold: the
  // agent's writer to the cloud stalls.
  cloud->post("/__test/bridge/pause", json({{"session", id}}).dump());
  for (int i = 0; i < 3; ++i)
    cdp.fire_page_command("Runtime.evaluate", {{"expression", CdpThroughFake::pattern_expression(20u << 20)}, {"returnByValue", true}});
  EXPECT_TRUE(logs.wait_for("Local→Server [" + id + "]", 10s));
  std::this_thread::sleep_for(2s);
  auto started = std::chrono::steady_clock::now();
  auto closed = run(mgr::close_browser(app.handle(), st, id));
  EXPECT_TRUE(closed) << closed.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(wait_until([&] { return !process_alive(static_cast<int>(pid)); }, 10s));
  cdp.close();
}

// 50 launches and closes leave no browser and no temporary directory behind.
TEST_F(LaunchTest, FiftyCyclesLeaveNothingBehind) {
  // Each cycle waits for bridge:connected before closing, so every close tears down a fully set-up
  // bridge.
  for (int i = 0; i < 50; ++i) {
    std::string id = fmt::format("S-cycle-{}", i);
    auto pid = launch(id);
    ASSERT_GT(pid, 0u) << i;
    ASSERT_TRUE(app.wait_event("bridge:connected", id, 20s)) << i;
    auto closed = run(mgr::close_browser(app.handle(), st, id));
    ASSERT_TRUE(closed) << i << ": " << closed.error();
  }
  // After 50 cycles no process command line and no temp directory may still carry the cycle
  // prefix.
  EXPECT_TRUE(wait_until([&] { return pids_with_cmdline_containing("korvane-browser-S-cycle-").empty(); }, 15s));
  EXPECT_TRUE(wait_until(
      [&] {
        for (auto& e : fs::directory_iterator(fs::temp_directory_path()))
          if (e.path().filename().string().rfind("korvane-browser-S-cycle-", 0) == 0) return false;
        return true;
      },
      10s));
  EXPECT_EQ(app.count("test:closed", nullptr), 50);
}

}  // namespace

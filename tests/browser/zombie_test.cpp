// The zombie rules at their boundaries (with a stepped clock), the pass over records,
// and the monitor's counting of failed passes.
#include <atomic>

#include "browser/manager.hpp"
#include "browser/zombie_monitor.hpp"
#include "support.hpp"

using namespace testsupport;
namespace zm = browser::zombie_monitor;

namespace {

// A clock that tests move by hand.
struct SteppedClock : zm::MonotonicClock {
  // The clock starts at the real clock's time, so Instants that tests build from
  // zm::Instant::clock::now() share its epoch. It keeps the raw tick count, so advance and set
  // need no lock.
  std::atomic<zm::Instant::rep> ticks{zm::Instant::clock::now().time_since_epoch().count()};
  zm::Instant now() const override { return zm::Instant(zm::Instant::duration(ticks.load())); }
  // Adds the raw count of d, so fw::Duration ticks are taken as Instant ticks. A negative d moves
  // the clock back, as the future-instant test does.
  void advance(fw::Duration d) { ticks += d.count(); }
  void set(zm::Instant t) { ticks = t.time_since_epoch().count(); }
};

// Installs the stepped clock as the monitor's clock before each test and clears it afterwards, so
// the process-wide setting does not carry into other tests.
struct ZombieFixture : ::testing::Test {
  std::shared_ptr<SteppedClock> clk = std::make_shared<SteppedClock>();
  void SetUp() override { zm::set_clock(clk); }
  void TearDown() override { zm::set_clock(nullptr); }
};

using std::chrono::milliseconds;
using std::chrono::seconds;

// Each limit is tried exactly on the boundary, where no reason is expected, and just past it,
// where the exact reason text is expected. This shows the limits are inclusive.
TEST_F(ZombieFixture, EachRuleJustBelowAndJustAboveItsLimit) {
  struct Case {
    const char* name;
    std::optional<fw::Duration> completed_ago;
    std::optional<fw::Duration> close_ago;
    fw::Duration inactive_for;
    fw::Duration age;
    std::optional<std::string> reason;
  };
  const auto none = std::optional<fw::Duration>{};
  std::vector<Case> cases = {
      {"nothing set", none, none, seconds(0), seconds(0), std::nullopt},
      {"completed exactly 30s", seconds(30), none, seconds(0), seconds(40), std::nullopt},
      {"completed 30.5s", milliseconds(30500), none, seconds(0), seconds(40),
       "Test completed 30.5s ago but browser still running (max grace: 30s)"},
      {"close exactly 1s", none, seconds(1), seconds(0), seconds(5), std::nullopt},
      {"close 1.25s", none, milliseconds(1250), seconds(0), seconds(5), "Close requested 1.25s ago but still alive"},
      {"inactive exactly 1800s", none, none, seconds(1800), seconds(1800), std::nullopt},
      {"inactive 1800.001s", none, none, milliseconds(1800001), seconds(1801), "Inactive for 1800.001s (max: 1800s)"},
      {"age exactly 32700s", none, none, seconds(0), seconds(32700), std::nullopt},
      {"age 32701s, active", none, none, seconds(0), seconds(32701), "Age 32701s exceeds maximum 32700s"},
      {"completed 10s, close 5s", seconds(10), seconds(5), seconds(0), seconds(20), "Close requested 5s ago but still alive"},
      {"completed 40s, close 5s", seconds(40), seconds(5), seconds(0), seconds(50),
       "Test completed 40s ago but browser still running (max grace: 30s)"},
  };
  // Each case lays its times out backward from now = start + age. For "inactive 1800.001s": start
  // T, now T+1801s, activity at T+0.999s, so inactivity reads 1800.001s and age 1801s stays under
  // its limit.
  for (auto& c : cases) {
    auto start = zm::Instant::clock::now();
    clk->set(start);
    // The record is created with the clock at start, and the age the cases expect counts from that
    // instant.
    auto rec = std::make_shared<zm::TestProcessMetadata>(1234, "/tmp/korvane-browser-z");
    auto now = start + c.age;
    clk->set(now - c.inactive_for);
    run(rec->update_activity());
    // Completion and close are stamped at their own offsets before now. The two combined cases
    // show that when both rules trip, the completion reason is the one reported.
    if (c.completed_ago) {
      clk->set(now - *c.completed_ago);
      run(rec->mark_completed());
    }
    if (c.close_ago) {
      clk->set(now - *c.close_ago);
      run(rec->mark_close_requested());
    }
    // The clock is moved to now only after every stamp, so is_zombie measures all durations
    // against the same instant.
    clk->set(now);
    EXPECT_EQ(run(rec->is_zombie()), c.reason) << c.name;
  }
}

// A completion stamped 100 s ahead of the clock, with the clock then stepped back, must not
// produce any reason.
TEST_F(ZombieFixture, InstantsInTheFutureCountAsZero) {
  auto rec = std::make_shared<zm::TestProcessMetadata>(1, "/tmp/x");
  clk->advance(seconds(100));
  run(rec->mark_completed());
  clk->advance(-seconds(100));
  EXPECT_EQ(run(rec->is_zombie()), std::nullopt);
}

// data is declared before app because app is built from data.path, and members are initialised in
// declaration order.
struct PassFixture : ZombieFixture {
  TempDir data{"korvane-zombie-data"};
  RecordingApp app{data.path};
  std::shared_ptr<state::AppState> st = state::AppState::new_();
  LogRecorder logs;
};

TEST_F(PassFixture, NoRecordsMeansSilentSuccess) {
  auto r = run(zm::check_and_kill_zombies(app.handle(), st));
  EXPECT_TRUE(r);
  EXPECT_EQ(logs.count("Zombie monitor checking"), 0);
}

TEST_F(PassFixture, ZombieWithSessionIsClosedGracefullyAndReported) {
  auto dir = browser::manager::temp_user_data_dir("zombie-graceful");
  fs::create_directories(dir);
  int pid = start_fake_browser("--user-data-dir=" + dir);
  run(st->add_test_session("zombie-graceful", state::TestSession::new_("zombie-graceful", state::SessionContext::Execution,
                                                                       pid, dir, "ws://127.0.0.1:1/x")));
  run(st->register_test_metadata("zombie-graceful", std::make_shared<zm::TestProcessMetadata>(pid, dir)));
  // 1801 s takes inactivity one second past the 1800 s limit, which matches the reason in the
  // expected payload.
  clk->advance(seconds(1801));
  ASSERT_TRUE(run(zm::check_and_kill_zombies(app.handle(), st)));
  fw::json payload = {{"process_id", pid}, {"reason", "Inactive for 1801s (max: 1800s)"}, {"test_id", "zombie-graceful"}};
  EXPECT_EQ(app.count("zombie-killed", payload), 1);
  // Compares the dumped text, so the last event must match the payload key for key and value for
  // value.
  EXPECT_EQ(app.events().back().second.dump(), payload.dump());
  EXPECT_TRUE(logs.contains("Graceful cleanup succeeded for zombie zombie-graceful"));
  EXPECT_FALSE(logs.contains("Attempting forceful kill"));
  EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 10s));
  EXPECT_TRUE(wait_until([&] { return !fs::exists(dir); }, 4s));
}

TEST_F(PassFixture, ZombieWithoutSessionIsKilledForcefullyTempDirOnly) {
  // Records without sessions: the close fails, the forceful kill runs on the recorded pid.
  struct Case {
    std::string id;
    std::string dir;
    bool dir_removed;
  };
  std::vector<Case> cases = {
      {"orphan-temp", browser::manager::temp_user_data_dir("orphan-temp"), true},
      {"orphan-profile", (data.path / "browser-profiles" / "3c9b0c1a-1111-4a2b-9c3d-2e4f5a6b7c8d").string(), false},
  };
  for (auto& c : cases) {
    fs::create_directories(c.dir);
    int pid = start_fake_browser("--user-data-dir=" + c.dir);
    run(st->register_test_metadata(c.id, std::make_shared<zm::TestProcessMetadata>(pid, c.dir)));
    // Close is requested through the state. The 2 s advance then trips the one-second close rule,
    // giving the "2s" reason checked below.
    run(st->mark_close_requested(c.id));
    clk->advance(seconds(2));
    ASSERT_TRUE(run(zm::check_and_kill_zombies(app.handle(), st)));
    EXPECT_TRUE(logs.contains("Forceful kill succeeded for zombie PID " + std::to_string(pid))) << c.id;
    EXPECT_EQ(app.count("zombie-killed", {{"process_id", pid}, {"reason", "Close requested 2s ago but still alive"}, {"test_id", c.id}}), 1);
    EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 5s));
    // After the pass the record is gone from test_metadata, in both cases.
    EXPECT_TRUE(run(st->test_metadata.read())->empty());
    // Allows time for any removal that happens after the pass returns. Only the temp directory
    // should be gone; the profile directory must stay.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(!fs::exists(c.dir), c.dir_removed) << c.id;
    // Removes whatever directory is left so the next case starts fresh.
    fs::remove_all(c.dir);
  }
}

TEST(ZombieMonitorLoop, TenFailuresPauseThenCountAfreshAndRecoveryIsLogged) {
  LogRecorder logs;
  std::atomic<int> calls{0};
  std::vector<fw::Clock::time_point> times;
  std::mutex mu;
  // 13 failing passes, then 3 failures, a success, a success.
  auto pass = [&]() -> fw::awaitable<korvane::Result<void>> {
    int n = ++calls;
    {
      std::lock_guard lk(mu);
      times.push_back(fw::Clock::now());
    }
    // Trace: calls 1–10 log attempts 1/10–10/10, then the count resets with a pause. Calls 11–13
    // log attempts 1–3. The throw at 14 logs PANIC as attempt 4. Call 15 succeeds and logs
    // recovery after 4 errors.
    if (n <= 13) co_return korvane::fail("boom " + std::to_string(n));
    if (n == 14) throw std::runtime_error("panic in pass");
    co_return korvane::Result<void>{};
  };
  auto task = fw::spawn(zm::run_zombie_monitor(pass, std::chrono::milliseconds(10)));
  ASSERT_TRUE(wait_until([&] { return calls.load() >= 16; }, 20s));
  // Aborts and then waits, so the monitor's coroutine has finished before the captured locals go
  // out of scope.
  task.abort();
  (void)task.wait_blocking();
  auto lines = logs.lines();
  auto exact = [&](const std::string& text) { return std::count(lines.begin(), lines.end(), text); };
  for (int i = 1; i <= 10; ++i)
    EXPECT_EQ(exact(fmt::format("Error in zombie monitor (attempt {}/10): boom {}", i, i)), 1) << i;
  EXPECT_EQ(logs.count("Zombie monitor exceeded maximum consecutive errors (10), restarting with fresh state"), 1);
  EXPECT_EQ(logs.count("Error in zombie monitor (attempt 1/10): boom 11"), 1);
  EXPECT_EQ(logs.count("PANIC in zombie monitor (attempt 4/10): "), 1);
  EXPECT_EQ(logs.count("Zombie monitor recovered after 4 consecutive errors"), 1);
  // The pause after the tenth failure lasts 5 s.
  std::lock_guard lk(mu);
  ASSERT_GE(times.size(), 11u);
  // times[9] is the tenth call and times[10] the eleventh: the gap after the tenth failure must be
  // the pause.
  EXPECT_GE(times[10] - times[9], std::chrono::milliseconds(4900));
  // The gap before the tenth failure stays short, so the pause comes only once ten failures have
  // built up.
  EXPECT_LT(times[9] - times[8], std::chrono::milliseconds(1000));
}

// A pass that outlasts several periods drops none of the ticks that fell due meanwhile:
// each of them starts a pass as soon as the one before ends, until the schedule (kept from
// the first tick) has caught up; the tick after that comes at its own time.
TEST(ZombieMonitorLoop, TicksThatFallDueDuringALongPassAreMadeUpAtOnce) {
  const auto period = std::chrono::milliseconds(200);
  std::mutex mu;
  std::vector<fw::Clock::time_point> starts;
  fw::Clock::time_point first_end;
  auto pass = [&]() -> fw::awaitable<korvane::Result<void>> {
    std::size_t n;
    {
      std::lock_guard lk(mu);
      starts.push_back(fw::Clock::now());
      n = starts.size();
    }
    if (n == 1) {
      // 7/2 of 200 ms is 700 ms, long enough for the ticks at 200, 400 and 600 ms to fall due.
      co_await fw::sleep(period * 7 / 2);  // the ticks at 1, 2 and 3 periods fall due meanwhile
      std::lock_guard lk(mu);
      first_end = fw::Clock::now();
    }
    co_return korvane::Result<void>{};
  };
  auto task = fw::spawn(zm::run_zombie_monitor(pass, period));
  // Five starts are needed: the long pass, three made-up ticks and the first tick back on
  // schedule.
  ASSERT_TRUE(wait_until([&] { std::lock_guard lk(mu); return starts.size() >= 5; }, 5s));
  task.abort();
  (void)task.wait_blocking();
  std::lock_guard lk(mu);
  for (std::size_t i = 1; i <= 3; ++i)
    EXPECT_LT(starts[i] - first_end, std::chrono::milliseconds(100)) << "missed tick " << i << " was not made up at once";
  // Caught up: the fifth pass keeps to the schedule of four periods after the first.
  EXPECT_GE(starts[4] - starts[0], period * 4 - std::chrono::milliseconds(5));
  // The first pass ends near 700 ms and the fourth tick is due at 800 ms. Requiring at least 50 ms
  // after first_end shows that the fifth pass waited for that tick.
  EXPECT_GE(starts[4] - first_end, period / 4);
}

}  // namespace

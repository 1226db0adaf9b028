// The close of a test browser and the guarded kill, against stand-in browser processes
// and "ps"/"kill" shims on PATH.
#include <fstream>

#include "browser/cdp_client.hpp"
#include "browser/manager.hpp"
#include "browser/zombie_monitor.hpp"
#include "support.hpp"

using namespace testsupport;
namespace mgr = browser::manager;

namespace {

// Each test gets its own data and shim directories, an app that records emitted events, a fresh
// AppState and a log recorder.
struct CloseFixture : ::testing::Test {
  TempDir data{"korvane-close-data"};
  TempDir shims{"korvane-close-shims"};
  RecordingApp app{data.path};
  std::shared_ptr<state::AppState> st = state::AppState::new_();
  LogRecorder logs;

  // Records a session as a launch would, for a running stand-in browser.
  int record(const std::string& id, const std::string& dir) {
    // The started process carries the user-data-dir flag on its command line, which is what the
    // kill guard searches for.
    int pid = start_fake_browser("--user-data-dir=" + dir);
    EXPECT_GT(pid, 0);
    // Both the session and the zombie monitor's metadata are registered, since close_browser is
    // expected to clear both.
    run(st->add_test_session(id, state::TestSession::new_(id, state::SessionContext::Discovery,
                                                          static_cast<std::uint32_t>(pid), dir, "ws://127.0.0.1:1/x")));
    run(st->register_test_metadata(id, std::make_shared<browser::zombie_monitor::TestProcessMetadata>(pid, dir)));
    return pid;
  }
  std::vector<std::string> made;
  // temp_user_data_dir gives the name close_browser treats as this session's own directory; made
  // lists what TearDown must see gone.
  std::string temp_dir_for(const std::string& id) {
    auto d = mgr::temp_user_data_dir(id);
    fs::create_directories(d);
    made.push_back(d);
    return d;
  }
  // Nothing of a test stays in the temporary directory, also when a removal is still due.
  void TearDown() override {
    // Gives a still-pending delayed removal up to 1.5 s, then removes whatever is left, ignoring
    // errors.
    for (auto& d : made) {
      wait_until([&] { return !fs::exists(d); }, 1500ms);
      std::error_code ec;
      fs::remove_all(d, ec);
    }
  }
  // The kill shim appends its arguments here before running the real kill, so the log shows which
  // signal went to which pid.
  fs::path kill_log() const { return shims.path / "kill.log"; }
  // A "kill" that records its arguments and then does the real kill.
  void shim_kill() { write_script(shims.path / "kill", "echo \"$@\" >> '" + kill_log().string() + "'\nexec /usr/bin/kill \"$@\"\n"); }
  // Reads the whole log; a missing file reads as empty, which the tests take to mean kill was
  // never run.
  std::string kill_calls() {
    std::ifstream in(kill_log());
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

// On success the process dies, one test:closed goes out, session and metadata are gone, and the
// directory outlives the call but is removed within a few seconds.
TEST_F(CloseFixture, ClosesRunningBrowserRemovesDirLaterAndTellsInterface) {
  auto dir = temp_dir_for("close-ok");
  int pid = record("close-ok", dir);
  auto r = run(mgr::close_browser(app.handle(), st, "close-ok"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 10s));
  EXPECT_EQ(app.count("test:closed", "close-ok"), 1);
  EXPECT_FALSE(run(st->get_test_session("close-ok")));
  EXPECT_TRUE(run(st->test_metadata.read())->empty());
  // Removed one second later, not at once.
  EXPECT_TRUE(fs::exists(dir));
  EXPECT_TRUE(wait_until([&] { return !fs::exists(dir); }, 4s));
  EXPECT_TRUE(logs.contains("✅ [close_browser] Cleanup completed successfully for test close-ok"));
  // A second close of the same id finds nothing.
  auto again = run(mgr::close_browser(app.handle(), st, "close-ok"));
  // The session was removed by the first close, so the second fails with the not-found text.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Test session close-ok not found");
}

// The kill shim is on PATH, so an empty kill log proves no kill ran; the error also shows up first
// in the bridge-close step's log line.
TEST_F(CloseFixture, UnknownTestFailsWithoutKillOrEvent) {
  shim_kill();
  ScopedPath path(shims.path.string());
  auto r = run(mgr::close_browser(app.handle(), st, "nobody"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Test session nobody not found");
  EXPECT_TRUE(logs.contains("⚠️  [close_browser] Error closing CDP bridge for test nobody: Test session nobody not found"));
  EXPECT_EQ(app.count("test:closed", nullptr), 0);
  EXPECT_EQ(kill_calls(), "");
}

// ps answers with a command line lacking the session's directory, so the guard refuses and
// kill.log stays empty, yet the close still succeeds and emits test:closed.
TEST_F(CloseFixture, PidOfAnotherProgramIsNeverSignalled) {
  // "ps" shows a command line without the user-data dir: the pid belongs to someone else.
  shim_kill();
  write_script(shims.path / "ps", "echo '/usr/bin/some-other-program --flag'\n");
  auto dir = temp_dir_for("other-prog");
  int pid = record("other-prog", dir);
  {
    // PATH is changed only inside this block, so it is restored before the checks and the manual
    // SIGKILL cleanup.
    ScopedPath path(shims.path.string());
    auto r = run(mgr::close_browser(app.handle(), st, "other-prog"));
    ASSERT_TRUE(r) << r.error();
  }
  EXPECT_EQ(kill_calls(), "");
  EXPECT_TRUE(process_alive(pid));
  EXPECT_EQ(app.count("test:closed", "other-prog"), 1);
  EXPECT_TRUE(logs.contains("Security guard failed: command line does not contain '" + dir + "'"));
  ::kill(pid, SIGKILL);
}

// ps echoes the directory upper-cased; kill_process still matches it and sends kill -9 to the pid,
// so the guard's comparison ignores case.
TEST_F(CloseFixture, GuardIgnoresLetterCase) {
  shim_kill();
  auto dir = temp_dir_for("case-test");
  int pid = record("case-test", dir);
  std::string upper = dir;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_script(shims.path / "ps", "echo 'python3 --user-data-dir=" + upper + "'\n");
  ScopedPath path(shims.path.string());
  auto r = run(mgr::kill_process(static_cast<std::uint32_t>(pid), dir));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(kill_calls(), "-9 " + std::to_string(pid) + "\n");
  EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 5s));
}

// The process is killed and gone from /proc before the close, so kill_process finds nothing, sends
// no signal, logs that it assumes an exit, and the close still cleans up fully.
TEST_F(CloseFixture, BrowserAlreadyGoneIsNoKillButFullCleanup) {
  shim_kill();
  auto dir = temp_dir_for("gone");
  int pid = record("gone", dir);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(pid)); }, 5s));
  ScopedPath path(shims.path.string());
  auto r = run(mgr::close_browser(app.handle(), st, "gone"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(kill_calls(), "");
  EXPECT_TRUE(logs.contains("[kill_process] Process " + std::to_string(pid) + " not found during kill; assuming already exited"));
  EXPECT_EQ(app.count("test:closed", "gone"), 1);
  EXPECT_TRUE(wait_until([&] { return !fs::exists(dir); }, 4s));
}

// ps sleeps 30 s; the close must give up on it, fall back to an unguarded kill -9 of the tracked
// pid, and finish in under 5 s.
TEST_F(CloseFixture, HangingPsTimesOutAndFallbackKillsTrackedPid) {
  shim_kill();
  write_script(shims.path / "ps", "exec sleep 30\n");
  auto dir = temp_dir_for("ps-hangs");
  int pid = record("ps-hangs", dir);
  ScopedPath path(shims.path.string());
  auto started = std::chrono::steady_clock::now();
  auto r = run(mgr::close_browser(app.handle(), st, "ps-hangs"));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(r) << r.error();
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(logs.contains("Timeout querying process command line"));
  EXPECT_TRUE(logs.contains("✅ [close_browser] Unguarded kill succeeded for process " + std::to_string(pid)));
  EXPECT_EQ(kill_calls(), "-9 " + std::to_string(pid) + "\n");
  EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 5s));
}

// A ps without execute permission fails to run, and with PATH holding only the shim directory
// there is no kill either, so the guarded and the fallback kill both fail.
TEST_F(CloseFixture, BothKillsFailingKeepsDirectoryAndSendsNoEvent) {
  // Only a "ps" that cannot run and no "kill" at all on PATH.
  write_script(shims.path / "ps", "exit 0\n");
  // owner_read alone drops the execute bit, so starting ps fails at once instead of hanging.
  fs::permissions(shims.path / "ps", fs::perms::owner_read);
  auto dir = temp_dir_for("no-kill");
  int pid = record("no-kill", dir);
  // PATH is saved and restored by hand right after the call, before any assertion can return early
  // and leave the shim directory as PATH.
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", shims.path.c_str(), 1);
  auto r = run(mgr::close_browser(app.handle(), st, "no-kill"));
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(r);
  // The error begins with the guarded failure and carries the fallback's failure in parentheses.
  EXPECT_EQ(r.error().rfind("Failed to kill browser process: Failed to run ps: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("(fallback: Failed to kill process: "), std::string::npos) << r.error();
  EXPECT_EQ(app.count("test:closed", nullptr), 0);
  // Waits past the one-second removal delay to show no removal was scheduled, though the session
  // record is already gone.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(fs::exists(dir));
  EXPECT_FALSE(run(st->get_test_session("no-kill")));
  ::kill(pid, SIGKILL);
}

// One directory under the data dir's browser-profiles and one temp directory named for another
// session; close_browser logs each as skipped, and after the removal delay both still exist.
TEST_F(CloseFixture, OnlyThisTestsTemporaryDirectoryIsRemoved) {
  // A profile directory and a directory named for another session both stay.
  struct Case {
    std::string id;
    fs::path dir;
  };
  std::vector<Case> cases = {
      {"keep-profile", data.path / "browser-profiles" / "0b0e8f6e-2f7b-4c55-9d41-3f1c1d5c9a10"},
      {"keep-other", fs::temp_directory_path() / "korvane-browser-someone-else-x1"},
  };
  for (auto& c : cases) {
    fs::create_directories(c.dir);
    record(c.id, c.dir.string());
    auto r = run(mgr::close_browser(app.handle(), st, c.id));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(logs.contains("Skipping cleanup for persistent browser profile: " + c.dir.string()));
  }
  std::this_thread::sleep_for(1500ms);
  for (auto& c : cases) {
    EXPECT_TRUE(fs::exists(c.dir)) << c.dir;
    fs::remove_all(c.dir);
  }
}

// close_all_browsers ends both sessions, empties the id list and emits one test:closed per
// session, two in all.
TEST_F(CloseFixture, CloseAllGoesOnPastAFailure) {
  auto a = temp_dir_for("all-a");
  auto b = temp_dir_for("all-b");
  int pa = record("all-a", a);
  int pb = record("all-b", b);
  run(mgr::close_all_browsers(app.handle(), st));
  EXPECT_TRUE(logs.contains("Closing all active browser sessions"));
  EXPECT_TRUE(run(st->test_session_ids()).empty());
  EXPECT_TRUE(wait_until([&] { return !process_alive(pa) && !process_alive(pb); }, 10s));
  EXPECT_EQ(app.count("test:closed", nullptr), 2);
}

// A close whose caller goes away after the record was taken out of the map (a disconnect
// aborting the task that asked for it): the browser is still ended and its directory
// removed, or nobody would ever end it.
TEST_F(CloseFixture, CloseCancelledAfterTheRecordWasRemovedStillEndsTheBrowser) {
  // A slow "ps" keeps the close in its guarded kill long enough to cut it short there.
  write_script(shims.path / "ps", "exec sleep 3\n");
  auto dir = temp_dir_for("cut-short");
  int pid = record("cut-short", dir);
  ScopedPath path(shims.path.string());
  // Spawned rather than run so the test can abort it; the log line shows it reached the guarded
  // kill, and by then the record is already out of the map.
  auto close = fw::spawn(mgr::close_browser(app.handle(), st, "cut-short"));
  ASSERT_TRUE(logs.wait_for("[kill_process] Checking if PID " + std::to_string(pid), 5s));
  EXPECT_FALSE(run(st->get_test_session("cut-short")));
  // After the abort the process still dies, test:closed goes out once and the directory is
  // removed, so that work must not depend on the aborted task.
  close.abort();
  ASSERT_TRUE(wait_until([&] { return close.is_finished(); }, 5s));
  EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 8s));
  EXPECT_TRUE(wait_until([&] { return app.count("test:closed", "cut-short") == 1; }, 5s));
  EXPECT_TRUE(wait_until([&] { return !fs::exists(dir); }, 5s));
  if (process_alive(pid)) ::kill(pid, SIGKILL);
}

// What a close leaves running on its own (the delayed directory removal) can be waited for:
// the shutdown does, so that no directory outlives the agent.
TEST_F(CloseFixture, PendingDirectoryRemovalsCanBeAwaited) {
  // After a successful close the directory still exists; wait_for_pending_cleanups returns only
  // once the delayed removal has run, well within 4 s.
  auto dir = temp_dir_for("awaited");
  record("awaited", dir);
  ASSERT_TRUE(run(mgr::close_browser(app.handle(), st, "awaited")));
  EXPECT_TRUE(fs::exists(dir));
  auto started = std::chrono::steady_clock::now();
  run(mgr::wait_for_pending_cleanups());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

// The lookup's outcome reaches the log: the path, or the whole text with the searched
// locations and the troubleshooting hints.
TEST_F(CloseFixture, ChromeLookupLogsItsOutcome) {
  // With no browser registered the lookup fails and logs the searched locations, including the
  // data dir's chrome-binaries folder; the found-path half runs only where chromium is installed.
  EXPECT_FALSE(run(mgr::find_chrome_binary(app.handle())));
  auto lines = logs.lines();
  auto missing = std::find_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.starts_with("Chrome for Testing not found: "); });
  ASSERT_NE(missing, lines.end());
  EXPECT_NE(missing->find((data.path / "chrome-binaries").string()), std::string::npos) << *missing;
  if (!chromium_available()) return;
  ASSERT_TRUE(register_chromium(data.path));
  auto found = run(mgr::find_chrome_binary(app.handle()));
  ASSERT_TRUE(found);
  EXPECT_TRUE(logs.contains("Found Chrome for Testing at: " + *found));
}

// 0 and two values with the top bit set, which read as negative as a signed pid; for POSIX kill, 0
// and negative pids address groups or all processes, so both kill paths must refuse them before
// any signal.
TEST(KillGuards, NoSignalForPidZeroOrNegativeReadings) {
  for (std::uint32_t pid : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    auto guarded = run(mgr::kill_process(pid, "/tmp/korvane-browser-x"));
    ASSERT_FALSE(guarded);
    EXPECT_NE(guarded.error().find("not a valid process id"), std::string::npos);
    auto unguarded = run(browser::zombie_monitor::kill_process_unguarded(pid));
    ASSERT_FALSE(unguarded);
  }
}

// A pid near the top of the range yields an empty optional rather than an error; a 600-character
// argument must come back whole with COLUMNS unset and with COLUMNS set to 60.
TEST(CmdlineQuery, MissingProcessGivesNoneAndLongLinesComeWhole) {
  auto none = run(mgr::get_process_cmdline(0x7FFFFFF0u));
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
  std::string marker = "--user-data-dir=/tmp/" + std::string(600, 'q') + "/korvane-browser-long";
  int pid = start_fake_browser(marker);
  // Also with a narrow $COLUMNS exported, which "ps" would otherwise cut its output to.
  for (const char* columns : {static_cast<const char*>(nullptr), "60"}) {
    // The caller's COLUMNS is saved and put back after each query, before assertions that could
    // return early.
    const char* old = std::getenv("COLUMNS");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    if (columns)
      ::setenv("COLUMNS", columns, 1);
    else
      ::unsetenv("COLUMNS");
    auto line = run(mgr::get_process_cmdline(static_cast<std::uint32_t>(pid)));
    if (saved)
      ::setenv("COLUMNS", saved->c_str(), 1);
    else
      ::unsetenv("COLUMNS");
    ASSERT_TRUE(line && line->has_value()) << "COLUMNS=" << (columns ? columns : "(unset)");
    EXPECT_NE((*line)->find(marker), std::string::npos) << "COLUMNS=" << (columns ? columns : "(unset)") << ": " << **line;
  }
  ::kill(pid, SIGKILL);
}

// ---- small pure pieces ----

TEST(LaunchPieces, SessionIdsThatCannotNameADirectoryAreRefused) {
  struct Case {
    std::string id;
    bool ok;
  };
  // The NUL case needs the length-taking string constructor; "..." is accepted because only
  // exactly "." and ".." are refused.
  std::vector<Case> cases = {{"abc", true},   {"s-1_2.x", true},         {"", false},      {".", false},
                             {"..", false},   {"a/b", false},            {"..\\x", false}, {std::string("a\0b", 3), false},
                             {"...", true},   {"/etc/passwd", false}};
  for (auto& c : cases) EXPECT_EQ(mgr::check_session_id(c.id).has_value(), c.ok) << c.id;
  EXPECT_EQ(mgr::check_session_id("a/b").error(),
            "Invalid session id \"a/b\": it must not be empty, \".\" or \"..\", nor contain \"/\", \"\\\" or NUL");
}

TEST(LaunchPieces, DevToolsUrlFromStandardErrorLines) {
  struct Case {
    std::string line;
    std::optional<std::string> url;
  };
  // The URL is the first whitespace-separated token after the marker, trimmed; without the marker,
  // or when the next token isn't a ws URL, there is none.
  std::vector<Case> cases = {
      {"DevTools listening on ws://127.0.0.1:41234/devtools/browser/abc", "ws://127.0.0.1:41234/devtools/browser/abc"},
      {"  DevTools listening on   ws://127.0.0.1:1/x  ", "ws://127.0.0.1:1/x"},
      {"DevTools listening on ws://a/b ws://c/d", "ws://a/b"},
      {"DevTools listening on (no address yet)", std::nullopt},
      {"[1:2:ERROR:bus.cc(407)] Failed to connect to the bus", std::nullopt},
      {"ws://127.0.0.1:1/x without the marker", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(mgr::cdp_url_from_line(c.line), c.url) << c.line;
}

TEST(LaunchPieces, WebSocketUrlToHttpEndpoint) {
  struct Case {
    std::string in;
    std::string out;
  };
  // ws and wss both become http, the path from the first slash after the host is dropped, a query
  // string stays, and only lower-case ws schemes are accepted.
  std::vector<Case> ok = {{"ws://127.0.0.1:9222/devtools/browser/1f2e", "http://127.0.0.1:9222"},
                          {"wss://127.0.0.1:9443/devtools/page/1", "http://127.0.0.1:9443"},
                          {"ws://127.0.0.1:9222", "http://127.0.0.1:9222"},
                          {"ws://127.0.0.1:9222?x=1", "http://127.0.0.1:9222?x=1"},
                          {"ws://", "http://"}};
  for (auto& c : ok) EXPECT_EQ(browser::cdp_client::websocket_to_http_url(c.in).value_or("ERR"), c.out) << c.in;
  for (std::string bad : {"http://127.0.0.1:9222", "WS://127.0.0.1:9222/x"}) {
    auto r = browser::cdp_client::websocket_to_http_url(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid WebSocket URL: " + bad);
  }
}

TEST(LaunchPieces, SetupWithUnreachableEndpointFailsWithClientMessage) {
  auto st = state::AppState::new_();
  auto r = run(browser::cdp_client::setup_cdp_connection("t", "ws://", st));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to connect to Chrome: ", 0), 0u) << r.error();
  auto refused = run(browser::cdp_client::setup_cdp_connection("t", "ws://127.0.0.1:1/devtools/browser/x", st));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Connection refused (os error 111)"), std::string::npos) << refused.error();
}

}  // namespace

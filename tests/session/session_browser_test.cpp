// Real chromium: the emulated screen of a test page, its screencast as "screencast:frame"
// events, and the interactive browser on a user profile that the next test launch ends
// (and, with fake browsers, the watch over that browser's first moment).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "browser/manager.hpp"
#include "browser/profile_browser.hpp"
#include "browser/profiles.hpp"
#include "browser/screencast.hpp"
#include "browser/viewport.hpp"
#include "page_tools.hpp"
#include "shell/commands.hpp"
#include "support.hpp"

using namespace testsupport;
using namespace sessiontest;
namespace mgr = browser::manager;
using fw::json;

namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class SessionBrowser : public ::testing::Test {
 protected:
  TempDir data{"korvane-session-data"};
  RecordingApp app{data.path};
  std::shared_ptr<state::AppState> st = state::AppState::new_();
  LogRecorder logs;

  void SetUp() override {
    if (!chromium_available()) GTEST_SKIP() << "chromium is not installed";
    app.handle()->manage(st);
    ASSERT_TRUE(register_chromium(data.path));
  }
  void TearDown() override { run(mgr::close_all_browsers(app.handle(), st)); }

  std::shared_ptr<Page> page_of(const std::string& id) {
    auto s = run(st->get_test_session(id));
    if (!s) return nullptr;
    return run([](state::SharedSession s) -> fw::awaitable<std::shared_ptr<Page>> {
      auto guard = co_await s->lock();
      co_return guard->page;
    }(s));
  }

  // A headless test browser whose bridge has nowhere to go: the DevTools client and the
  // page are set up all the same.
  std::shared_ptr<Page> launch(const std::string& id) {
    mgr::BridgeConfig nowhere{"ws://127.0.0.1:9/bridge", "bridge-token-0123456789"};
    auto r = run(mgr::launch_browser(app.handle(), st, id, state::SessionContext::Discovery, true, nowhere,
                                     std::nullopt));
    EXPECT_TRUE(r) << r.error();
    std::shared_ptr<Page> page;
    wait_until([&] { return (page = page_of(id)) != nullptr; }, 30s);
    return page;
  }

  // The reply of a command that must succeed, or a failed expectation with its text.
  void ok(const std::string& command, json args) {
    auto r = call(command, args);
    EXPECT_TRUE(r) << command << " " << args.dump() << ": " << (r ? "" : r.error());
  }
  korvane::Result<json> call(const std::string& command, json args) {
    auto done = std::make_shared<std::promise<korvane::Result<json>>>();
    fw::Invoke invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    invoke.reply = [done](korvane::Result<json> r) { done->set_value(std::move(r)); };
    if (!commands::command_dispatcher(app.handle(), invoke)) return korvane::fail("declined");
    auto fut = done->get_future();
    if (fut.wait_for(60s) != std::future_status::ready) return korvane::fail("no reply");
    return fut.get();
  }

  std::vector<json> frames(const std::string& session_id) {
    std::vector<json> out;
    for (auto& [name, payload] : app.events())
      if (name == "screencast:frame" && payload.value("session_id", "") == session_id) out.push_back(payload);
    return out;
  }
  bool wait_frames(const std::string& session_id, std::size_t n, std::chrono::milliseconds limit = 20s) {
    return wait_until([&] { return frames(session_id).size() >= n; }, limit);
  }
};

TEST_F(SessionBrowser, ViewportTakesTheDeviceMetricsAndUserAgent) {
  auto page = launch("S-vp");
  ASSERT_TRUE(page);
  ASSERT_TRUE(load_html(page, kAnimatedPage));

  browser::viewport::ViewportConfig phone{390, 844, 3.0, true, std::string("KorvaneTest/1.0 (iPhone; Mobile)")};
  auto t0 = std::chrono::steady_clock::now();
  auto set = run(browser::viewport::set_viewport(st, "S-vp", "mobile", phone));
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(set) << set.error();
  EXPECT_GE(took, 500ms);

  auto seen = eval(page, "[innerWidth, innerHeight, devicePixelRatio, navigator.userAgent, screen.width, screen.height]");
  EXPECT_EQ(seen, nlohmann::json({390, 844, 3, "KorvaneTest/1.0 (iPhone; Mobile)", 390, 844}));
  // Mobile mode: a page without a viewport tag is laid out on the wide mobile default.
  ASSERT_TRUE(load_html(page, "<html><body><script>window.ready = true</script></body></html>"));
  EXPECT_EQ(eval(page, "innerWidth"), 980);

  const std::string order[] = {"Setting viewport for test S-vp to device type 'mobile': 390x844",
                               "Setting device metrics for test S-vp", "Device metrics set for test S-vp",
                               "Setting user agent for test S-vp", "User agent set for test S-vp",
                               "Viewport successfully set for test S-vp"};
  auto lines = logs.lines();
  auto at = lines.begin();
  for (const auto& text : order) {
    at = std::find_if(at, lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    ASSERT_NE(at, lines.end()) << text;
  }

  // Without a user agent only the metrics change; the earlier user agent stays.
  browser::viewport::ViewportConfig desktop{1280, 720, 1.0, false, std::nullopt};
  ASSERT_TRUE(run(browser::viewport::set_viewport(st, "S-vp", "desktop", desktop)));
  EXPECT_EQ(eval(page, "[innerWidth, innerHeight, devicePixelRatio, navigator.userAgent]"),
            nlohmann::json({1280, 720, 1, "KorvaneTest/1.0 (iPhone; Mobile)"}));
  EXPECT_EQ(logs.count("Setting user agent for test S-vp"), 1);

  // Refused metrics: the browser's text, at once, and no user agent sent.
  browser::viewport::ViewportConfig huge{20000000, 844, 3.0, true, std::string("other")};
  t0 = std::chrono::steady_clock::now();
  auto refused = run(browser::viewport::set_viewport(st, "S-vp", "huge", huge));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to set device metrics: ")) << refused.error();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 450ms);
  EXPECT_EQ(logs.count("Setting user agent for test S-vp"), 1);
  EXPECT_EQ(eval(page, "innerWidth"), 1280);

  // Once the browser is gone the client's error comes back.
  ok("force_close_test", {{"testId", "S-vp"}});
  auto gone = run(browser::viewport::set_viewport(st, "S-vp", "mobile", phone));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Test session S-vp not found");
}

TEST_F(SessionBrowser, ScreencastFramesStopAndRestartAsOneStream) {
  auto page = launch("S-sc");
  ASSERT_TRUE(page);
  ASSERT_TRUE(load_html(page, kAnimatedPage));
  browser::viewport::ViewportConfig wide{1280, 720, 1.0, false, std::nullopt};
  ASSERT_TRUE(run(browser::viewport::set_viewport(st, "S-sc", "desktop", wide)));

  ok("start_screencast", {{"sessionId", "S-sc"}, {"maxWidth", 320}});
  ASSERT_TRUE(wait_frames("S-sc", 5)) << frames("S-sc").size();
  EXPECT_EQ(browser::screencast::running_listeners(), 1u);
  for (const auto& f : frames("S-sc")) {
    std::vector<std::string> keys, meta_keys;
    for (auto it = f.begin(); it != f.end(); ++it) keys.push_back(it.key());
    for (auto it = f["metadata"].begin(); it != f["metadata"].end(); ++it) {
      meta_keys.push_back(it.key());
      EXPECT_TRUE(it->is_number_float()) << it.key();
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "data", "metadata", "timestamp"}));
    EXPECT_EQ(meta_keys, (std::vector<std::string>{"offset_top", "page_scale_factor", "device_width", "device_height",
                                                   "scroll_offset_x", "scroll_offset_y"}));
    auto jpeg = base64_decode(f["data"].get<std::string>());
    ASSERT_TRUE(jpeg);
    auto size = jpeg_size(*jpeg);
    ASSERT_TRUE(size);
    EXPECT_LE(size->first, 320);
    EXPECT_EQ(f["metadata"]["device_width"], 1280.0);
    EXPECT_TRUE(f["timestamp"].is_number_integer());
    EXPECT_LE(std::abs(f["timestamp"].get<std::int64_t>() / 1000 - unix_now()), 60);
  }

  // After the stop has answered, nothing more arrives and the listener is gone.
  ok("stop_screencast", {{"sessionId", "S-sc"}});
  auto after_stop = frames("S-sc").size();
  EXPECT_TRUE(wait_until([] { return browser::screencast::running_listeners() == 0; }, 2s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(frames("S-sc").size(), after_stop);
  EXPECT_TRUE(logs.contains("Screencast frame listener stopped for session S-sc"));

  // Start, stop, start, and a second start while running: one listener, every frame once,
  // at the default size now.
  ok("start_screencast", {{"sessionId", "S-sc"}});
  ok("stop_screencast", {{"sessionId", "S-sc"}});
  auto restart_at = frames("S-sc").size();
  ok("start_screencast", {{"sessionId", "S-sc"}});
  // The browser refuses a start while its screencast runs; the running stream goes on.
  auto again = call("start_screencast", {{"sessionId", "S-sc"}});
  if (!again) {
    EXPECT_TRUE(again.error().starts_with("Failed to start screencast: ")) << again.error();
  }
  // Right after a start the browser may send the same picture a few times; once the
  // animation shows, every frame differs, and a second listener would emit each twice.
  ASSERT_TRUE(wait_frames("S-sc", restart_at + 10)) << frames("S-sc").size();
  auto settled = frames("S-sc").size();
  ASSERT_TRUE(wait_frames("S-sc", settled + 20)) << frames("S-sc").size();
  EXPECT_EQ(browser::screencast::running_listeners(), 1u);
  auto all = frames("S-sc");
  std::set<std::string> distinct;
  for (std::size_t i = settled; i < all.size(); ++i) distinct.insert(all[i]["data"].get<std::string>());
  // The browser itself repeats a picture now and then (on a busy machine a handful in a
  // row); a second listener would repeat every one of them, leaving at most half distinct.
  EXPECT_GE(distinct.size() * 3, (all.size() - settled) * 2) << "frames were emitted more than once";
  auto big = jpeg_size(*base64_decode(all.back()["data"].get<std::string>()));
  ASSERT_TRUE(big);
  EXPECT_GT(big->first, 320);
  EXPECT_LE(big->first, 1280);
  EXPECT_LE(big->second, 720);

  // Closing the session ends the listener with the browser's connection.
  ok("force_close_test", {{"testId", "S-sc"}});
  EXPECT_TRUE(wait_until([] { return browser::screencast::running_listeners() == 0; }, 5s));
  EXPECT_EQ(call("stop_screencast", {{"sessionId", "S-sc"}}).error(), "Session S-sc not found");
}

// A session taken out of the map while its browser still runs: the next frame is still
// delivered, then the listener notices and ends.
TEST_F(SessionBrowser, ListenerEndsAfterTheFirstFrameOnceItsSessionIsGone) {
  auto page = launch("S-gone");
  ASSERT_TRUE(page);
  ASSERT_TRUE(load_html(page, kAnimatedPage));
  ok("start_screencast", {{"sessionId", "S-gone"}});
  ASSERT_TRUE(wait_frames("S-gone", 2));

  auto session = run(st->remove_test_session("S-gone"));
  ASSERT_TRUE(session);
  auto before = frames("S-gone").size();
  EXPECT_TRUE(logs.wait_for("Session S-gone ended, stopping frame listener after", 10s));
  EXPECT_TRUE(logs.wait_for("Screencast frame listener stopped for session S-gone (total frames: ", 5s));
  EXPECT_TRUE(wait_until([] { return browser::screencast::running_listeners() == 0; }, 5s));
  EXPECT_GE(frames("S-gone").size(), before);
  auto settled = frames("S-gone").size();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(frames("S-gone").size(), settled);

  // The close cannot find the session any more: end its browser here, by its pid.
  auto [pid, dir] = run([](state::SharedSession s) -> fw::awaitable<std::pair<std::uint32_t, std::string>> {
    auto guard = co_await s->lock();
    if (guard->handler_task) guard->handler_task->abort();
    co_return std::make_pair(guard->pid, guard->user_data_dir);
  }(session));
  ASSERT_GT(pid, 0u);
  ::kill(static_cast<int>(pid), SIGKILL);
  EXPECT_TRUE(wait_until([&] { return !process_alive(static_cast<int>(pid)); }, 10s));
  run(st->remove_test_metadata("S-gone"));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The profile browser: a wrapper records the agent's exact arguments and, as this runs as
// root without a display, adds the sandbox and headless switches before it execs chromium
// (keeping the pid).
TEST_F(SessionBrowser, ProfileBrowserRunsOnTheProfileUntilTheNextTestLaunch) {
  const auto record = data.path / "profile-browser.args";
  write_script(data.path / "chrome-binaries" / "chromium-wrapper",
               "case \"$*\" in *--remote-debugging-port*) ;; *) for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                   record.string() + "'; echo -- >> '" + record.string() + "';; esac\n"
                   "exec /usr/lib/chromium/chromium --no-sandbox --headless=new \"$@\"\n");
  auto profile = browser::profiles::create_profile(app.handle(), "Shopping", std::nullopt);
  ASSERT_TRUE(profile) << profile.error();
  auto dir = *browser::profiles::get_profile_path(app.handle(), profile->id);

  ASSERT_EQ(*call("launch_profile_browser", {{"profileId", profile->id}}), json(nullptr));
  // The command does not wait for the browser; the wrapper writes its record as it starts.
  auto recorded_text = [&] {
    std::ifstream f(record);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  };
  ASSERT_TRUE(wait_until([&] { return recorded_text().find("--\n") != std::string::npos; }, 5s));
  std::istringstream in(recorded_text());
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line) && line != "--";) args.push_back(line);
  EXPECT_EQ(args, (std::vector<std::string>{"--user-data-dir=" + dir.string(), "--no-first-run",
                                            "--no-default-browser-check"}));

  auto recorded = run(st->get_profile_browsers());
  ASSERT_EQ(recorded.size(), 1u);
  const int pid = static_cast<int>(recorded[0].first);
  EXPECT_EQ(recorded[0].second, profile->id);
  ASSERT_TRUE(wait_until([&] { return proc_cmdline(pid).find("--no-default-browser-check") != std::string::npos; }, 5s));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(process_alive(pid));
  auto listed = browser::profiles::list_profiles(app.handle());
  ASSERT_TRUE(listed && listed->size() == 1);
  ASSERT_TRUE((*listed)[0].last_used);
  EXPECT_LE(std::abs(*(*listed)[0].last_used - unix_now()), 5);
  EXPECT_TRUE(logs.contains(fmt::format("Chrome launched with profile {} (PID {})", profile->id, pid)));

  // Another profile: a second browser, both recorded. (The same profile twice is the fake
  // browsers' case below: a headless chromium on a profile in use aborts, within the watch
  // of its start or after it.)
  auto other = browser::profiles::create_profile(app.handle(), "Work", std::nullopt);
  ASSERT_TRUE(other) << other.error();
  ASSERT_EQ(*call("launch_profile_browser", {{"profileId", other->id}}), json(nullptr));
  recorded = run(st->get_profile_browsers());
  ASSERT_EQ(recorded.size(), 2u);
  std::vector<int> pids{static_cast<int>(recorded[0].first), static_cast<int>(recorded[1].first)};

  // The next test launch ends both and forgets them.
  ASSERT_TRUE(launch("S-after"));
  for (int p : pids) EXPECT_TRUE(wait_until([&] { return !process_alive(p); }, 10s)) << p;
  EXPECT_TRUE(run(st->get_profile_browsers()).empty());
  EXPECT_EQ(app.count("chrome-missing", nullptr), 0);

  // Without an installed browser: its own text, and no "chrome-missing".
  fs::remove(data.path / "chrome-binaries" / "chrome-info.json");
  auto missing = call("launch_profile_browser", {{"profileId", profile->id}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Chrome not found. Please download Chrome from Settings → Browser Setup to launch browser profiles.");
  EXPECT_EQ(app.count("chrome-missing", nullptr), 0);
  auto unknown = call("launch_profile_browser", {{"profileId", "1b4e28ba-2fa1-11d2-883f-0016d3cca427"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Profile 1b4e28ba-2fa1-11d2-883f-0016d3cca427 does not exist");
}

// Fake browsers (the system's python) in place of chromium: the profile browser's start
// is watched for its first moment, so that one that cannot run is an error, not a window.
class ProfileBrowserStart : public ::testing::Test {
 protected:
  TempDir data{"korvane-profile-start"};
  RecordingApp app{data.path};
  std::shared_ptr<state::AppState> st = state::AppState::new_();
  fs::path browser = data.path / "chrome-binaries" / "fake-chrome";

  void SetUp() override { app.handle()->manage(st); }
  void TearDown() override {
    for (auto& [pid, id] : run(st->get_profile_browsers())) ::kill(static_cast<int>(pid), SIGKILL);
  }

  void install(const std::string& body) {
    fs::create_directories(browser.parent_path());
    write_script(browser, body);
    fw::json info = {{"platform", "linux64"}, {"buildId", "156.0.0.0"}, {"executablePath", browser.string()},
                     {"downloadedAt", "2025-01-01T00:00:00Z"}};
    std::ofstream(browser.parent_path() / "chrome-info.json") << info.dump(2);
  }
};

TEST_F(ProfileBrowserStart, ABrowserThatEndsAtOnceIsAFailureAndOneThatRunsIsNot) {
  const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const std::string sleeps = "exec " + python + " -c 'import time; time.sleep(600)' \"$@\"\n";
  // Takes the profile's lock as Chrome does once it is past its start-up checks.
  const std::string locks = "exec " + python +
                            " -c 'import os, sys, time; os.symlink(\"host-%d\" % os.getpid(), sys.argv[1][16:] + "
                            "\"/SingletonLock\"); time.sleep(600)' \"$@\"\n";
  struct Case {
    const char* label;
    std::string body;
    std::string error;  // empty: the launch succeeds and the browser is recorded
    std::chrono::milliseconds within;
  };
  const std::string at = "Chrome at " + browser.string() + " exited right after it started ";
  const Case cases[] = {
      {"refuses to run as root",
       "echo '[1:1:ERROR:zygote_host_impl_linux.cc(103)] Running as root without --no-sandbox is not supported.' >&2\n"
       "echo 'second line' >&2\nexit 1\n",
       at + "(exit status 1): [1:1:ERROR:zygote_host_impl_linux.cc(103)] Running as root without --no-sandbox is not "
            "supported. second line",
       1s},
      {"killed without a word", "sleep 0.3; kill -9 $$\n", at + "(signal 9).", 1s},
      {"hands its window to a running browser", "exit 0\n", "", 1s},
      {"keeps running", sleeps, "", 2500ms},
      {"takes its profile's lock", locks, "", 1s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    install(c.body);
    auto profile = browser::profiles::create_profile(app.handle(), c.label, std::nullopt);
    ASSERT_TRUE(profile) << profile.error();
    const auto before = run(st->get_profile_browsers()).size();
    auto t0 = std::chrono::steady_clock::now();
    auto r = run(browser::profiles::launch_profile_browser(app.handle(), st, profile->id));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, c.within);
    auto recorded = run(st->get_profile_browsers());
    auto listed = browser::profiles::list_profiles(app.handle());
    ASSERT_TRUE(listed);
    auto used = std::find_if(listed->begin(), listed->end(), [&](auto& p) { return p.id == profile->id; });
    ASSERT_NE(used, listed->end());
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
      EXPECT_EQ(recorded.size(), before + 1);
      EXPECT_TRUE(used->last_used);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(recorded.size(), before);
      EXPECT_FALSE(used->last_used);
    }
  }
  // The two that run are running still, on their profiles' command lines.
  int alive = 0;
  for (auto& [pid, id] : run(st->get_profile_browsers()))
    if (process_alive(static_cast<int>(pid)) &&
        proc_cmdline(static_cast<int>(pid)).find("--no-default-browser-check") != std::string::npos)
      ++alive;
  EXPECT_EQ(alive, 2);

  // The same profile twice: the command does not look for a browser already on it; two
  // processes, both recorded.
  install(sleeps);
  auto twice = browser::profiles::create_profile(app.handle(), "twice", std::nullopt);
  ASSERT_TRUE(twice) << twice.error();
  const auto before = run(st->get_profile_browsers()).size();
  for (int i = 0; i < 2; ++i) {
    auto r = run(browser::profiles::launch_profile_browser(app.handle(), st, twice->id));
    EXPECT_TRUE(r) << r.error();
  }
  EXPECT_EQ(run(st->get_profile_browsers()).size(), before + 2);
}

}  // namespace


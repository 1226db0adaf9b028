// Second launches, deep links and the graceful shutdown against a recording application.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <fstream>
#include <future>
#include <thread>

#include <unistd.h>

#include "framework/app.hpp"
#include "framework/desktop_entry.hpp"
#include "framework/log.hpp"
#include "framework/nesting.hpp"
#include "framework/plugins.hpp"
#include "framework/single_instance.hpp"
#include "shell/deep_links.hpp"
#include "shell/lib.hpp"
#include "shell/shutdown.hpp"
#include "state/state.hpp"

namespace {

using namespace std::chrono_literals;
using fw::json;

// Window actions and emitted events, in one sequence.
struct Journal {
  std::mutex mu;
  std::vector<std::string> entries;
  void add(std::string s) {
    std::lock_guard lk(mu);
    entries.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lk(mu);
    return entries;
  }
};

class RecordingWindow : public fw::Window {
 public:
  explicit RecordingWindow(Journal& j) : j_(j) {}
  std::string label() const override { return "main"; }
  void show() override { j_.add("show"); }
  void unminimize() override { j_.add("unminimize"); }
  void set_focus() override { j_.add("focus"); }
  korvane::Result<void> destroy() override {
    if (destroyed.exchange(true)) return korvane::fail("already destroyed");
    j_.add("destroy");
    return {};
  }
  void on_window_event(std::function<void(fw::WindowEvent&)> h) override { handler = std::move(h); }
  std::function<void(fw::WindowEvent&)> handler;
  std::atomic<bool> destroyed{false};

 private:
  Journal& j_;
};

class RecordingApp : public fw::App {
 public:
  explicit RecordingApp(bool with_window) {
    if (with_window) window = std::make_shared<RecordingWindow>(journal);
  }
  std::shared_ptr<fw::Window> get_window(const std::string& label) override {
    return label == "main" ? window : nullptr;
  }
  void exit(int code) override { journal.add("exit " + std::to_string(code)); }
  void restart() override { journal.add("restart"); }
  Journal journal;
  std::shared_ptr<RecordingWindow> window;

 protected:
  korvane::Result<void> emit_to_page(const std::string& event, const json& payload) override {
    journal.add(event + " " + payload.dump());
    return {};
  }
};

TEST(SecondInstance, WindowFirstThenLinksInArgumentOrder) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"/usr/bin/korvane", "korvane://oauth/callback?code=1&state=x"},
       {"focus", "show", "unminimize", "oauth-callback \"korvane://oauth/callback?code=1&state=x\""}},
      {{"/usr/bin/korvane"}, {"focus", "show", "unminimize"}},
      {{"/usr/bin/korvane", "korvane://launch?id=7", "--flag", "korvane://oauth/callback"},
       {"focus", "show", "unminimize", "deep-link-launch \"korvane://launch?id=7\"",
        "oauth-callback \"korvane://oauth/callback\""}},
      {{"korvane://oauth", "korvane://launc", "KORVANE://oauth/callback?code=1"}, {"focus", "show", "unminimize"}},
  };
  for (const auto& c : cases) {
    auto app = std::make_shared<RecordingApp>(true);
    lib::on_second_instance(app, c.args, "/tmp");
    EXPECT_EQ(app->journal.get(), c.expected) << c.args.back();
  }
  auto no_window = std::make_shared<RecordingApp>(false);
  lib::on_second_instance(no_window, {"x", "korvane://launch"}, "/");
  EXPECT_EQ(no_window->journal.get(), std::vector<std::string>{"deep-link-launch \"korvane://launch\""});
}

TEST(DeepLinkOpen, CallbacksLeaveTheWindowLaunchesBringItForward) {
  struct Case {
    json payload;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {json::array({"korvane://oauth/callback?code=1"}), {"oauth-callback \"korvane://oauth/callback?code=1\""}},
      {json::array({"korvane://launch?x=1"}),
       {"show", "unminimize", "focus", "deep-link-launch \"korvane://launch?x=1\""}},
      {json::array({"KORVANE://oauth/callback?code=2"}), {"oauth-callback \"korvane://oauth/callback?code=2\""}},
      {json::array({"korvane://oauth", "https://example.com/"}), {}},
      {json("korvane://launch"), {}},                                   // not a list
      {json::array({"korvane://launch", "not a url"}), {}},             // one bad entry spoils the opening
      {json::array({"korvane://launch", 5}), {}},
      // What browsers accept and percent-encode is a URL; the text is the encoded form.
      {json::array({"korvane://oauth/callback?code=a b"}), {"oauth-callback \"korvane://oauth/callback?code=a%20b\""}},
      {json::array({"korvane://oauth/callback?state={\"x\":1}"}),
       {"oauth-callback \"korvane://oauth/callback?state={%22x%22:1}\""}},
      {json::array({"korvane://launch?a=b|c"}), {"show", "unminimize", "focus", "deep-link-launch \"korvane://launch?a=b|c\""}},
      {json::array({"korvane://oauth/callback?code=é"}), {"oauth-callback \"korvane://oauth/callback?code=%C3%A9\""}},
      // What the URL standard refuses spoils the opening.
      {json::array({"korvane://launch", "korvane://la unch"}), {}},
      {json::array({"korvane://launch", "korvane://launch:99999"}), {}},
  };
  for (const auto& c : cases) {
    auto app = std::make_shared<RecordingApp>(true);
    lib::on_deep_link_open(app, c.payload);
    EXPECT_EQ(app->journal.get(), c.expected) << c.payload.dump();
  }
}

// URLs read as browsers read them (the WHATWG URL standard), and their text as written back.
TEST(DeepLinkOpen, UrlsAreReadAsBrowsersReadThem) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"KORVANE://oauth/callback?code=1", "korvane://oauth/callback?code=1"},
      {"korvane://oauth/callback?code=a b&state={\"x\":1}", "korvane://oauth/callback?code=a%20b&state={%22x%22:1}"},
      {"korvane://launch?a=b|c^d`e[f]\\", "korvane://launch?a=b|c^d`e[f]\\"},
      {"korvane://oauth/callback?code=é", "korvane://oauth/callback?code=%C3%A9"},
      {"korvane://launch?q=100%", "korvane://launch?q=100%"},
      {"korvane://launch?q=%41", "korvane://launch?q=%41"},
      {"  korvane://launch\t?x=1\n ", "korvane://launch?x=1"},
      {"korvane://launch/a/../b/./c/%2e%2E", "korvane://launch/b/"},
      {"korvane://launch/p a{t}h?", "korvane://launch/p%20a%7Bt%7Dh?"},
      {"korvane://launch#frag ment`#2", "korvane://launch#frag%20ment%60#2"},
      {"korvane://user:pa@ss@host:0080/", "korvane://user:pa%40ss@host:80/"},
      {"korvane://[::1]:8080/x", "korvane://[::1]:8080/x"},
      {"korvane:///path", "korvane:///path"},
      {"korvane:opaque thing", "korvane:opaque thing"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"HTTPS://Example.COM:443/a b?x='", "https://example.com/a%20b?x=%27"},
      {"not a url", std::nullopt},
      {"1korvane://launch", std::nullopt},
      {"korvane://la unch", std::nullopt},
      {"korvane://a|b/", std::nullopt},
      {"korvane://launch:port", std::nullopt},
      {"korvane://launch:65536", std::nullopt},
      {"korvane://@/x", std::nullopt},
      {"korvane://[::1/x", std::nullopt},
      {"https://", std::nullopt},
      {"https://exa mple.com/", std::nullopt},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(lib::read_url(input), expected) << input;
}

// A link that starts the application waits for the page; its scheme is read in any case
// and it is written back as the URL reader writes it.
TEST(DeepLinkOpen, LinksOfAColdStartAreReadAsOpenedLinks) {
  auto app = std::make_shared<RecordingApp>(true);
  app->set_launch_args({"/usr/bin/korvane", "--flag", "KORVANE://oauth/callback?code=a b", "Korvane://launch?a=b|c",
                        "https://example.com/"});
  lib::subscribe_deep_links(app);
  auto forwarded = [&] {
    std::vector<std::string> out;
    for (auto& e : app->journal.get())
      if (!e.starts_with("deep-link://")) out.push_back(e);
    return out;
  };
  EXPECT_TRUE(forwarded().empty());
  app->page_listened("oauth-callback");
  EXPECT_EQ(forwarded(), std::vector<std::string>{"oauth-callback \"korvane://oauth/callback?code=a%20b\""});
  app->page_listened("deep-link-launch");
  EXPECT_EQ(forwarded(), (std::vector<std::string>{"oauth-callback \"korvane://oauth/callback?code=a%20b\"", "show",
                                                   "unminimize", "focus",
                                                   "deep-link-launch \"korvane://launch?a=b|c\""}));
}

TEST(DeepLinkOpen, ArrivesThroughTheFrameworkEvent) {
  auto app = std::make_shared<RecordingApp>(true);
  lib::subscribe_deep_links(app);
  ASSERT_TRUE(app->emit("deep-link://new-url", json::array({"korvane://oauth/callback?c=3"})));
  auto j = app->journal.get();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0], "oauth-callback \"korvane://oauth/callback?c=3\"");
}

// ---------------------------------------------------------------------------------------

struct Captured {
  std::mutex mu;
  std::vector<std::pair<klog::Level, std::string>> lines;
};
Captured* g_captured = nullptr;

class ShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_captured = &captured_;
    klog::set_capture(
        [](klog::Level l, std::string_view target, std::string_view msg, void*) {
          if (target != "korvane_app_lib") return;
          std::lock_guard lk(g_captured->mu);
          g_captured->lines.emplace_back(l, std::string(msg));
        },
        nullptr);
    st_ = state::AppState::new_();
    app_ = std::make_shared<RecordingApp>(true);
    // The zombie monitor's stand-in: a task that waits until aborted.
    auto monitor = fw::spawn([]() -> fw::awaitable<void> { co_await fw::sleep(1h); }());
    fw::block_on([](std::shared_ptr<state::AppState> st, fw::TaskHandle<void> h) -> fw::awaitable<void> {
      auto slot = co_await st->zombie_monitor_task.lock();
      *slot = std::move(h);
    }(st_, monitor));
    monitor_ = monitor;
  }
  void TearDown() override {
    klog::set_capture(nullptr, nullptr);
    lib::set_shutdown_services({});
  }
  std::vector<std::string> messages() {
    std::lock_guard lk(captured_.mu);
    std::vector<std::string> out;
    for (auto& [l, m] : captured_.lines) out.push_back(m);
    return out;
  }
  bool wait_destroyed(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (app_->window->destroyed) {
        lib::wait_for_shutdown_tasks(2s);
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // A fresh application whose shutdown services only write to its journal, with the log
  // captured so far cleared.
  std::shared_ptr<RecordingApp> journaled_app() {
    {
      std::lock_guard lk(captured_.mu);
      captured_.lines.clear();
    }
    auto app = std::make_shared<RecordingApp>(true);
    lib::set_shutdown_services(
        {[app](fw::AppHandle, std::shared_ptr<state::AppState>) -> fw::awaitable<void> {
           app->journal.add("close_all_browsers");
           co_return;
         },
         [app](fw::AppHandle, std::shared_ptr<state::AppState>) -> fw::awaitable<korvane::Result<void>> {
           app->journal.add("disconnect_control_channel");
           co_return korvane::Result<void>{};
         }});
    return app;
  }
  fw::WindowEvent close() {
    lib::attach_main_window_handler(app_, st_, app_->window);
    fw::WindowEvent ev{fw::WindowEventKind::CloseRequested};
    app_->window->handler(ev);
    return ev;
  }
  Captured captured_;
  std::shared_ptr<state::AppState> st_;
  std::shared_ptr<RecordingApp> app_;
  fw::TaskHandle<void> monitor_;
};

TEST_F(ShutdownTest, CloseRequestRunsTheCleanupInOrderThenDestroysTheWindow) {
  std::vector<std::string> calls;
  lib::set_shutdown_services(
      {[&](fw::AppHandle, std::shared_ptr<state::AppState>) -> fw::awaitable<void> {
         calls.push_back("close_all_browsers");
         co_return;
       },
       [&](fw::AppHandle, std::shared_ptr<state::AppState>) -> fw::awaitable<korvane::Result<void>> {
         calls.push_back("disconnect_control_channel");
         co_return korvane::fail("ignored");
       }});
  // Other window events pass by.
  lib::attach_main_window_handler(app_, st_, app_->window);
  for (auto kind : {fw::WindowEventKind::Focused, fw::WindowEventKind::Moved, fw::WindowEventKind::Resized}) {
    fw::WindowEvent ev{kind};
    app_->window->handler(ev);
    EXPECT_FALSE(ev.close_prevented);
  }
  EXPECT_TRUE(messages().empty());

  auto ev = close();
  EXPECT_TRUE(ev.close_prevented);
  ASSERT_TRUE(wait_destroyed(5s));
  EXPECT_EQ(calls, (std::vector<std::string>{"close_all_browsers", "disconnect_control_channel"}));
  // The abort reaches the monitor's strand a moment later.
  for (int i = 0; i < 200 && !monitor_.is_finished(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(monitor_.is_finished());
  auto m = messages();
  const std::string rule = lib::banner_rule();
  ASSERT_EQ(m.size(), 11u);
  const std::vector<std::string> expected = {
      "Application quit requested, preventing close and starting cleanup...",
      "Starting cleanup with 15-second timeout...",
      "Stopping zombie monitor...",
      "Zombie monitor stopped",
      "Cleanup completed successfully",
      "✓ Cleanup finished within timeout, closing window",
      rule,
      "Application shutdown initiated",
      "",
      rule,
      "Window destroyed successfully, app will terminate"};
  for (std::size_t i = 0, k = 0; i < expected.size(); ++i, ++k) {
    if (i == 8) {
      EXPECT_TRUE(m[k].starts_with("Timestamp: 20")) << m[k];
      continue;
    }
    EXPECT_EQ(m[k], expected[i]) << k;
  }
  EXPECT_EQ(rule.size(), 63u * 3);  // 63 "═", three bytes each
}

// The page's exit and restart (the process plug-in; the updater's restart is the same
// call) end the process only after the shutdown of a window close: same steps and texts.
TEST_F(ShutdownTest, ExitAndRestartFromThePageRunTheShutdownFirst) {
  struct Case {
    const char* command;
    json args;
    std::string end;
  };
  const Case cases[] = {
      {"exit", json{{"code", 3}}, "exit 3"},
      {"exit", json::object(), "exit 0"},
      {"restart", json::object(), "restart"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    auto app = journaled_app();
    lib::install_shutdown_before_end(app, st_);
    auto process = fw::plugins::process();
    auto reply = fw::block_on(process.commands.at(c.command)(app, c.args));
    ASSERT_TRUE(reply);
    for (int i = 0; i < 500 && app->journal.get().size() < 4; ++i) std::this_thread::sleep_for(10ms);
    lib::wait_for_shutdown_tasks(5s);
    EXPECT_EQ(app->journal.get(),
              (std::vector<std::string>{"close_all_browsers", "disconnect_control_channel", "destroy", c.end}));
    auto m = messages();
    ASSERT_GE(m.size(), 4u);
    EXPECT_EQ(m.front(), "Starting cleanup with 15-second timeout...");
    EXPECT_NE(std::find(m.begin(), m.end(), "Cleanup completed successfully"), m.end());
    EXPECT_NE(std::find(m.begin(), m.end(), "✓ Cleanup finished within timeout, closing window"), m.end());
    EXPECT_NE(std::find(m.begin(), m.end(), "Application shutdown initiated"), m.end());
    EXPECT_EQ(m.back(), "Window destroyed successfully, app will terminate");
  }
}

// One shutdown per process: the first exit, restart or close decides how the application
// ends (its status; a restart starts it again, an exit does not), and what comes while that
// shutdown runs joins it: no second clean-up, no second destroy, no error.
TEST_F(ShutdownTest, TheFirstEndDecidesAndLaterOnesJoinIt) {
  struct Case {
    std::vector<std::string> requests;  // "exit <code>", "restart" or "close", back to back
    std::optional<int> code;            // the status decided
    bool restart;
    std::string end;  // the application's own end after the destroy ("" for a close: the destroy ends it)
  };
  const Case cases[] = {
      {{"exit 3", "exit 4"}, 3, false, "exit 3"},
      {{"exit 3", "restart"}, 3, false, "exit 3"},
      {{"restart", "exit 3"}, 0, true, "restart"},
      {{"exit 3", "close", "close"}, 3, false, "exit 3"},
      {{"close", "exit 3", "restart"}, 0, false, ""},
      {{"close", "close"}, 0, false, ""},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& r : c.requests) name += r + "; ";
    SCOPED_TRACE(name);
    auto app = journaled_app();
    lib::attach_main_window_handler(app, st_, app->window);
    lib::install_shutdown_before_end(app, st_);
    auto process = fw::plugins::process();
    for (const auto& r : c.requests) {
      if (r == "close") {
        fw::WindowEvent ev{fw::WindowEventKind::CloseRequested};
        app->window->handler(ev);
        EXPECT_TRUE(ev.close_prevented) << "the window went before its shutdown";
      } else if (r == "restart") {
        ASSERT_TRUE(fw::block_on(process.commands.at("restart")(app, json::object())));
      } else {
        ASSERT_TRUE(fw::block_on(process.commands.at("exit")(app, json{{"code", std::stoi(r.substr(5))}})));
      }
    }
    const std::string last = c.end.empty() ? "destroy" : c.end;
    for (int i = 0; i < 500; ++i) {
      auto j = app->journal.get();
      if (!j.empty() && j.back() == last) break;
      std::this_thread::sleep_for(10ms);
    }
    lib::wait_for_shutdown_tasks(5s);
    std::vector<std::string> expected = {"close_all_browsers", "disconnect_control_channel", "destroy"};
    if (!c.end.empty()) expected.push_back(c.end);
    EXPECT_EQ(app->journal.get(), expected);
    EXPECT_EQ(app->requested_exit_code(), c.code);
    EXPECT_EQ(app->restart_requested(), c.restart);
    auto m = messages();
    EXPECT_EQ(std::count(m.begin(), m.end(), "Starting cleanup with 15-second timeout..."), 1);
    std::lock_guard lk(captured_.mu);
    for (auto& [level, text] : captured_.lines) EXPECT_NE(level, klog::Level::Error) << text;
  }
}

TEST_F(ShutdownTest, SecondCleanupFindsTheMonitorStopped) {
  lib::set_shutdown_services({[](fw::AppHandle, std::shared_ptr<state::AppState>) -> fw::awaitable<void> { co_return; },
                              nullptr});
  fw::block_on(lib::shutdown_cleanup(app_, st_));
  fw::block_on(lib::shutdown_cleanup(app_, st_));
  auto m = messages();
  EXPECT_EQ(std::count(m.begin(), m.end(), "Zombie monitor stopped"), 1);
  EXPECT_EQ(std::count(m.begin(), m.end(), "Cleanup completed successfully"), 2);
}

TEST_F(ShutdownTest, ADestroyFailureIsLogged) {
  lib::set_shutdown_services({[](fw::AppHandle, std::shared_ptr<state::AppState>) -> fw::awaitable<void> { co_return; },
                              nullptr});
  ASSERT_TRUE(app_->window->destroy());
  auto ev = close();
  EXPECT_TRUE(ev.close_prevented);
  std::this_thread::sleep_for(200ms);
  lib::wait_for_shutdown_tasks(5s);
  auto m = messages();
  EXPECT_EQ(m.back(), "Error destroying window after cleanup: already destroyed");
}

// A clean-up that throws has not finished: it is logged as a failure, the window still goes.
TEST_F(ShutdownTest, AThrowingCleanupIsLoggedAsAFailure) {
  lib::set_shutdown_services({[](fw::AppHandle, std::shared_ptr<state::AppState>) -> fw::awaitable<void> {
                                throw std::runtime_error("browser table is broken");
                                co_return;
                              },
                              nullptr});
  close();
  ASSERT_TRUE(wait_destroyed(5s));
  auto m = messages();
  EXPECT_EQ(std::count(m.begin(), m.end(), "✗ Cleanup failed: browser table is broken, closing window"), 1);
  EXPECT_EQ(std::count(m.begin(), m.end(), "✓ Cleanup finished within timeout, closing window"), 0);
  EXPECT_EQ(std::count(m.begin(), m.end(), "Cleanup completed successfully"), 0);
  EXPECT_EQ(m.back(), "Window destroyed successfully, app will terminate");
}

// A clean-up that hangs and even ignores its cancellation: the window goes after 15 s.
TEST_F(ShutdownTest, HangingCleanupEndsAtFifteenSeconds) {
  static std::atomic<bool> stop{false};
  lib::set_shutdown_services(
      {[](fw::AppHandle, std::shared_ptr<state::AppState>) -> fw::awaitable<void> {
         while (!stop) {
           try {
             co_await fw::sleep(100ms);
           } catch (...) {
           }
         }
       },
       nullptr});
  auto t0 = std::chrono::steady_clock::now();
  close();
  ASSERT_TRUE(wait_destroyed(25s));
  auto took = std::chrono::steady_clock::now() - t0;
  stop = true;
  EXPECT_GE(took, 14900ms);
  EXPECT_LT(took, 17s);
  auto m = messages();
  EXPECT_EQ(std::count(m.begin(), m.end(), "⚠ Cleanup timed out after 15 seconds, forcing window close"), 1);
  EXPECT_EQ(std::count(m.begin(), m.end(), "Cleanup completed successfully"), 0);
  EXPECT_EQ(m.back(), "Window destroyed successfully, app will terminate");
  std::lock_guard lk(captured_.mu);
  for (auto& [l, msg] : captured_.lines)
    if (msg.starts_with("⚠")) {
      EXPECT_EQ(l, klog::Level::Warn);
    }
}

// ---------------------------------------------------------------------------------------

TEST(SingleInstance, SecondLaunchHandsOverAndTheFirstReleases) {
  auto dir = std::filesystem::path(::testing::TempDir()) / ("korvane-si-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  auto first = fw::single_instance::acquire("test.korvane.desktop", {{"/bin/a"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->primary);
  std::promise<fw::single_instance::Handover> got;
  first->primary->serve([&](fw::single_instance::Handover h) { got.set_value(std::move(h)); });

  auto second = fw::single_instance::acquire("test.korvane.desktop",
                                             {{"/bin/a", "korvane://oauth/callback?code=1", "é \n"}, "/work dir"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->primary);
  auto fut = got.get_future();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  auto h = fut.get();
  EXPECT_EQ(h.args, (std::vector<std::string>{"/bin/a", "korvane://oauth/callback?code=1", "é \n"}));
  EXPECT_EQ(h.cwd, "/work dir");

  first->primary->release();
  EXPECT_FALSE(std::filesystem::exists(dir / "test.korvane.desktop.sock"));
  auto third = fw::single_instance::acquire("test.korvane.desktop", {{"/bin/a"}, "/"});
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->primary);
  ::unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(dir);
}

// A first instance in a runtime directory of its own, released and its directory removed
// at the end.
struct FirstInstance {
  std::filesystem::path dir;
  std::unique_ptr<fw::single_instance::Primary> primary;  // null when it did not start
  explicit FirstInstance(const std::string& name)
      : dir(std::filesystem::path(::testing::TempDir()) / ("korvane-si-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    auto got = fw::single_instance::acquire("test.korvane.desktop", {{"/bin/a"}, "/"});
    EXPECT_TRUE(got) << (got ? "" : got.error());
    if (got) primary = std::move(got->primary);
  }
  ~FirstInstance() {
    if (primary) primary->release();
    ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(dir);
  }
  // A connection of its own to the socket, as any local process may open one.
  int connect() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto path = primary->socket_path().string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }
};

// Whether the first instance closes the connection within 4 s with no answer; closes it.
bool closed_unanswered(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c;
  bool closed = ::poll(&p, 1, 4000) == 1 && ::read(fd, &c, 1) == 0;
  ::close(fd);
  return closed;
}

// Local connections that send nothing (another program probing the socket, a launch that
// hangs) do not stand in front of a real second launch: it is acknowledged at once.
TEST(SingleInstance, IdleConnectionsDoNotHoldUpAHandOver) {
  std::promise<fw::single_instance::Handover> got;
  FirstInstance first("idle");
  ASSERT_TRUE(first.primary);
  first.primary->serve([&](fw::single_instance::Handover h) { got.set_value(std::move(h)); });

  std::vector<int> idle;
  for (int i = 0; i < 6; ++i) idle.push_back(first.connect());
  auto t0 = std::chrono::steady_clock::now();
  auto second = fw::single_instance::acquire("test.korvane.desktop", {{"/bin/a", "korvane://launch?x=1"}, "/"});
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->primary);
  EXPECT_LT(took, 1s);
  auto fut = got.get_future();
  ASSERT_EQ(fut.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(fut.get().args, (std::vector<std::string>{"/bin/a", "korvane://launch?x=1"}));

  // The idle ones are let go after their time.
  for (int fd : idle) EXPECT_TRUE(closed_unanswered(fd));
}

// A hand-over line is read within the nesting limit, without recursion however deep it
// goes; what is refused says why.
TEST(SingleInstance, HandOverLinesAreReadWithinTheNestingLimit) {
  auto arrays = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  auto with = [](const std::string& extra) { return R"({"args":["/bin/a","x"],"cwd":"/w","extra":)" + extra + "}\n"; };
  const std::string too_deep = "the hand-over nests deeper than 256 levels";
  const std::string not_one = "the hand-over is not a JSON object with an \"args\" array";
  struct Case {
    const char* what;
    std::string line;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {"as a second launch writes it", fw::single_instance::write_handover({{"/bin/a", "x"}, "/w"}), ""},
      {"nested to the limit", with(arrays(fw::kMaxValueNesting - 1)), ""},
      {"one level more", with(arrays(fw::kMaxValueNesting)), too_deep},
      {"100,000 levels", with(arrays(100000)), too_deep},
      {"100,000 levels left open", with(std::string(100000, '[')), too_deep},
      {"args deeper than the limit", R"({"args":)" + arrays(100000) + "}", too_deep},
      {"no args", R"({"cwd":"/"})", not_one},
      {"not JSON", "{\"args\":[", not_one},
      // A NUL byte is where the text stops being JSON, whatever follows it.
      {"a NUL byte after it", R"({"args":["/bin/a","x"],"cwd":"/w"})" + std::string(1, '\0'), not_one},
      {"a NUL byte, then deep", R"({"args":["a"]})" + std::string(1, '\0') + std::string(300, '['), not_one},
      {"a NUL byte in a text", R"({"args":["/bin/a)" + std::string(1, '\0') + R"("],"cwd":"/w"})", not_one},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = fw::single_instance::read_handover(c.line);
    if (!c.error.empty()) {
      ASSERT_FALSE(h);
      EXPECT_EQ(h.error(), c.error);
      continue;
    }
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->args, (std::vector<std::string>{"/bin/a", "x"}));
    EXPECT_EQ(h->cwd, "/w");
  }
}

// A line from another local process that nests too deep is refused with its reason and
// not acknowledged; the first instance serves the next launch as before.
TEST(SingleInstance, ADeepHandOverIsRefusedAndTheFirstGoesOn) {
  std::promise<fw::single_instance::Handover> got;
  std::mutex mu;
  std::vector<std::string> refused;
  FirstInstance first("deep");
  ASSERT_TRUE(first.primary);
  first.primary->serve([&](fw::single_instance::Handover h) { got.set_value(std::move(h)); },
                       [&](const std::string& why) {
                         std::lock_guard lk(mu);
                         refused.push_back(why);
                       });

  int fd = first.connect();
  const std::string deep = R"({"args":["/bin/a"],"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}\n";
  for (std::size_t sent = 0; sent < deep.size();) {
    auto n = ::send(fd, deep.data() + sent, deep.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
  }
  EXPECT_TRUE(closed_unanswered(fd));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(refused, (std::vector<std::string>{"the hand-over nests deeper than 256 levels"}));
  }

  auto second = fw::single_instance::acquire("test.korvane.desktop", {{"/bin/a", "korvane://launch?x=1"}, "/"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->primary);
  auto fut = got.get_future();
  ASSERT_EQ(fut.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(fut.get().args, (std::vector<std::string>{"/bin/a", "korvane://launch?x=1"}));
}

// $XDG_RUNTIME_DIR gets the fallback's checks: a directory that others may write in, or
// that is not ours, is not used (another user could take the socket first and read the
// sign-in callbacks handed over); the process runs alone, without lock or socket.
TEST(SingleInstance, RuntimeDirectoryFromTheEnvironmentMustBeOurs) {
  namespace fs = std::filesystem;
  auto dir = fs::path(::testing::TempDir()) / ("korvane-si-xdg-" + std::to_string(::getpid()));
  struct Case {
    std::string what;
    unsigned mode;
    bool give_away;
    bool used;
  };
  const std::vector<Case> cases = {
      {"private", 0700, false, true},
      {"readable by others", 0755, false, true},
      {"world-writable", 0777, false, false},
      {"world-writable with the sticky bit", 01777, false, false},
      {"group-writable", 0770, false, false},
      {"owned by another user", 0700, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::chmod(dir.c_str(), c.mode);
    if (c.give_away && ::chown(dir.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a directory away";
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    auto got = fw::single_instance::acquire("test.korvane.desktop", {{"/bin/a"}, "/"});
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(got->primary);
    EXPECT_EQ(fs::exists(dir / "test.korvane.desktop.sock"), c.used);
    EXPECT_EQ(fs::exists(dir / "test.korvane.desktop.lock"), c.used);
    if (c.used) {
      EXPECT_FALSE(got->refused_runtime_dir);
    } else {
      ASSERT_TRUE(got->refused_runtime_dir);
      EXPECT_NE(got->refused_runtime_dir->find(dir.string()), std::string::npos);
      EXPECT_NE(got->refused_runtime_dir->find("running without single-instance hand-over"), std::string::npos);
    }
    got->primary->release();
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(dir);
}

// Without XDG_RUNTIME_DIR the lock and socket go to a directory in the shared temporary
// directory: it is made private, and one that someone else made first is never used.
TEST(SingleInstance, FallbackRuntimeDirectoryMustBeOursAndPrivate) {
  namespace fs = std::filesystem;
  auto tmp = fs::path(::testing::TempDir()) / ("korvane-si-tmp-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  const char* old_tmpdir = std::getenv("TMPDIR");
  std::string saved_tmpdir = old_tmpdir ? old_tmpdir : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", tmp.c_str(), 1);
  auto dir = tmp / ("korvane-runtime-" + std::to_string(::getuid()));

  // Fresh: created 0700 and used.
  {
    auto got = fw::single_instance::acquire("test.korvane.desktop", {{"/bin/a"}, "/"});
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(got->primary);
    EXPECT_FALSE(got->refused_runtime_dir);
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(dir / "test.korvane.desktop.sock"));
  }
  struct Case {
    std::string what;
    std::function<void()> make;
  };
  const std::vector<Case> refused = {
      {"open to others", [&] { fs::create_directory(dir); ::chmod(dir.c_str(), 0777); }},
      {"owned by another user",
       [&] {
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0700);
         if (::chown(dir.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a directory away";
       }},
      {"a link to another directory",
       [&] {
         fs::create_directories(tmp / "elsewhere");
         ::chmod((tmp / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(tmp / "elsewhere", dir);
       }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    c.make();
    auto got = fw::single_instance::acquire("test.korvane.desktop", {{"/bin/a"}, "/"});
    ASSERT_TRUE(got) << got.error();
    // Runs as the only instance, without lock, socket or hand-over.
    ASSERT_TRUE(got->primary);
    ASSERT_TRUE(got->refused_runtime_dir);
    EXPECT_NE(got->refused_runtime_dir->find("running without single-instance hand-over"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "test.korvane.desktop.sock"));
    EXPECT_FALSE(fs::exists(dir / "test.korvane.desktop.lock"));
    EXPECT_FALSE(fs::exists(tmp / "elsewhere" / "test.korvane.desktop.lock"));
  }
  fs::remove_all(tmp);
  if (old_tmpdir)
    ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

// The store's files hold the refresh token: written owner-only in an owner-only directory,
// also when the directory was left open by an earlier run.
TEST(StoreFiles, WrittenOwnerOnlyInAPrivateDirectory) {
  namespace fs = std::filesystem;
  auto base = fs::path(::testing::TempDir()) / ("korvane-store-" + std::to_string(::getpid()));
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 07777u;
  };
  auto old_mask = ::umask(022);
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "existing 0755 directory" : "fresh directory");
    fs::remove_all(base);
    auto data = base / "ai.korvane.desktop";
    if (existed) {
      fs::create_directories(data);
      ::chmod(data.c_str(), 0755);
    }
    fw::make_private_dir(data);
    fw::Store store(data / "auth.json");
    store.set("refresh_token", "r-secret");
    ASSERT_TRUE(store.save());
    EXPECT_EQ(mode(data), 0700u);
    EXPECT_EQ(mode(data / "auth.json"), 0600u);
    // A second save replaces the file and keeps the mode.
    store.set("refresh_token", "r-secret-2");
    ASSERT_TRUE(store.save());
    EXPECT_EQ(mode(data / "auth.json"), 0600u);
  }
  ::umask(old_mask);
  fs::remove_all(base);
}

TEST(DesktopEntry, ExecQuotedAndSchemeClaimed) {
  auto plain = fw::desktop_entry::render("Korvane QA Platform", "/usr/bin/korvane", "korvane");
  EXPECT_NE(plain.find("\nExec=/usr/bin/korvane %u\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\nMimeType=x-scheme-handler/korvane;\n"), std::string::npos);
  auto odd = fw::desktop_entry::render("K", "/opt/My App/k%v$x", "korvane");
  EXPECT_NE(odd.find("\nExec=\"/opt/My App/k%%v\\\\$x\" %u\n"), std::string::npos) << odd;
}

}  // namespace

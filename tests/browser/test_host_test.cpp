// The whole road through the test host: connect the control channel, the cloud sends
// "launch_browser", the bridge opens and "browser_ready" arrives, the cloud drives the
// page through the bridge, then "close_browser" ends it and end of input ends the host.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "bridge_client.hpp"
#include "browser/manager.hpp"
#include "browser/process_util.hpp"
#include "support.hpp"

using namespace testsupport;
using nlohmann::json;

namespace {

// Runs the host binary as a child process and sends it one JSON command per stdin line. A reader
// thread parses each stdout line and keeps only JSON objects. Waiters scan every line kept so far.
class TestHost {
 public:
  TestHost(const fs::path& xdg_data, const fs::path& runtime_dir) {
    // The variables are set only around the spawn, so the child inherits them while the test's own
    // environment is restored. A variable that was unset comes back as an empty string.
    std::string old_data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    std::string old_rt = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::setenv("XDG_DATA_HOME", xdg_data.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    browser::process::SpawnOptions o;
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    auto c = browser::process::spawn(KORVANE_TEST_HOST, {}, o);
    ::setenv("XDG_DATA_HOME", old_data.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", old_rt.c_str(), 1);
    if (!c) throw std::runtime_error(c.error());
    child_ = *c;
    reader_ = std::thread([this] {
      std::string line;
      char ch;
      // Ends when the child closes stdout or exits; a last line without a newline is dropped.
      while (::read(child_.stdout_fd, &ch, 1) == 1) {
        if (ch != '\n') {
          line += ch;
          continue;
        }
        auto j = json::parse(line, nullptr, false);
        line.clear();
        std::lock_guard lk(mu_);
        if (j.is_object()) lines_.push_back(j);
        cv_.notify_all();
      }
    });
  }
  ~TestHost() {
    // Closing stdin is end of input for the host. It gets 20 s to exit and is then killed and
    // reaped. The reader is joined only after the exit closes stdout, and stdout_fd is closed only
    // after that join.
    end_input();
    if (!exited_) wait_exit(20s);
    if (!exited_) {
      ::kill(child_.pid, SIGKILL);
      int st;
      ::waitpid(child_.pid, &st, 0);
    }
    if (reader_.joinable()) reader_.join();
    ::close(child_.stdout_fd);
  }
  void send(const json& j) {
    auto text = j.dump() + "\n";
    (void)!::write(child_.stdin_fd, text.data(), text.size());
  }
  void end_input() {
    if (child_.stdin_fd >= 0) ::close(child_.stdin_fd);
    // Setting -1 makes a second call a no-op, so the destructor does not close the descriptor
    // twice.
    child_.stdin_fd = -1;
  }
  bool wait_line(const std::function<bool(const json&)>& pred, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return std::any_of(lines_.begin(), lines_.end(), pred); });
  }
  bool wait_event(const std::string& name, const json& payload, std::chrono::milliseconds limit) {
    return wait_line([&](const json& j) { return j.value("event", "") == name && (payload.is_null() || j["payload"] == payload); },
                     limit);
  }
  void signal(int signo) { ::kill(child_.pid, signo); }
  // Polls with WNOHANG every 50 ms. It gives the exit status, -1 if the host died by a signal, or
  // nullopt on timeout. exited_ stops the destructor from waiting again or killing.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      if (::waitpid(child_.pid, &st, WNOHANG) == child_.pid) {
        exited_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

 private:
  browser::process::Child child_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> lines_;
  bool exited_ = false;
};

// The cloud launches a test browser through the host; gives when its bridge is open.
void launch_through_cloud(FakeCloud& cloud, TestHost& host, const std::string& id) {
  host.send({{"id", 1}, {"cmd", "connect_control_channel"}, {"args", {{"serverUrl", cloud.base_url()}, {"token", "host-desktop-token-42"}}}});
  ASSERT_TRUE(host.wait_event("control-channel:connected", nullptr, 15s));
  json launch = {{"type", "launch_browser"},
                 {"session_id", id},
                 {"headless", true},
                 {"context", "discovery"},
                 {"bridge", {{"url", cloud.ws_base() + "/bridge"}, {"token", "host-bridge-token-99"}}}};
  cloud.post("/__test/control/send", json({{"messages", json::array({launch})}}).dump());
  // A fatal assertion here returns only from this helper, so callers must check HasFatalFailure
  // themselves.
  ASSERT_TRUE(host.wait_event("session:launched", id, 30s));
  ASSERT_TRUE(host.wait_event("bridge:connected", id, 30s));
}

// SIGTERM, SIGINT and SIGHUP run the same shutdown as a close of window "main": the test
// browser is ended, its temporary directory removed before the host exits, status 0.
TEST(TestHostEndToEnd, TerminationSignalShutsDownGracefully) {
  if (!chromium_available()) GTEST_SKIP() << "chromium is not installed";
  // Each signal gets a fresh cloud, directories and host, so one run cannot affect the next.
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signo);
    FakeCloud cloud;
    TempDir xdg("korvane-host-xdg");
    TempDir rt("korvane-host-rt");
    ASSERT_TRUE(register_chromium(xdg.path / "ai.korvane.desktop"));
    TestHost host(xdg.path, rt.path);
    const std::string id = "S-signal-" + std::to_string(signo);
    launch_through_cloud(cloud, host, id);
    // The browser is found by its command line, which carries the session id.
    ASSERT_FALSE(pids_with_cmdline_containing("korvane-browser-" + id).empty());

    host.signal(signo);
    EXPECT_EQ(host.wait_exit(30s), 0);
    EXPECT_TRUE(wait_until([&] { return pids_with_cmdline_containing("korvane-browser-" + id).empty(); }, 3s));
    // Checked right after the exit, with no wait, because removal must finish before the host
    // exits.
    EXPECT_FALSE(fs::exists(browser::manager::temp_user_data_dir(id)));
  }
}

TEST(TestHostEndToEnd, LaunchThroughControlChannelBridgeAndClose) {
  if (!chromium_available()) GTEST_SKIP() << "chromium is not installed";
  FakeCloud cloud;
  TempDir xdg("korvane-host-xdg");
  TempDir rt("korvane-host-rt");
  ASSERT_TRUE(register_chromium(xdg.path / "ai.korvane.desktop"));
  TestHost host(xdg.path, rt.path);

  const std::string id = "S-host";
  launch_through_cloud(cloud, host, id);
  if (HasFatalFailure()) return;

  auto received = json::parse(cloud.get("/__test/control/received?count=1&timeoutMs=10000"), nullptr, false);
  bool ready = false;
  // Compares the exact JSON text received by the fake, so key order and spacing must match.
  for (auto& r : received) ready |= r.value("data", "") == R"({"type":"browser_ready","session_id":"S-host"})";
  EXPECT_TRUE(ready) << received.dump();
  auto st = json::parse(cloud.get("/__test/bridge/state"), nullptr, false);
  ASSERT_TRUE(st.is_object());
  EXPECT_EQ(st["sessions"][0]["paths"][0], "/bridge/S-host/client/host-bridge-token-99");

  {
    // The scope closes this CDP connection before close_browser is sent.
    CdpThroughFake cdp;
    ASSERT_TRUE(cdp.open(cloud.ws_base() + "/__test/bridge/" + id + "/cdp")) << cdp.error;
    ASSERT_TRUE(cdp.navigate(cloud.base_url() + "/__test/fixture/page.html?title=Through%20The%20Host"));
    EXPECT_EQ(cdp.eval_string("document.title").value_or("ERR"), "Through The Host");
    // 20 << 20 is 20,971,520 characters, checking that a large message comes back whole and
    // intact.
    const std::size_t n = 20u << 20;
    auto big = cdp.eval_string(CdpThroughFake::pattern_expression(n));
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(big->size(), n);
    EXPECT_TRUE(CdpThroughFake::matches_pattern(*big));
  }

  json close = {{"type", "close_browser"}, {"session_id", id}};
  cloud.post("/__test/control/send", json({{"messages", json::array({close})}}).dump());
  ASSERT_TRUE(host.wait_event("test:closed", id, 15s));
  EXPECT_TRUE(wait_until([&] { return pids_with_cmdline_containing("korvane-browser-" + id).empty(); }, 10s));
  EXPECT_TRUE(wait_until([&] { return !fs::exists(browser::manager::temp_user_data_dir(id)); }, 5s));

  // With stdin closed, the host is expected to exit by itself with status 0.
  host.end_input();
  EXPECT_EQ(host.wait_exit(30s), 0);
}

}  // namespace

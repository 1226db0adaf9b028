// The control channel against a loopback cloud that stops playing its part: one that
// accepts the connection and never speaks (the open must give up), one that no longer
// answers (pings unanswered), one that no longer reads (writes never complete), one that
// never answers a close frame. Each must end in its error or reset path quickly.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "channel/control_channel.hpp"
#include "channel/control_channel_liveness.hpp"
#include "framework/headless_app.hpp"
#include "framework/log.hpp"
#include "shell/connection_commands.hpp"
#include "state/state.hpp"

namespace cc = websocket::control_channel;
using namespace std::chrono_literals;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// A WebSocket peer on 127.0.0.1 (free port). After the handshake it either keeps reading
// frames (answering pings, as every WebSocket peer does), reads the raw bytes without ever
// writing anything, or reads nothing at all. A silent one accepts the TCP connection and
// never answers anything, neither TLS nor the upgrade.
class LoopbackCloud {
 public:
  enum class Mode { Answer, Mute, Stuck, Pinging, Silent };
  explicit LoopbackCloud(Mode mode) : mode_(mode), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    acceptor_.non_blocking(true);
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackCloud() {
    stop_ = true;
    {
      std::lock_guard lk(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    accept_thread_.join();
    for (auto& t : peers_) t.join();
  }
  std::string url(std::string_view scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  int accepted() const { return accepted_.load(); }
  // Raw bytes the agent sent after the handshake (Mute mode).
  std::string raw() {
    std::lock_guard lk(mu_);
    return raw_;
  }
  // Payloads of the pongs the agent sent (Pinging mode).
  std::vector<std::string> pongs() {
    std::lock_guard lk(mu_);
    return pongs_;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      boost::system::error_code ec;
      tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (ec) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      s.non_blocking(false);
      {
        std::lock_guard lk(mu_);
        fds_.push_back(s.native_handle());
      }
      peers_.emplace_back([this, sock = std::move(s)]() mutable { serve(std::move(sock)); });
    }
  }
  void serve(tcp::socket sock) {
    if (mode_ == Mode::Silent) {
      while (!stop_) std::this_thread::sleep_for(20ms);
      return;
    }
    beast::websocket::stream<tcp::socket> ws(std::move(sock));
    boost::system::error_code ec;
    ws.accept(ec);
    if (ec) return;
    ++accepted_;
    if (mode_ == Mode::Pinging) {
      // A ping the agent must answer, then a pong nobody asked for; then read on.
      ws.control_callback([this](beast::websocket::frame_type kind, beast::string_view payload) {
        if (kind != beast::websocket::frame_type::pong) return;
        std::lock_guard lk(mu_);
        pongs_.emplace_back(payload.data(), payload.size());
      });
      ws.ping("cloud-ping", ec);
      if (!ec) ws.pong("unasked", ec);
      if (ec) return;
    }
    if (mode_ == Mode::Answer || mode_ == Mode::Pinging) {
      for (;;) {
        beast::flat_buffer b;
        ws.read(b, ec);
        if (ec) return;
      }
    }
    if (mode_ == Mode::Mute) {
      char buf[4096];
      for (;;) {
        auto n = ws.next_layer().read_some(asio::buffer(buf), ec);
        if (ec) return;
        std::lock_guard lk(mu_);
        raw_.append(buf, n);
      }
    }
    while (!stop_) std::this_thread::sleep_for(20ms);
  }

  Mode mode_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread accept_thread_;
  std::vector<std::thread> peers_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::string raw_;
  std::vector<std::string> pongs_;
};

class ControlLiveness : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<fw::HeadlessApp>(
        [this](const std::string& event, const fw::json& payload) {
          std::lock_guard lk(mu_);
          events_.push_back(event);
          if (event == "control-channel:error") errors_.push_back(payload.value("message", ""));
        },
        false);
    st_ = state::AppState::new_();
    app_->manage(st_);
  }
  void TearDown() override {
    (void)fw::block_on(cc::disconnect_control_channel(app_, st_));
    cc::set_liveness({});
  }
  void connect(const std::string& url) {
    commands::CommandArgs args("connect_control_channel",
                               fw::json{{"serverUrl", url}, {"token", "liveness-test-token-0123"}});
    auto r = fw::block_on(commands::connect_control_channel(app_, std::move(args)));
    ASSERT_TRUE(r) << r.error();
  }
  int count(const std::string& event) {
    std::lock_guard lk(mu_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
  }
  bool wait_count(const std::string& event, int n, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (count(event) >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  state::ConnectionStatus status() { return fw::block_on(st_->get_status()); }
  bool wait_status(state::ConnectionStatus to, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (status() == to) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::vector<std::string> errors() {
    std::lock_guard lk(mu_);
    return errors_;
  }
  // Sends one text frame through the channel's shared writer.
  korvane::Result<void> send(std::string text) {
    return fw::block_on([](std::shared_ptr<state::AppState> st, std::string text) -> fw::awaitable<korvane::Result<void>> {
      auto slot = co_await st->control_sink.read();
      if (!*slot) co_return korvane::fail("no writer");
      auto writer = co_await (*slot)->lock();
      co_return co_await (*writer)->send_text(std::move(text));
    }(st_, std::move(text)));
  }

  std::shared_ptr<fw::HeadlessApp> app_;
  std::shared_ptr<state::AppState> st_;
  std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<std::string> errors_;
};

// The open as a whole is limited, not only its upgrade: a cloud that accepts the TCP
// connection and never answers TLS, one that never answers the upgrade, and one whose
// listen queue is full (the TCP connect itself never completes) each end the connect
// with the open's time-out, and the status leaves "connecting".
TEST_F(ControlLiveness, AnOpenThatNeverCompletesGivesUpAtTheLimit) {
  cc::set_liveness({.open_limit = 500ms});
  LoopbackCloud silent(LoopbackCloud::Mode::Silent);
  // A listener that never accepts, its one-place queue taken by a first connection.
  asio::io_context io;
  tcp::acceptor full(io);
  full.open(tcp::v4());
  full.bind({asio::ip::make_address("127.0.0.1"), 0});
  full.listen(0);
  tcp::socket filler(io);
  filler.connect(full.local_endpoint());
  const std::string full_url = "http://127.0.0.1:" + std::to_string(full.local_endpoint().port());
  struct Case {
    std::string what, url;
  } cases[] = {
      {"TLS never answered", silent.url("https")},
      {"upgrade never answered", silent.url("http")},
      {"TCP connect never completes", full_url},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    connect(cases[i].url);
    ASSERT_TRUE(wait_count("control-channel:error", static_cast<int>(i) + 1, 10s)) << "still connecting";
    EXPECT_EQ(errors().back(), "Failed to connect: The socket was closed due to a timeout");
    // The task sets the status right after the event.
    EXPECT_TRUE(wait_status(state::ConnectionStatus::Error, 2s));
  }
  EXPECT_EQ(count("control-channel:connected"), 0);
}

TEST_F(ControlLiveness, ACloudThatStopsAnsweringIsResetAndAReconnectWorks) {
  cc::set_liveness({.idle_limit = 1s, .write_limit = 5s});
  LoopbackCloud mute(LoopbackCloud::Mode::Mute);
  connect(mute.url());
  ASSERT_TRUE(wait_count("control-channel:connected", 1, 5s));
  // The agent pings the silent peer; no answer within the limit ends the connection.
  ASSERT_TRUE(wait_count("control-channel:disconnected", 1, 5s));
  EXPECT_EQ(status(), state::ConnectionStatus::Disconnected);
  EXPECT_NE(mute.raw().find('\x89'), std::string::npos) << "no ping frame was sent";

  // The same URL again is a new connection, not a duplicate of the dead one.
  connect(mute.url());
  ASSERT_TRUE(wait_count("control-channel:connected", 2, 5s));
  EXPECT_EQ(mute.accepted(), 2);
}

TEST_F(ControlLiveness, ACloudThatAnswersPingsStaysConnectedWhileIdle) {
  cc::set_liveness({.idle_limit = 1s, .write_limit = 5s});
  LoopbackCloud live(LoopbackCloud::Mode::Answer);
  connect(live.url());
  ASSERT_TRUE(wait_count("control-channel:connected", 1, 5s));
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(count("control-channel:disconnected"), 0);
  EXPECT_EQ(status(), state::ConnectionStatus::Connected);
}

TEST_F(ControlLiveness, AWriteToACloudThatStopsReadingIsLimitedAndBreaksTheConnection) {
  cc::set_liveness({.idle_limit = 60s, .write_limit = 1s});
  LoopbackCloud stuck(LoopbackCloud::Mode::Stuck);
  connect(stuck.url());
  ASSERT_TRUE(wait_count("control-channel:connected", 1, 5s));
  const std::string big(1 << 20, 'x');
  std::optional<std::string> failure;
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 200 && !failure; ++i)
    if (auto r = send(big); !r) failure = r.error();
  ASSERT_TRUE(failure) << "the socket buffers never filled";
  EXPECT_EQ(*failure, "Write timed out: the peer stopped reading");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // The connection is treated as broken: the reset path runs, and a disconnect is prompt.
  ASSERT_TRUE(wait_count("control-channel:disconnected", 1, 5s));
  started = std::chrono::steady_clock::now();
  (void)fw::block_on(cc::disconnect_control_channel(app_, st_));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(ControlLiveness, DisconnectSendsTheCloseFrameWithoutWaitingForTheAnswer) {
  cc::set_liveness({.idle_limit = 60s, .write_limit = 5s});
  LoopbackCloud mute(LoopbackCloud::Mode::Mute);
  connect(mute.url());
  ASSERT_TRUE(wait_count("control-channel:connected", 1, 5s));
  auto started = std::chrono::steady_clock::now();
  auto r = fw::block_on(cc::disconnect_control_channel(app_, st_));
  EXPECT_TRUE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(status(), state::ConnectionStatus::Disconnected);
  EXPECT_GE(count("control-channel:disconnected"), 1);
  // The close frame (opcode 8, final) reached the peer.
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (mute.raw().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(mute.raw().empty());
  EXPECT_EQ(static_cast<unsigned char>(mute.raw()[0]), 0x88);
}

// The cloud's ping is answered with a pong of the same payload, and the receive loop's
// records for the ping and for an unasked pong are written, in the order the frames came.
TEST_F(ControlLiveness, PingAndPongFramesFromTheCloudAreRecorded) {
  struct Captured {
    std::mutex mu;
    std::vector<std::pair<klog::Level, std::string>> lines;
  } captured;
  klog::set_capture(
      [](klog::Level level, std::string_view target, std::string_view message, void* user) {
        if (target != "korvane_app_lib::websocket::control_channel") return;
        auto* c = static_cast<Captured*>(user);
        std::lock_guard lk(c->mu);
        c->lines.emplace_back(level, std::string(message));
      },
      &captured);
  struct StopCapture {
    ~StopCapture() { klog::set_capture(nullptr, nullptr); }
  } stop_capture;
  cc::set_liveness({.idle_limit = 60s, .write_limit = 5s});
  LoopbackCloud pinging(LoopbackCloud::Mode::Pinging);
  connect(pinging.url());
  ASSERT_TRUE(wait_count("control-channel:connected", 1, 5s));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (pinging.pongs().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pinging.pongs(), std::vector<std::string>{"cloud-ping"});
  std::vector<std::pair<klog::Level, std::string>> records;
  deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    {
      std::lock_guard lk(captured.mu);
      records.clear();
      for (auto& [level, line] : captured.lines)
        if (line.rfind("Received ", 0) == 0) records.emplace_back(level, line);
    }
    if (records.size() >= 2 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  using R = std::pair<klog::Level, std::string>;
  EXPECT_EQ(records, (std::vector<R>{{klog::Level::Debug, "Received ping, sending pong"},
                                     {klog::Level::Debug, "Received non-text message, ignoring"}}));
  EXPECT_EQ(status(), state::ConnectionStatus::Connected);
}

// A connect whose arguments are refused writes no entry line; an accepted one does.
TEST(ConnectCommand, RejectedArgumentsWriteNoEntryLine) {
  struct Captured {
    std::mutex mu;
    std::vector<std::string> lines;
  } captured;
  klog::set_capture(
      [](klog::Level, std::string_view, std::string_view message, void* user) {
        auto* c = static_cast<Captured*>(user);
        std::lock_guard lk(c->mu);
        c->lines.emplace_back(message);
      },
      &captured);
  auto app = std::make_shared<fw::HeadlessApp>([](const std::string&, const fw::json&) {}, false);
  auto st = state::AppState::new_();
  app->manage(st);
  auto entries = [&] {
    std::lock_guard lk(captured.mu);
    return std::count(captured.lines.begin(), captured.lines.end(), "Command: connect_control_channel");
  };
  for (const auto& bad : {fw::json{{"token", "T"}}, fw::json{{"serverUrl", "http://127.0.0.1:9"}},
                          fw::json{{"serverUrl", 7}, {"token", "T"}}}) {
    auto r = fw::block_on(commands::connect_control_channel(app, commands::CommandArgs("connect_control_channel", bad)));
    EXPECT_FALSE(r) << bad.dump();
  }
  EXPECT_EQ(entries(), 0);
  LoopbackCloud live(LoopbackCloud::Mode::Answer);
  auto ok = fw::block_on(commands::connect_control_channel(
      app, commands::CommandArgs("connect_control_channel", fw::json{{"serverUrl", live.url()}, {"token", "T"}})));
  EXPECT_TRUE(ok);
  EXPECT_EQ(entries(), 1);
  (void)fw::block_on(cc::disconnect_control_channel(app, st));
  klog::set_capture(nullptr, nullptr);
}

}  // namespace

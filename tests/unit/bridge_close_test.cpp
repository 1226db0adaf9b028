// How a DevTools bridge ends, against two loopback WebSocket peers that stand in for the
// cloud's bridge endpoint and the browser's DevTools socket: the close path, the cloud
// closing the bridge, and the WebSocket client's read across our own closing handshake.
// A normal end writes no error record, and the close path's cancelled supervisor writes
// none of its completion records.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bridge/cdp_bridge.hpp"
#include "framework/headless_app.hpp"
#include "framework/log.hpp"
#include "net/ws_client.hpp"
#include "state/state.hpp"

using namespace std::chrono_literals;
namespace bridge = websocket::cdp_bridge;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::string_view kBridgeTarget = "korvane_app_lib::websocket::cdp_bridge";

// A WebSocket server on 127.0.0.1 for one connection at a time. It reads frames and answers
// a close frame as every peer does (Answer), or, after the handshake, reads the raw bytes
// and never writes anything again, so our close frame is never answered (Mute). It can send
// a text frame or start the closing handshake itself.
class Peer {
 public:
  enum class Mode { Answer, Mute };
  explicit Peer(Mode mode) : mode_(mode), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Peer() {
    asio::post(io_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      if (ws_) beast::get_lowest_layer(*ws_).close(ignored);
    });
    work_.reset();
    io_.stop();
    thread_.join();
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  int frames() const { return frames_.load(); }
  bool connected() const { return connected_.load(); }
  void send(std::string text) {
    asio::post(io_, [this, t = std::make_shared<std::string>(std::move(text))] {
      if (ws_) ws_->async_write(asio::buffer(*t), [t](boost::system::error_code, std::size_t) {});
    });
  }
  void close() {
    asio::post(io_, [this] {
      if (ws_) ws_->async_close(ws::close_code::normal, [](boost::system::error_code) {});
    });
  }
  // Ends the TCP connection without a close frame, as the system does for a killed browser.
  void drop() {
    asio::post(io_, [this] {
      boost::system::error_code ignored;
      if (!ws_) return;
      beast::get_lowest_layer(*ws_).shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(*ws_).close(ignored);
    });
  }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (ec) return;
      ws_.emplace(std::move(s));
      ws_->async_accept([this](boost::system::error_code ec) {
        if (ec) return;
        connected_ = true;
        if (mode_ == Mode::Answer)
          read();
        else
          swallow();
      });
    });
  }
  void read() {
    ws_->async_read(buf_, [this](boost::system::error_code ec, std::size_t) {
      if (ec) return;
      buf_.consume(buf_.size());
      ++frames_;
      read();
    });
  }
  void swallow() {
    beast::get_lowest_layer(*ws_).async_read_some(asio::buffer(raw_), [this](boost::system::error_code ec, std::size_t) {
      if (!ec) swallow();
    });
  }

  Mode mode_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  tcp::acceptor acceptor_;
  std::optional<ws::stream<tcp::socket>> ws_;
  beast::flat_buffer buf_;
  char raw_[4096];
  std::atomic<int> frames_{0};
  std::atomic<bool> connected_{false};
  std::thread thread_;
};

struct Record {
  klog::Level level;
  std::string target;
  std::string message;
};

class Records {
 public:
  Records() { klog::set_capture(&Records::capture, this); }
  ~Records() { klog::set_capture(nullptr, nullptr); }
  bool wait_for(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return find(text) >= 0; });
  }
  // Index of the first record holding the text, or -1.
  int index_of(const std::string& text) {
    std::lock_guard lk(mu_);
    return find(text);
  }
  std::vector<Record> all() {
    std::lock_guard lk(mu_);
    return records_;
  }

 private:
  int find(const std::string& text) {
    for (std::size_t i = 0; i < records_.size(); ++i)
      if (records_[i].message.find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  static void capture(klog::Level level, std::string_view target, std::string_view message, void* user) {
    auto* self = static_cast<Records*>(user);
    std::lock_guard lk(self->mu_);
    self->records_.push_back({level, std::string(target), std::string(message)});
    self->cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Record> records_;
};

// The control channel's writer as the bridge sees it: "browser_ready" goes here.
class NullSink final : public fw::WsSink {
 public:
  fw::awaitable<korvane::Result<void>> send_text(std::string) override { co_return korvane::Result<void>{}; }
  fw::awaitable<korvane::Result<void>> send_binary(std::string) override { co_return korvane::Result<void>{}; }
  fw::awaitable<korvane::Result<void>> close(std::optional<std::uint16_t>) override {
    co_return korvane::Result<void>{};
  }
};

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

class BridgeEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<fw::HeadlessApp>([](const std::string&, const fw::json&) {}, false);
    st_ = state::AppState::new_();
    app_->manage(st_);
    fw::block_on([](std::shared_ptr<state::AppState> st) -> fw::awaitable<void> {
      auto slot = co_await st->control_sink.write();
      *slot = fw::make_shared_sink(std::make_shared<NullSink>());
    }(st_));
  }

  // A running bridge between the two peers, with a frame relayed each way (so both
  // directions are waiting in their reads).
  void open_bridge(const std::string& id, Peer& cloud, Peer& browser) {
    fw::block_on([](std::shared_ptr<state::AppState> st, std::string id, std::string cdp) -> fw::awaitable<void> {
      co_await st->add_test_session(id, state::TestSession::new_(id, state::SessionContext::Discovery, 0, "", cdp));
    }(st_, id, browser.url() + "/devtools/browser/x"));
    auto r = fw::block_on(bridge::connect_cdp_bridge(app_, st_, id, {cloud.url() + "/bridge", "tok-0123456789"}));
    ASSERT_TRUE(r) << r.error();
    // The client's handshake ends when the answer arrives; a peer's own side ends a moment
    // later on its thread, and a frame sent before that would be lost.
    ASSERT_TRUE(wait_until([&] { return cloud.connected() && browser.connected(); }, 5s));
    int cloud_before = cloud.frames(), browser_before = browser.frames();
    cloud.send("from the cloud");
    browser.send("from the browser");
    ASSERT_TRUE(wait_until([&] { return cloud.frames() > cloud_before && browser.frames() > browser_before; }, 5s));
  }

  // The bridge's error records, and its records that hold one of the texts.
  static std::vector<std::string> errors(const std::vector<Record>& all) {
    std::vector<std::string> out;
    for (auto& r : all)
      if (r.target == kBridgeTarget && r.level <= klog::Level::Warn) out.push_back(r.message);
    return out;
  }
  static int count(const std::vector<Record>& all, const std::string& text) {
    int n = 0;
    for (auto& r : all)
      if (r.target == kBridgeTarget && r.message == text) ++n;
    return n;
  }

  std::shared_ptr<fw::HeadlessApp> app_;
  std::shared_ptr<state::AppState> st_;
};

// The close path while the bridge runs: the close frame to the cloud, whose answer ends
// the cloud-to-browser direction as a close; the browser's socket then ends and ends the
// other direction, with a close frame (a browser that quits) or without one (a browser
// that is killed, as the close path does). The supervisor is cancelled first and writes
// nothing. Several rounds, since the supervisor's wake-up raced the cancel.
TEST_F(BridgeEnd, TheClosePathEndsBothDirectionsWithoutErrorsOrSupervisorRecords) {
  for (int round = 0; round < 8; ++round) {
    const bool killed = round % 2 == 1;
    SCOPED_TRACE(std::to_string(round) + (killed ? ": the browser is killed" : ": the browser quits"));
    const std::string id = "S-close-" + std::to_string(round);
    Records records;
    Peer cloud(Peer::Mode::Answer), browser(Peer::Mode::Answer);
    ASSERT_NO_FATAL_FAILURE(open_bridge(id, cloud, browser));
    auto closed = fw::block_on(bridge::close_cdp_bridge(st_, id));
    ASSERT_TRUE(closed) << closed.error();
    ASSERT_TRUE(records.wait_for("Server→Local relay stopped for test " + id, 5s));
    if (killed)
      browser.drop();
    else
      browser.close();
    ASSERT_TRUE(records.wait_for("Local→Server relay stopped for test " + id, 5s));
    std::this_thread::sleep_for(100ms);  // time for any late record

    auto all = records.all();
    EXPECT_EQ(errors(all), std::vector<std::string>{});
    EXPECT_EQ(count(all, "Closing CDP bridge for test " + id), 1);
    EXPECT_EQ(count(all, "CDP bridge closed for test " + id), 1);
    EXPECT_EQ(count(all, "Server closed CDP bridge for test " + id), 1);
    EXPECT_EQ(count(all, "Local CDP closed connection for test " + id), killed ? 0 : 1);
    for (const std::string text : {"Server→Local relay completed for test ", "Local→Server relay completed for test ",
                                   "CDP bridge relay cleanup completed for test ", "CDP bridge relay completed for test "})
      EXPECT_EQ(count(all, text + id), 0) << text;
    EXPECT_LT(records.index_of("CDP bridge closed for test " + id), records.index_of("Local→Server relay stopped for test " + id));
  }
}

// The cloud closes the bridge: its close frame ends the cloud-to-browser direction, the
// supervisor closes both sides, and the browser's answer ends the other direction.
TEST_F(BridgeEnd, TheCloudClosingTheBridgeEndsItWithoutErrors) {
  const std::string id = "S-cloud-closes";
  Records records;
  Peer cloud(Peer::Mode::Answer), browser(Peer::Mode::Answer);
  ASSERT_NO_FATAL_FAILURE(open_bridge(id, cloud, browser));
  cloud.close();
  ASSERT_TRUE(records.wait_for("CDP bridge relay completed for test " + id, 5s));
  ASSERT_TRUE(records.wait_for("Local→Server relay stopped for test " + id, 5s));
  std::this_thread::sleep_for(100ms);

  auto all = records.all();
  EXPECT_EQ(errors(all), std::vector<std::string>{});
  for (const std::string text : {"Server closed CDP bridge for test ", "Server→Local relay stopped for test ",
                                 "Server→Local relay completed for test ", "Local CDP closed connection for test ",
                                 "Local→Server relay stopped for test ", "CDP bridge relay cleanup completed for test ",
                                 "CDP bridge relay completed for test "})
    EXPECT_EQ(count(all, text + id), 1) << text;
  EXPECT_TRUE(fw::block_on(bridge::close_cdp_bridge(st_, id)));
}

// The client's read across our own close: it ends as a close once the peer has answered,
// and with an error when the peer never answers, within the close's time limit.
TEST(WsClientClose, AReadWaitingAcrossOurCloseEndsWithTheClosingHandshake) {
  struct Case {
    const char* name;
    Peer::Mode mode;
    bool ends_as_close;
    std::chrono::milliseconds within;
  };
  for (const Case c : {Case{"peer answers", Peer::Mode::Answer, true, 2000ms},
                       Case{"peer never answers", Peer::Mode::Mute, false, 8000ms}}) {
    SCOPED_TRACE(c.name);
    Peer peer(c.mode);
    auto conn = fw::block_on(net::ws_connect(peer.url() + "/x"));
    ASSERT_TRUE(conn) << conn.error();
    auto strand = fw::make_strand();
    auto reading = fw::spawn_on(strand, conn->reader->read());
    std::this_thread::sleep_for(50ms);  // the read is waiting
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(fw::block_on(conn->writer->close()));
    auto item = reading.wait_blocking();
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(item.has_value());
    if (c.ends_as_close) {
      ASSERT_TRUE(*item) << item->error();
      EXPECT_FALSE(**item) << "a frame instead of the end";
    } else {
      ASSERT_FALSE(*item);
      EXPECT_EQ(item->error().find("Operation canceled"), std::string::npos) << item->error();
    }
    EXPECT_LT(took, c.within);
    // Reading again after the handshake gives the same end.
    auto again = fw::block_on(conn->reader->read());
    EXPECT_EQ(again.has_value() && !*again, c.ends_as_close);
  }
}

}  // namespace

// Screencast starts and stops of different sessions against loopback stand-ins for their
// browsers' DevTools endpoints. A start that waits on one browser must hold up no other
// session, while the operations of one session still run one after the other. And the
// live view of a discovery or an execution: the browser refuses a start while its page is
// between two documents, so a job's start is tried again for a few seconds, until the job
// ends or its session closes.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "browser/cdp_client.hpp"
#include "browser/screencast.hpp"
#include "channel/control_channel.hpp"
#include "framework/headless_app.hpp"
#include "framework/log.hpp"
#include "shell/commands.hpp"
#include "state/state.hpp"

using namespace std::chrono_literals;
using fw::json;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
// The messages on the DevTools socket (the commands use the ordered kind).
using wire = nlohmann::json;

// A browser's DevTools WebSocket endpoint on 127.0.0.1 (free port) with one page target.
// It answers every command at once, except:
// - held commands (all "Page.startScreencast" while starts are held, or those of a method
//   from its n-th arrival on): such a command stays unanswered (the socket open) until
//   release() answers it or drop() closes the connections;
// - refused starts: the next n "Page.startScreencast" are answered with the error that a
//   browser gives while its page is between two documents.
// It sends the page's "Page.screencastFrame" events when asked, or after each start it
// takes when told to, as a browser whose page repaints.
// Everything it receives, answers and sends goes into a journal, in order:
// "Page.startScreencast" for a command received, "answered Page.startScreencast" for its
// answer, "refused Page.startScreencast" for a refusal, "frame" for a frame sent.
class FakeDevTools {
 public:
  static constexpr const char* kStart = "Page.startScreencast";
  static constexpr const char* kRefusal = "Not attached to an active page";

  explicit FakeDevTools(std::string name, bool hold_starts)
      : name_(std::move(name)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    if (hold_starts) holds_[kStart] = 1;
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FakeDevTools() {
    drop();
    asio::post(io_, [this] {
      boost::system::error_code ec;
      acceptor_.close(ec);
    });
    work_.reset();
    thread_.join();
  }

  std::string ws_url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/browser/" + name_; }

  // Holds the commands of a method from its n-th arrival from now on (1: the next one).
  void hold(std::string method = kStart, std::size_t nth = 1) {
    on_io([&] { holds_[method] = arrivals_[method] + nth; });
  }
  // Refuses the next n starts, held ones included.
  void refuse_starts(std::size_t n) {
    on_io([&] { refusals_ = n; });
  }
  // Sends n frames after each start taken from now on.
  void frames_after_start(std::size_t n) {
    on_io([&] { frames_after_start_ = n; });
  }
  // Sends n frames of the page now.
  void send_frames(std::size_t n) {
    on_io([&] {
      for (auto& peer : peers_) frames(peer, n);
    });
  }
  // Answers the held commands of a method, or of every method when none is named (a start
  // refused when refusals are left, else with an empty result), and holds them no more.
  void release(std::string method = "") {
    asio::post(io_, [this, method = std::move(method)] {
      if (method.empty()) holds_.clear();
      else holds_.erase(method);
      std::vector<std::pair<std::shared_ptr<Peer>, wire>> now, later;
      for (auto& entry : held_) (method.empty() || entry.second["method"] == method ? now : later).push_back(entry);
      held_ = std::move(later);
      for (auto& [peer, msg] : now) answer(peer, msg);
    });
  }
  // Closes every connection without a word, as a browser that went away.
  void drop() {
    on_io([&] {
      for (auto& peer : peers_) {
        boost::system::error_code ec;
        beast::get_lowest_layer(peer->ws).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(peer->ws).socket().close(ec);
      }
      peers_.clear();
      held_.clear();
    });
  }

  std::vector<std::string> journal() {
    std::lock_guard lk(mu_);
    return journal_;
  }
  // The parameters of every "Page.startScreencast" received.
  std::vector<wire> start_params() {
    std::lock_guard lk(mu_);
    return starts_;
  }
  // When each "Page.startScreencast" arrived.
  std::vector<std::chrono::steady_clock::time_point> start_times() {
    std::lock_guard lk(mu_);
    return start_times_;
  }
  bool wait_entries(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return journal_.size() >= n; });
  }
  // Waits until the journal holds n of an entry.
  bool wait_entries(const std::string& entry, std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] {
      return static_cast<std::size_t>(std::count(journal_.begin(), journal_.end(), entry)) >= n;
    });
  }

 private:
  struct Peer {
    explicit Peer(tcp::socket s) : ws(std::move(s)) {}
    beast::websocket::stream<beast::tcp_stream> ws;
    std::deque<std::string> out;
    bool writing = false;
  };

  // Runs `f` on the I/O thread and waits for it.
  template <class F>
  void on_io(F f) {
    std::promise<void> done;
    asio::post(io_, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, sock] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io_, serve(std::make_shared<Peer>(std::move(sock))), asio::detached);
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<Peer> peer) {
    auto [aec] = co_await peer->ws.async_accept(asio::as_tuple(asio::use_awaitable));
    if (aec) co_return;
    peers_.push_back(peer);
    for (;;) {
      beast::flat_buffer buf;
      auto [ec, n] = co_await peer->ws.async_read(buf, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      wire msg = wire::parse(beast::buffers_to_string(buf.data()), nullptr, false);
      if (!msg.is_object() || !msg.contains("method")) continue;
      const std::string method = msg["method"].get<std::string>();
      note(method, method == kStart ? msg.value("params", wire::object()) : wire());
      auto seen = ++arrivals_[method];
      if (auto hold = holds_.find(method); hold != holds_.end() && seen >= hold->second) {
        held_.emplace_back(peer, std::move(msg));
        continue;
      }
      answer(peer, msg);
    }
  }

  void answer(const std::shared_ptr<Peer>& peer, const wire& msg) {
    const std::string method = msg["method"].get<std::string>();
    wire result = wire::object();
    if (method == "Target.getTargets")
      result["targetInfos"] = wire::array(
          {{{"targetId", "TARGET-" + name_}, {"type", "page"}, {"url", "about:blank"}, {"attached", false}}});
    else if (method == "Target.attachToTarget")
      result["sessionId"] = "PAGE-" + name_;
    wire reply = {{"id", msg["id"]}, {"result", std::move(result)}};
    bool refused = method == kStart && refusals_ > 0;
    if (refused) {
      --refusals_;
      reply.erase("result");
      reply["error"] = {{"code", -32000}, {"message", kRefusal}};
    }
    if (msg.contains("sessionId")) reply["sessionId"] = msg["sessionId"];
    note((refused ? "refused " : "answered ") + method, wire());
    push(peer, reply.dump());
    if (method == kStart && !refused) frames(peer, frames_after_start_);
  }

  void frames(const std::shared_ptr<Peer>& peer, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      wire frame = {{"method", "Page.screencastFrame"},
                    {"sessionId", "PAGE-" + name_},
                    {"params",
                     {{"data", "ZnJhbWU="},
                      {"metadata", {{"deviceWidth", 1280}, {"deviceHeight", 720}}},
                      {"sessionId", ++frames_sent_}}}};
      note("frame", wire());
      push(peer, frame.dump());
    }
  }

  void push(const std::shared_ptr<Peer>& peer, std::string text) {
    peer->out.push_back(std::move(text));
    if (!peer->writing) {
      peer->writing = true;
      asio::co_spawn(io_, flush(peer), asio::detached);
    }
  }

  asio::awaitable<void> flush(std::shared_ptr<Peer> peer) {
    while (!peer->out.empty()) {
      auto text = std::move(peer->out.front());
      peer->out.pop_front();
      auto [ec, n] = co_await peer->ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
      if (ec) break;
    }
    peer->writing = false;
  }

  void note(std::string entry, wire start) {
    {
      std::lock_guard lk(mu_);
      if (entry.starts_with("Target.") || entry.starts_with("answered Target.")) return;
      if (entry == kStart) start_times_.push_back(std::chrono::steady_clock::now());
      journal_.push_back(std::move(entry));
      if (!start.is_null()) starts_.push_back(std::move(start));
    }
    cv_.notify_all();
  }

  std::string name_;
  // The fields below up to `mu_` are used on the I/O thread only.
  std::map<std::string, std::size_t> holds_;     // method: the arrival from which it is held
  std::map<std::string, std::size_t> arrivals_;  // method: commands received
  std::size_t refusals_ = 0;
  std::size_t frames_after_start_ = 0;
  std::int64_t frames_sent_ = 0;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{asio::make_work_guard(io_)};
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::vector<std::shared_ptr<Peer>> peers_;
  std::vector<std::pair<std::shared_ptr<Peer>, wire>> held_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> journal_;
  std::vector<wire> starts_;
  std::vector<std::chrono::steady_clock::time_point> start_times_;
};

fw::awaitable<void> pump(std::unique_ptr<browser::cdp_client::Handler> handler) {
  for (;;) {
    auto item = co_await handler->next();
    if (!item || !*item) co_return;
  }
}

// Connects the DevTools client to an endpoint and stores its page, browser and event
// pump in the session, as the launch of a test browser does.
fw::awaitable<korvane::Result<void>> connect_page(std::shared_ptr<state::AppState> st, std::string id,
                                                  std::string ws_url) {
  auto connected = co_await browser::cdp_client::Browser::connect_websocket(ws_url);
  if (!connected) co_return korvane::fail(connected.error());
  auto pumping = fw::spawn(pump(std::move(connected->handler)));
  auto pages = co_await connected->browser->pages();
  if (!pages) co_return korvane::fail(pages.error());
  if (pages->size() != 1) co_return korvane::fail("expected one page");
  auto session = co_await st->get_test_session(id);
  auto s = co_await session->lock();
  s->browser = connected->browser;
  s->page = pages->front();
  s->handler_task = std::move(pumping);
  co_return korvane::Result<void>{};
}

fw::awaitable<void> end_pump(state::SharedSession session) {
  auto s = co_await session->lock();
  if (s->handler_task) s->handler_task->abort();
  s->page.reset();
  s->browser.reset();
}

using Reply = std::shared_future<korvane::Result<json>>;

bool ready(const Reply& r, std::chrono::milliseconds limit = 0ms) {
  return r.wait_for(limit) == std::future_status::ready;
}

// The events that the application sent to the interface, in order.
struct Emitted {
  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
};

class ScreencastSessions : public ::testing::Test {
 protected:
  std::shared_ptr<Emitted> emitted = std::make_shared<Emitted>();
  std::shared_ptr<fw::HeadlessApp> app =
      std::make_shared<fw::HeadlessApp>([e = emitted](const std::string& event, const json& payload) {
        std::lock_guard lk(e->mu);
        e->events.emplace_back(event, payload);
      }, false);
  std::shared_ptr<state::AppState> st = state::AppState::new_();
  std::vector<std::string> ids;

  void SetUp() override { app->manage(st); }
  void TearDown() override {
    for (const auto& id : ids)
      if (auto s = fw::block_on(st->remove_test_session(id))) fw::block_on(end_pump(s));
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (browser::screencast::running_listeners() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
  }

  void attach(const std::string& id, FakeDevTools& devtools) {
    ids.push_back(id);
    fw::block_on(st->add_test_session(
        id, state::TestSession::new_(id, state::SessionContext::Discovery, 0, "", devtools.ws_url())));
    auto r = fw::block_on(connect_page(st, id, devtools.ws_url()));
    ASSERT_TRUE(r) << r.error();
  }

  // Calls a command through the command table; the reply arrives later.
  Reply call(const std::string& command, json args) {
    auto done = std::make_shared<std::promise<korvane::Result<json>>>();
    Reply reply = done->get_future().share();
    fw::Invoke invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    invoke.reply = [done](korvane::Result<json> r) { done->set_value(std::move(r)); };
    EXPECT_TRUE(commands::command_dispatcher(app, invoke)) << command;
    return reply;
  }

  // Waits for a reply that must be the command's success (null).
  static void expect_success(const Reply& r, std::chrono::milliseconds limit) {
    ASSERT_TRUE(ready(r, limit)) << "no reply within " << limit.count() << " ms";
    ASSERT_TRUE(r.get()) << r.get().error();
    EXPECT_EQ(*r.get(), json(nullptr));
  }

  static bool wait_listeners(std::size_t n) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (browser::screencast::running_listeners() != n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
};

// Session A's browser never answers its start; session B starts and stops all the same.
TEST_F(ScreencastSessions, AStartWaitingOnOneBrowserHoldsUpNoOtherSession) {
  FakeDevTools devtools_a("A", true), devtools_b("B", false);
  attach("S-A", devtools_a);
  attach("S-B", devtools_b);

  auto start_a = call("start_screencast", {{"sessionId", "S-A"}});
  ASSERT_TRUE(devtools_a.wait_entries(1, 5s));
  EXPECT_FALSE(ready(start_a));

  auto t0 = std::chrono::steady_clock::now();
  auto start_b = call("start_screencast", {{"sessionId", "S-B"}, {"maxWidth", 800}});
  expect_success(start_b, 3s);
  EXPECT_TRUE(wait_listeners(1));
  auto stop_b = call("stop_screencast", {{"sessionId", "S-B"}});
  expect_success(stop_b, 3s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_TRUE(wait_listeners(0));

  EXPECT_EQ(devtools_b.journal(), (std::vector<std::string>{"Page.startScreencast", "answered Page.startScreencast",
                                                            "Page.stopScreencast", "answered Page.stopScreencast"}));
  ASSERT_EQ(devtools_b.start_params().size(), 1u);
  EXPECT_EQ(devtools_b.start_params()[0],
            wire({{"format", "jpeg"}, {"quality", 80}, {"maxWidth", 800}, {"maxHeight", 720}, {"everyNthFrame", 2}}));

  // A is still waiting; its browser going away ends the wait with the client's text.
  EXPECT_FALSE(ready(start_a));
  EXPECT_EQ(devtools_a.journal(), std::vector<std::string>{"Page.startScreencast"});
  devtools_a.drop();
  ASSERT_TRUE(ready(start_a, 3s));
  ASSERT_FALSE(start_a.get());
  EXPECT_EQ(start_a.get().error(), "Failed to start screencast: Connection closed");
  EXPECT_EQ(browser::screencast::running_listeners(), 0u);
}

// Within one session a start or stop waits until the one before it has its answer.
TEST_F(ScreencastSessions, OperationsOfOneSessionRunOneAfterTheOther) {
  FakeDevTools devtools("A", true);
  attach("S-A", devtools);
  using Journal = std::vector<std::string>;
  const std::string start = "Page.startScreencast", started = "answered Page.startScreencast";
  const std::string stop = "Page.stopScreencast", stopped = "answered Page.stopScreencast";

  // Two starts: the second reaches the browser only once the first is answered, finds the
  // first one's listener and leaves it the only one.
  auto first = call("start_screencast", {{"sessionId", "S-A"}, {"maxWidth", 640}});
  ASSERT_TRUE(devtools.wait_entries(1, 5s));
  auto second = call("start_screencast", {{"sessionId", "S-A"}, {"maxWidth", 960}});
  EXPECT_FALSE(devtools.wait_entries(2, 1s));
  EXPECT_FALSE(ready(first));
  EXPECT_FALSE(ready(second));
  devtools.release();
  expect_success(first, 5s);
  expect_success(second, 5s);
  EXPECT_EQ(devtools.journal(), (Journal{start, started, start, started}));
  ASSERT_EQ(devtools.start_params().size(), 2u);
  EXPECT_EQ(devtools.start_params()[0]["maxWidth"], 640);
  EXPECT_EQ(devtools.start_params()[1]["maxWidth"], 960);
  EXPECT_TRUE(wait_listeners(1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(browser::screencast::running_listeners(), 1u);

  // A stop behind a waiting start is sent after the start's answer, and ends the listener.
  devtools.hold();
  auto third = call("start_screencast", {{"sessionId", "S-A"}});
  ASSERT_TRUE(devtools.wait_entries(5, 5s));
  auto halt = call("stop_screencast", {{"sessionId", "S-A"}});
  EXPECT_FALSE(devtools.wait_entries(6, 1s));
  EXPECT_FALSE(ready(halt));
  devtools.release();
  expect_success(third, 5s);
  expect_success(halt, 5s);
  EXPECT_EQ(devtools.journal(), (Journal{start, started, start, started, start, started, stop, stopped}));
  EXPECT_TRUE(wait_listeners(0));

  // A start behind a start that the browser's going away ends: both fail with the
  // client's text, and no listener is left.
  devtools.hold();
  auto fourth = call("start_screencast", {{"sessionId", "S-A"}});
  ASSERT_TRUE(devtools.wait_entries(9, 5s));
  auto fifth = call("start_screencast", {{"sessionId", "S-A"}});
  EXPECT_FALSE(devtools.wait_entries(10, 1s));
  devtools.drop();
  ASSERT_TRUE(ready(fourth, 5s));
  ASSERT_TRUE(ready(fifth, 5s));
  for (const auto* r : {&fourth, &fifth}) {
    ASSERT_FALSE(r->get());
    EXPECT_EQ(r->get().error(), "Failed to start screencast: Connection closed");
  }
  EXPECT_EQ(devtools.journal().size(), 9u);
  EXPECT_EQ(browser::screencast::running_listeners(), 0u);
}

// ---- the live view of a job ----

constexpr std::string_view kChannel = "korvane_app_lib::websocket::control_channel";
constexpr std::string_view kScreencastTarget = "korvane_app_lib::browser::screencast";

// The records of the control channel, the screencast and the state, as "LEVEL message".
class ChannelLog {
 public:
  ChannelLog() { klog::set_capture(&ChannelLog::capture, this); }
  ~ChannelLog() { klog::set_capture(nullptr, nullptr); }
  std::size_t count(const std::string& prefix) {
    std::lock_guard lk(mu_);
    return std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) { return l.starts_with(prefix); });
  }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  // Waits for a record that begins with one of the prefixes.
  bool wait_for(std::initializer_list<std::string> prefixes, std::chrono::milliseconds limit = 15s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto seen = [&] {
      for (const auto& p : prefixes)
        if (count(p)) return true;
      return false;
    };
    while (!seen()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  static void capture(klog::Level level, std::string_view target, std::string_view message, void* user) {
    if (target != kChannel && target != "korvane_app_lib::state" && target != kScreencastTarget) return;
    auto* self = static_cast<ChannelLog*>(user);
    std::lock_guard lk(self->mu_);
    self->lines_.push_back(fmt::format("{} {}", klog::level_name(level), message));
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// A discovery's or an execution's events, as the cloud sends them over the control channel.
struct Job {
  std::string kind;  // "discovery" or "execution"
  std::string id;
  std::string event(const std::string& name) const {
    const char* key = kind == "discovery" ? "session_id" : "execution_id";
    return fmt::format(R"({{"type":"{}:{}","{}":"{}","status":"s","message":"m","percentage":0}})", kind, name, key,
                       id);
  }
  std::string started() const { return fmt::format("INFO ✅ [SCREENCAST] Screencast started for {} {}", kind, id); }
  std::string stopped() const { return fmt::format("INFO 🎬 [SCREENCAST] Stopped screencast for {} {}", kind, id); }
  std::string starting() const {
    return fmt::format("INFO 🎬 [SCREENCAST] Starting live screencast for {} {}", kind, id);
  }
  std::string failed() const {
    return fmt::format("WARN ⚠️  [SCREENCAST] Failed to start screencast for {} {}: ", kind, id);
  }
};

// Closes the fake's connections when the scope is left, so that a command still waiting on
// a held answer ends (with "Connection closed") even when the test stops early.
struct DropOnExit {
  FakeDevTools& devtools;
  ~DropOnExit() { devtools.drop(); }
};

class JobScreencast : public ScreencastSessions {
 protected:
  ChannelLog log;

  // Hands one cloud command to the control channel's dispatch and waits for it.
  void dispatch(const std::string& text) {
    auto command = websocket::message_types::parse_control_command(text);
    ASSERT_TRUE(command) << command.error();
    auto handled = fw::block_on(websocket::control_channel::handle_command(std::move(*command), app, st));
    ASSERT_TRUE(handled) << handled.error();
  }
  std::size_t count(FakeDevTools& devtools, const std::string& entry) {
    auto j = devtools.journal();
    return std::count(j.begin(), j.end(), entry);
  }
  // The zombie monitor's record of the job's browser, which a launch registers.
  void track(const std::string& id) {
    fw::block_on(st->register_test_metadata(id, std::make_shared<state::TestProcessMetadata>(0, "")));
  }
  // The job's frames sent to the interface, all of them or those after its event `name`
  // (which must have gone out).
  std::size_t frames(const Job& job, std::optional<std::string> name = std::nullopt) {
    std::lock_guard lk(emitted->mu);
    const auto& events = emitted->events;
    auto from = events.begin();
    if (name) {
      const std::string type = job.kind + ":" + *name;
      const char* key = job.kind == "discovery" ? "session_id" : "execution_id";
      from = std::find_if(events.begin(), events.end(), [&](const auto& e) {
        return e.first == "test:status" && e.second.value("type", "") == type && e.second.value(key, "") == job.id;
      });
      EXPECT_NE(from, events.end()) << "no " << type << " went out";
    }
    return std::count_if(from, events.end(), [&](const auto& e) {
      return e.first == "screencast:frame" && e.second.value("session_id", "") == job.id;
    });
  }
  bool wait_frames(const Job& job, std::size_t n) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (frames(job) < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // The job's end, dispatched on a thread of its own: its stop may be held.
  std::future<void> end(const Job& job) {
    return std::async(std::launch::async, [this, job] { dispatch(job.event("complete")); });
  }
  void wait_cleanup(const Job& job) {
    const std::string cleanup = job.kind == "discovery" ? "[DISCOVERY] Cleanup " : "[EXECUTION] Cleanup ";
    const std::string of = (job.kind == "discovery" ? " for session " : " for execution ") + job.id;
    ASSERT_TRUE(log.wait_for({"INFO ✅ " + cleanup + "successful" + of, "WARN ⚠️  " + cleanup + "failed" + of}));
  }
  // No record says that a screencast started once the job's stop was reported.
  void expect_no_start_after_stop(const Job& job) {
    auto lines = log.lines();
    auto stop = std::find(lines.begin(), lines.end(), job.stopped());
    ASSERT_NE(stop, lines.end()) << "no \"" << job.stopped() << "\"";
    for (auto it = stop; it != lines.end(); ++it) EXPECT_EQ(it->find("Screencast started"), std::string::npos) << *it;
  }
  // What the end of a job whose screencast was still starting leaves: no frame after the
  // end event, neither success nor failure reported, and no listener.
  void expect_start_undone(const Job& job) {
    EXPECT_EQ(frames(job, "complete"), 0u);
    EXPECT_EQ(log.count(job.started()), 0u);
    EXPECT_EQ(log.count(job.failed()), 0u);
    expect_no_start_after_stop(job);
    EXPECT_TRUE(wait_listeners(0));
  }
};

// The fake's journal entries.
const std::string kStartSent = "Page.startScreencast", kStartTaken = "answered Page.startScreencast",
                  kStartRefused = "refused Page.startScreencast", kStopSent = "Page.stopScreencast";
const std::string kRefusalText = "Failed to start screencast: Not attached to an active page";

// The job's start event meets a page between two documents: the browser refuses the start
// a number of times, and the start is tried again half a second apart, seven times in all.
TEST_F(JobScreencast, ARefusedStartIsTriedAgainForAboutThreeSeconds) {
  struct Case {
    Job job;
    std::size_t refusals;
  } cases[] = {
      {{"discovery", "D-taken"}, 0},     // taken at once: no second attempt
      {{"discovery", "D-third"}, 3},     // taken at the fourth attempt
      {{"execution", "E-third"}, 3},
      {{"execution", "E-last"}, 6},      // taken at the last attempt
      {{"discovery", "D-never"}, 100},   // refused at every attempt
      {{"execution", "E-never"}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job.id);
    FakeDevTools devtools(c.job.id, false);
    devtools.refuse_starts(c.refusals);
    attach(c.job.id, devtools);
    dispatch(c.job.event("start"));

    const bool taken = c.refusals < 7;
    ASSERT_TRUE(log.wait_for({taken ? c.job.started() : c.job.failed()}));
    const std::size_t attempts = taken ? c.refusals + 1 : 7;
    ASSERT_TRUE(devtools.wait_entries(2 * attempts, 5s));
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < attempts; ++i) {
      expected.push_back(kStartSent);
      expected.push_back(i < c.refusals ? kStartRefused : kStartTaken);
    }
    EXPECT_EQ(devtools.journal(), expected);
    EXPECT_EQ(log.count(fmt::format("INFO 🎬 [SCREENCAST] Starting live screencast for {} {}", c.job.kind, c.job.id)),
              1u);
    EXPECT_EQ(log.count(c.job.started()), taken ? 1u : 0u);
    EXPECT_EQ(log.count(c.job.failed()), taken ? 0u : 1u);
    if (!taken) {
      EXPECT_EQ(log.count(c.job.failed() + kRefusalText), 1u);
      auto times = devtools.start_times();
      ASSERT_EQ(times.size(), 7u);
      EXPECT_GE(times.back() - times.front(), 2900ms) << "six pauses of half a second";
      // Given up: nothing more reaches the browser.
      std::this_thread::sleep_for(700ms);
      EXPECT_EQ(devtools.journal().size(), 14u);
    }
    EXPECT_TRUE(wait_listeners(taken ? 1 : 0));
    // Each case leaves no listener behind for the next.
    if (auto s = fw::block_on(st->remove_test_session(c.job.id))) fw::block_on(end_pump(s));
    EXPECT_TRUE(wait_listeners(0));
  }
}

// The job's end event arrives while a refused start is being tried again: the start is
// tried no more, though the session is still open (its stop has not been answered yet).
TEST_F(JobScreencast, TheJobsEndStopsTheAttempts) {
  for (const Job job : {Job{"discovery", "D-end"}, Job{"execution", "E-end"}}) {
    SCOPED_TRACE(job.id);
    FakeDevTools devtools(job.id, false);
    devtools.refuse_starts(100);
    devtools.hold(kStartSent, 3);
    devtools.hold(kStopSent);
    attach(job.id, devtools);
    track(job.id);
    dispatch(job.event("start"));
    ASSERT_TRUE(devtools.wait_entries(5, 10s));  // two refused, the third held

    // The end marks the test completed; its stop waits for the start in flight.
    auto ended = end(job);
    DropOnExit unblock_end{devtools};
    ASSERT_TRUE(log.wait_for({"INFO Marked test completed for: " + job.id}));
    devtools.release(kStartSent);
    ASSERT_TRUE(log.wait_for({job.failed()}));
    EXPECT_EQ(log.count(job.failed() + kRefusalText), 1u);
    ASSERT_TRUE(devtools.wait_entries(7, 5s));
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(devtools.journal(), (std::vector<std::string>{kStartSent, kStartRefused, kStartSent, kStartRefused,
                                                            kStartSent, kStartRefused, kStopSent}));

    // The stop answered, the job's clean-up closes the session.
    devtools.release();
    ended.get();
    wait_cleanup(job);
    EXPECT_EQ(count(devtools, kStartSent), 3u);
    EXPECT_EQ(log.count(job.started()), 0u);
  }
}

// The session closes (the browser was closed) while a refused start is being tried again:
// the start is tried no more.
TEST_F(JobScreencast, TheSessionsCloseStopsTheAttempts) {
  for (const Job job : {Job{"discovery", "D-closed"}, Job{"execution", "E-closed"}}) {
    SCOPED_TRACE(job.id);
    FakeDevTools devtools(job.id, false);
    devtools.refuse_starts(100);
    devtools.hold(kStartSent, 3);
    attach(job.id, devtools);
    dispatch(job.event("start"));
    ASSERT_TRUE(devtools.wait_entries(5, 10s));  // two refused, the third held

    auto closed = fw::block_on(st->remove_test_session(job.id));
    ASSERT_TRUE(closed);
    devtools.release();
    ASSERT_TRUE(log.wait_for({job.failed()}));
    EXPECT_EQ(log.count(job.failed() + kRefusalText), 1u);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(devtools.journal(), (std::vector<std::string>{kStartSent, kStartRefused, kStartSent, kStartRefused,
                                                            kStartSent, kStartRefused}));
    EXPECT_EQ(log.count(job.started()), 0u);
    fw::block_on(end_pump(closed));
  }
}

// The job ends while the browser has a start in hand (the first attempt, or the third
// after two refusals); the browser then takes it and sends frames at once. The start is
// stopped again at once: no frame goes out after the job's end event, and its success is
// not reported.
TEST_F(JobScreencast, AStartTakenAfterTheJobsEndIsStoppedAtOnce) {
  struct Case {
    Job job;
    std::size_t refusals;
  } cases[] = {
      {{"discovery", "D-first"}, 0},
      {{"execution", "E-first"}, 0},
      {{"discovery", "D-retried"}, 2},
      {{"execution", "E-retried"}, 2},
  };
  for (const auto& c : cases) {
    const Job& job = c.job;
    SCOPED_TRACE(job.id);
    FakeDevTools devtools(job.id, false);
    devtools.refuse_starts(c.refusals);
    devtools.hold(kStartSent, c.refusals + 1);
    devtools.hold(kStopSent);  // a frame forwarded before a stop is answered shows
    devtools.frames_after_start(5);
    attach(job.id, devtools);
    track(job.id);
    dispatch(job.event("start"));
    ASSERT_TRUE(devtools.wait_entries(kStartSent, c.refusals + 1, 10s));

    auto ended = end(job);
    DropOnExit unblock_end{devtools};
    ASSERT_TRUE(log.wait_for({"INFO Marked test completed for: " + job.id}));
    devtools.release(kStartSent);
    ASSERT_TRUE(devtools.wait_entries("frame", 5, 5s));
    ASSERT_TRUE(devtools.wait_entries(kStopSent, 1, 5s));
    std::this_thread::sleep_for(300ms);  // time enough for a listener to forward them
    EXPECT_EQ(frames(job, "complete"), 0u);

    devtools.release();
    ended.get();
    wait_cleanup(job);
    EXPECT_EQ(frames(job, "complete"), 0u);
    auto journal = devtools.journal();
    auto taken = std::find(journal.begin(), journal.end(), kStartTaken);
    ASSERT_NE(taken, journal.end());
    EXPECT_NE(std::find(taken, journal.end(), kStopSent), journal.end()) << "no stop after the start taken";
    EXPECT_EQ(count(devtools, kStartSent), c.refusals + 1);
    EXPECT_EQ(log.count("INFO Screencast started for session " + job.id), 0u);
    EXPECT_EQ(log.count("INFO Screencast stopped again for session " + job.id), 1u);
    expect_start_undone(job);
  }
}

// The job ends within the half second before the first attempt: nothing is started.
TEST_F(JobScreencast, AJobEndedBeforeTheFirstAttemptStartsNothing) {
  for (const Job& job : {Job{"discovery", "D-short"}, Job{"execution", "E-short"}}) {
    SCOPED_TRACE(job.id);
    FakeDevTools devtools(job.id, false);
    attach(job.id, devtools);
    track(job.id);
    dispatch(job.event("start"));
    dispatch(job.event("complete"));
    wait_cleanup(job);
    const std::string not_started = fmt::format(
        "INFO 🎬 [SCREENCAST] The {} {} ended before its screencast started; not starting it", job.kind, job.id);
    EXPECT_TRUE(log.wait_for({not_started, job.starting()}, 3s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count(devtools, kStartSent), 0u);
    EXPECT_EQ(log.count(job.starting()), 0u);
    EXPECT_EQ(log.count(job.started()), 0u);
    EXPECT_EQ(log.count(job.failed()), 0u);
    EXPECT_EQ(log.count(not_started), 1u);
  }
}

// The third attempt waits for the session, whose stop (asked from the page) the browser
// holds, when the job ends: once it has the session it sends nothing.
TEST_F(JobScreencast, AnAttemptWaitingForTheSessionAtTheJobsEndSendsNothing) {
  for (const Job& job : {Job{"discovery", "D-queued"}, Job{"execution", "E-queued"}}) {
    SCOPED_TRACE(job.id);
    FakeDevTools devtools(job.id, false);
    devtools.refuse_starts(2);
    devtools.hold(kStopSent);
    devtools.frames_after_start(5);
    attach(job.id, devtools);
    track(job.id);
    dispatch(job.event("start"));
    ASSERT_TRUE(devtools.wait_entries(kStartRefused, 2, 10s));
    auto page_stop = call("stop_screencast", {{"sessionId", job.id}});
    DropOnExit unblock_stops{devtools};
    ASSERT_TRUE(devtools.wait_entries(kStopSent, 1, 5s));
    const std::string attempt = "INFO Starting screencast for session " + job.id;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (log.count(attempt) < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(log.count(attempt), 3u);
    std::this_thread::sleep_for(200ms);  // the attempt now waits for the session

    auto ended = end(job);
    ASSERT_TRUE(log.wait_for({"INFO Marked test completed for: " + job.id}));
    devtools.release();
    expect_success(page_stop, 5s);
    ended.get();
    wait_cleanup(job);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count(devtools, kStartSent), 2u);
    expect_start_undone(job);
  }
}

// A screencast that runs when the job ends: the frames the browser sends until the stop is
// answered are not forwarded.
TEST_F(JobScreencast, NoFrameOfARunningScreencastFollowsTheJobsEnd) {
  for (const Job& job : {Job{"discovery", "D-live"}, Job{"execution", "E-live"}}) {
    SCOPED_TRACE(job.id);
    FakeDevTools devtools(job.id, false);
    devtools.frames_after_start(3);
    attach(job.id, devtools);
    track(job.id);
    dispatch(job.event("start"));
    ASSERT_TRUE(log.wait_for({job.started()}));
    ASSERT_TRUE(wait_frames(job, 3));

    devtools.hold(kStopSent);
    auto ended = end(job);
    DropOnExit unblock_end{devtools};
    ASSERT_TRUE(devtools.wait_entries(kStopSent, 1, 5s));
    devtools.send_frames(5);
    ASSERT_TRUE(devtools.wait_entries("frame", 8, 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(frames(job, "complete"), 0u);
    EXPECT_EQ(frames(job), 3u);

    devtools.release();
    ended.get();
    wait_cleanup(job);
    EXPECT_EQ(frames(job, "complete"), 0u);
    expect_no_start_after_stop(job);
    EXPECT_TRUE(wait_listeners(0));
  }
}

}  // namespace

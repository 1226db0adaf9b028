/*
 * A DevTools client over one WebSocket to a browser. A shared Connection holds the socket and a
 * table of pending command ids, each waiting on a one-slot channel. It also holds the event
 * subscriptions, keyed by session and method, and a cache of attached pages. Browser and Page send
 * commands through Connection::call, with the page's sessionId or none, and EventStream takes
 * events from its own channel. Nothing is read unless Handler::next is driven: each call reads one
 * message, hands a reply to its waiting call or an event to the matching subscriptions, and on the
 * socket's end closes every channel so all waiters wake. setup_cdp_connection finds the socket
 * through an HTTP GET of /json/version, starts that pump and attaches the first page.
 */
#include "browser/cdp_client.hpp"
#include "browser/cdp_messages.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "common/text.hpp"
#include "framework/log.hpp"
#include "net/ws_client.hpp"
#include "state/config.hpp"
#include "state/state.hpp"

namespace browser::cdp_client {

namespace asio = boost::asio;
using nlohmann::json;

namespace {
constexpr std::string_view kTarget = "korvane_app_lib::browser::cdp_client";
// A command with no answer within this time fails with "Request timed out." and its id is
// forgotten, so a late reply is dropped in route.
constexpr auto kCommandLimit = std::chrono::seconds(30);
// Bounds the whole GET: resolve, connect, write and read together.
constexpr auto kHttpLimit = std::chrono::seconds(30);
// Each subscription buffers up to this many events; past that, route drops new ones with a warning
// rather than stalling the reader.
constexpr std::size_t kEventBacklog = 4096;

using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, json)>;

// The text of an error in the debug form the logs use: quoted, with escapes.
std::string debug_text(std::string_view s) { return text::debug_string(s); }

}  // namespace

// ---------------------------------------------------------------------------------------
// The connection's shared state

struct EventStream::Queue {
  // Matched exactly against an event's sessionId, so a browser-level subscription never sees page
  // events.
  std::string session;  // empty: browser-level events
  std::string method;
  std::shared_ptr<Channel> ch;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Takes over the connected socket's reader and writer; the Connection is shared by Browser,
  // Handler, Page and EventStream.
  Connection(net::WsConnection ws) : reader_(std::move(ws.reader)), writer_(std::move(ws.writer)) {}

  // The id is registered before the frame is sent, so a reply read at once still finds its
  // channel. Replies arrive only while some task drives Handler::next.
  fw::awaitable<korvane::Result<json>> call(std::string method, json params, std::string session) {
    auto ex = co_await asio::this_coro::executor;
    // One slot is enough, because route delivers at most one reply per id and its try_send then
    // never has to wait.
    auto reply = std::make_shared<Channel>(ex, 1);
    std::uint64_t id = 0;
    {
      std::lock_guard lk(mu_);
      if (closed_) co_return korvane::fail("Connection closed");
      id = next_id_++;
      pending_[id] = reply;
    }
    json msg = json::object();
    msg["id"] = id;
    msg["method"] = std::move(method);
    // A null params value is sent as an empty object.
    msg["params"] = params.is_null() ? json::object() : std::move(params);
    if (!session.empty()) msg["sessionId"] = session;
    // With the replace handler, invalid UTF-8 in a string is replaced during serialisation instead
    // of throwing.
    auto text = msg.dump(-1, ' ', false, json::error_handler_t::replace);
    {
      // write_mu_ lets only one send on the writer run at a time, whichever coroutine calls.
      auto guard = co_await write_mu_.lock();
      auto sent = co_await writer_->send_text(std::move(text));
      if (!sent) {
        forget(id);
        co_return korvane::fail(sent.error());
      }
    }
    // with_timeout gives an empty result when the time runs out, in which case the pending entry
    // is removed.
    auto got = co_await fw::with_timeout(kCommandLimit, reply->async_receive(asio::as_tuple(asio::use_awaitable)));
    if (!got) {
      forget(id);
      co_return korvane::fail("Request timed out.");
    }
    auto& [ec, answer] = *got;
    // An error code here comes from the channel being closed by shutdown.
    if (ec) co_return korvane::fail("Connection closed");
    co_return read_reply(std::move(answer));
  }

  // The caller picks the channel's executor; Page and Browser pass a new strand. A closed
  // connection refuses new subscriptions.
  korvane::Result<std::unique_ptr<EventStream>> subscribe(std::string session, std::string method,
                                                          const fw::Executor& ex) {
    auto q = std::make_shared<EventStream::Queue>();
    q->session = std::move(session);
    q->method = method;
    q->ch = std::make_shared<Channel>(ex, kEventBacklog);
    {
      std::lock_guard lk(mu_);
      if (closed_) return korvane::fail("Connection closed");
      subs_.push_back(q);
    }
    // The stream keeps the Connection alive through its shared pointer.
    return std::unique_ptr<EventStream>(new EventStream(shared_from_this(), std::move(q), std::move(method)));
  }

  // Closing the channel makes a waiting EventStream::next return nullopt. The erase does nothing
  // if shutdown or forget_target already removed the queue.
  void unsubscribe(const std::shared_ptr<EventStream::Queue>& q) {
    {
      std::lock_guard lk(mu_);
      std::erase(subs_, q);
    }
    q->ch->close();
  }

  // Reads and routes one message.
  fw::awaitable<std::optional<korvane::Result<void>>> pump_one() {
    // Returns nullopt when the connection is closed or the peer sent a close, an error when the
    // read failed, and success after one message is routed; both ends call shutdown.
    if (is_closed()) co_return std::nullopt;
    auto m = co_await reader_->read();
    if (!m) {
      shutdown();
      co_return korvane::Result<void>(korvane::fail(m.error()));
    }
    if (!*m) {
      shutdown();
      co_return std::nullopt;
    }
    route((*m)->data);
    co_return korvane::Result<void>{};
  }

  // The tables are swapped out under the lock and their channels closed after it is released.
  // closed_ makes a second call return at once.
  void shutdown() {
    std::unordered_map<std::uint64_t, std::shared_ptr<Channel>> pending;
    std::vector<std::shared_ptr<EventStream::Queue>> subs;
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      closed_ = true;
      pending.swap(pending_);
      subs.swap(subs_);
      pages_.clear();
    }
    for (auto& [id, ch] : pending) ch->close();
    for (auto& q : subs) q->ch->close();
    // Close the socket in the background: nobody waits for the closing handshake.
    auto w = writer_;
    // The writer is passed as a parameter, so the coroutine frame owns a copy; a captured copy
    // would die with the lambda temporary.
    fw::spawn([](std::shared_ptr<fw::WsSink> w) -> fw::awaitable<void> { (void)co_await w->close(); }(w));
  }

  bool is_closed() {
    std::lock_guard lk(mu_);
    return closed_;
  }

  // Attached pages by target id (kept so that a page is attached once).
  std::shared_ptr<Page> cached_page(const std::string& target_id) {
    std::lock_guard lk(mu_);
    auto it = pages_.find(target_id);
    return it == pages_.end() ? nullptr : it->second;
  }
  void cache_page(std::shared_ptr<Page> p) {
    std::lock_guard lk(mu_);
    // After shutdown nothing is cached, so a closed connection holds no pages.
    if (!closed_) pages_[p->target_id()] = std::move(p);
  }

 private:
  void forget(std::uint64_t id) {
    std::lock_guard lk(mu_);
    pending_.erase(id);
  }

  void route(const std::string& text) {
    auto msg = read_message(text);
    if (msg.kind == Message::Kind::NotObject) {
      klog::debug(kTarget, "Ignoring a DevTools message that is not a JSON object ({} bytes)", text.size());
      return;
    }
    if (msg.kind == Message::Kind::Reply) {
      std::shared_ptr<Channel> ch;
      {
        std::lock_guard lk(mu_);
        auto it = pending_.find(msg.id);
        // The reply's channel is taken out of the table under the lock, so each reply is delivered
        // at most once.
        if (it == pending_.end()) return;  // its caller gave up (time-out)
        ch = std::move(it->second);
        pending_.erase(it);
      }
      ch->try_send(boost::system::error_code{}, std::move(msg.body));
      return;
    }
    // Messages that are neither replies nor events are ignored.
    if (msg.kind != Message::Kind::Event) return;
    std::string method = std::move(msg.method);
    std::string session = std::move(msg.session);
    json params = std::move(msg.body);

    // Browser-level detach and destroy events first end the page's streams and cache entry; they
    // are still delivered to their own subscribers afterwards.
    if (session.empty() && (method == "Target.detachedFromTarget" || method == "Target.targetDestroyed")) {
      forget_target(params);
    }

    // Targets are collected under the lock and fed after it, so no channel is touched while mu_ is
    // held.
    std::vector<std::shared_ptr<Channel>> targets;
    {
      std::lock_guard lk(mu_);
      for (const auto& q : subs_)
        if (q->method == method && q->session == session) targets.push_back(q->ch);
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
      // The last subscriber gets the moved params, the others get copies: three subscribers cost
      // two copies and one move.
      bool last = i + 1 == targets.size();
      // try_send fails when the channel is full or already closed; the event is then lost for that
      // subscriber only.
      if (!targets[i]->try_send(boost::system::error_code{}, last ? std::move(params) : json(params)))
        klog::warn(kTarget, "Dropped a {} event: its subscriber is not reading", method);
    }
  }

  // A page that went away ends its event streams and leaves the cache.
  void forget_target(const json& params) {
    // Missing or non-string fields become empty strings, and an empty string matches nothing
    // below.
    std::string session = params.contains("sessionId") && params["sessionId"].is_string() ? params["sessionId"].get<std::string>() : "";
    std::string target = params.contains("targetId") && params["targetId"].is_string() ? params["targetId"].get<std::string>() : "";
    std::vector<std::shared_ptr<EventStream::Queue>> ended;
    {
      std::lock_guard lk(mu_);
      for (auto it = pages_.begin(); it != pages_.end();) {
        if ((!target.empty() && it->first == target) || (!session.empty() && it->second->session_id() == session)) {
          // When only a targetId came, the session is taken from the cached page. For example, a
          // destroyed target T1 cached with session S1 ends every S1 subscription.
          if (session.empty()) session = it->second->session_id();
          it = pages_.erase(it);
        } else {
          ++it;
        }
      }
      // With no session known, only the cache is touched.
      if (session.empty()) return;
      for (auto it = subs_.begin(); it != subs_.end();) {
        if ((*it)->session == session) {
          ended.push_back(*it);
          it = subs_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& q : ended) q->ch->close();
  }

  std::shared_ptr<net::WsReader> reader_;
  std::shared_ptr<fw::WsSink> writer_;
  // A coroutine mutex, separate from mu_, because a std::mutex must not be held across the awaited
  // send.
  fw::Mutex<> write_mu_;
  // mu_ guards closed_, next_id_, pending_, subs_ and pages_, and is never held across a co_await.
  std::mutex mu_;
  bool closed_ = false;
  // Ids start at 1 and grow by one per call, so no two pending calls share one.
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::uint64_t, std::shared_ptr<Channel>> pending_;
  std::vector<std::shared_ptr<EventStream::Queue>> subs_;
  std::unordered_map<std::string, std::shared_ptr<Page>> pages_;
};

// ---------------------------------------------------------------------------------------
// Handles

EventStream::EventStream(std::shared_ptr<Connection> conn, std::shared_ptr<Queue> q, std::string method)
    : conn_(std::move(conn)), q_(std::move(q)), method_(std::move(method)) {}

EventStream::~EventStream() { close(); }

// Safe to repeat, since a second unsubscribe finds nothing to erase.
void EventStream::close() {
  if (conn_ && q_) conn_->unsubscribe(q_);
}

fw::awaitable<std::optional<json>> EventStream::next() {
  // The local copy keeps the queue alive for the whole wait. Closing it through unsubscribe,
  // shutdown or a page detach gives nullopt.
  auto q = q_;
  auto [ec, params] = co_await q->ch->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  co_return std::move(params);
}

Page::Page(std::shared_ptr<Connection> conn, std::string target_id, std::string session_id)
    : conn_(std::move(conn)), target_id_(std::move(target_id)), session_id_(std::move(session_id)) {}

fw::awaitable<korvane::Result<json>> Page::send(std::string method, json params) {
  // The copy keeps the Connection alive across the await.
  auto c = conn_;
  co_return co_await c->call(std::move(method), std::move(params), session_id_);
}

korvane::Result<std::unique_ptr<EventStream>> Page::subscribe(std::string method) {
  return conn_->subscribe(session_id_, std::move(method), fw::make_strand());
}

Handler::Handler(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
// Dropping the handler shuts the connection down for every Browser and Page on it, and their
// pending calls fail with "Connection closed".
Handler::~Handler() {
  if (conn_) conn_->shutdown();
}

fw::awaitable<std::optional<korvane::Result<void>>> Handler::next() {
  // A handler without a connection reports the end at once.
  if (!conn_) co_return std::nullopt;
  auto c = conn_;
  co_return co_await c->pump_one();
}

fw::awaitable<korvane::Result<Connected>> Browser::connect_websocket(std::string ws_url) {
  net::WsConnectOptions opts;
  opts.max_message = 0;
  auto ws = co_await net::ws_connect(ws_url, opts);
  if (!ws) co_return korvane::fail(ws.error());
  // One Connection backs both halves, so the browser's commands are answered only while the
  // handler is driven.
  auto conn = std::make_shared<Connection>(std::move(*ws));
  Connected c;
  c.browser = std::make_shared<Browser>(conn);
  c.handler = std::make_unique<Handler>(conn);
  co_return c;
}

fw::awaitable<korvane::Result<Connected>> Browser::connect(std::string http_endpoint) {
  std::string base = http_endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto doc = co_await http_get_text(base + "/json/version");
  if (!doc) co_return korvane::fail(doc.error());
  auto ws_url = read_version_document(*doc);
  if (!ws_url) co_return korvane::fail(ws_url.error());
  co_return co_await connect_websocket(std::move(*ws_url));
}

fw::awaitable<korvane::Result<json>> Browser::send(std::string method, json params) {
  auto c = conn_;
  co_return co_await c->call(std::move(method), std::move(params), "");
}

korvane::Result<std::unique_ptr<EventStream>> Browser::subscribe(std::string method) {
  return conn_->subscribe("", std::move(method), fw::make_strand());
}

// Each page target is attached once with flatten set, and its sessionId is then used on this same
// socket; cached pages are reused. One failed attach fails the whole list, but pages attached
// before it stay cached.
fw::awaitable<korvane::Result<std::vector<std::shared_ptr<Page>>>> Browser::pages() {
  auto c = conn_;
  auto targets = co_await c->call("Target.getTargets", json::object(), "");
  if (!targets) co_return korvane::fail(targets.error());
  std::vector<std::shared_ptr<Page>> out;
  for (const auto& target_id : page_target_ids(*targets)) {
    if (auto p = c->cached_page(target_id)) {
      out.push_back(std::move(p));
      continue;
    }
    json params = {{"targetId", target_id}, {"flatten", true}};
    auto attached = co_await c->call("Target.attachToTarget", std::move(params), "");
    if (!attached) co_return korvane::fail(attached.error());
    std::string session = attached_session_id(*attached);
    if (session.empty()) co_return korvane::fail("Target.attachToTarget gave no sessionId");
    auto page = std::make_shared<Page>(c, target_id, session);
    c->cache_page(page);
    out.push_back(std::move(page));
  }
  co_return out;
}

// ---------------------------------------------------------------------------------------
// HTTP: one GET to the loopback debugging endpoint

namespace {
struct HttpTarget {
  std::string host;
  std::string port;
  // The host and port exactly as written in the URL, sent as the Host header; host and port are
  // the split parts used to connect.
  std::string host_header;
  std::string path;
};

korvane::Result<HttpTarget> parse_http_url(const std::string& url) {
  constexpr std::string_view scheme = "http://";
  if (url.rfind(scheme, 0) != 0) return korvane::fail(fmt::format("Unsupported URL (only http://): {}", url));
  std::string rest = url.substr(scheme.size());
  auto slash = rest.find('/');
  HttpTarget t;
  t.host_header = rest.substr(0, slash);
  t.path = slash == std::string::npos ? "/" : rest.substr(slash);
  if (t.host_header.empty()) return korvane::fail("URL has no host");
  std::string hp = t.host_header;
  if (hp.front() == '[') {
    auto close = hp.find(']');
    if (close == std::string::npos) return korvane::fail("Invalid IPv6 host");
    t.host = hp.substr(1, close - 1);
    // A bracketed host takes its port only from ":" right after the "]"; otherwise it uses 80.
    t.port = close + 2 <= hp.size() && hp[close + 1] == ':' ? hp.substr(close + 2) : "80";
  } else {
    // With no colon, substr up to npos keeps the whole text as the host.
    auto colon = hp.rfind(':');
    t.host = hp.substr(0, colon);
    t.port = colon == std::string::npos ? "80" : hp.substr(colon + 1);
  }
  // A URL ending in "host:" also falls back to port 80.
  if (t.port.empty()) t.port = "80";
  return t;
}

// System errors carry their number, as in "Connection refused (os error 111)".
std::string os_error(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category())
    return fmt::format("{} (os error {})", ec.message(), ec.value());
  return ec.message();
}

fw::awaitable<korvane::Result<std::string>> http_get_once(HttpTarget t) {
  using asio::ip::tcp;
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rec, results] = co_await resolver.async_resolve(t.host, t.port, asio::as_tuple(asio::use_awaitable));
  if (rec) co_return korvane::fail(fmt::format("error sending request: {}", os_error(rec)));
  tcp::socket sock(ex);
  auto [cec, ep] = co_await asio::async_connect(sock, results, asio::as_tuple(asio::use_awaitable));
  if (cec) co_return korvane::fail(fmt::format("error sending request: {}", os_error(cec)));
  // Connection: close lets the server end the stream, so eof ends the read when no length is
  // given.
  std::string req = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nAccept: application/json\r\nConnection: close\r\n\r\n",
                                t.path, t.host_header);
  auto [wec, wn] = co_await asio::async_write(sock, asio::buffer(req), asio::as_tuple(asio::use_awaitable));
  if (wec) co_return korvane::fail(fmt::format("error sending request: {}", os_error(wec)));

  std::string data;
  std::optional<std::size_t> body_start;
  std::optional<std::size_t> content_length;
  char buf[8192];
  for (;;) {
    // Once the header and the announced length are in, reading stops without waiting for eof.
    if (body_start && content_length && data.size() >= *body_start + *content_length) break;
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    // Bytes are appended before the error is checked, so data that came with eof is kept.
    data.append(buf, n);
    if (!body_start) {
      auto end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        body_start = end + 4;
        std::string head = data.substr(0, end);
        // The header block is lowercased for a case-insensitive match. The leading "\r\n" keeps
        // the status line from matching, and 17 is the length of the searched text.
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto pos = head.find("\r\ncontent-length:");
        if (pos != std::string::npos) content_length = std::strtoull(head.c_str() + pos + 17, nullptr, 10);
      }
    }
    if (ec == asio::error::eof) break;
    if (ec) co_return korvane::fail(fmt::format("error reading response: {}", os_error(ec)));
  }
  if (!body_start) co_return korvane::fail("error reading response: incomplete HTTP response");
  // Status line: "HTTP/1.1 200 OK"
  auto sp = data.find(' ');
  // The status is read after the first space, so "HTTP/1.1 200 OK" gives 200; a reply without a
  // space gives 0 and fails below.
  int status = sp == std::string::npos ? 0 : std::atoi(data.c_str() + sp + 1);
  std::string body = data.substr(*body_start);
  // Bytes past the announced length are cut off.
  if (content_length && body.size() > *content_length) body.resize(*content_length);
  if (status != 200) co_return korvane::fail(fmt::format("HTTP status {} from {}", status, t.path));
  co_return body;
}
}  // namespace

fw::awaitable<korvane::Result<std::string>> http_get_text(std::string url) {
  auto t = parse_http_url(url);
  if (!t) co_return korvane::fail(t.error());
  auto r = co_await fw::with_timeout(kHttpLimit, http_get_once(std::move(*t)));
  // Any timeout, whichever step it hits, gives one fixed message.
  if (!r) co_return korvane::fail("error sending request: operation timed out");
  co_return std::move(*r);
}

// ---------------------------------------------------------------------------------------
// Set-up for a test browser

korvane::Result<std::string> websocket_to_http_url(const std::string& url) {
  std::string rest;
  if (url.rfind("ws://", 0) == 0) rest = url.substr(5);
  else if (url.rfind("wss://", 0) == 0) rest = url.substr(6);
  else return korvane::fail(fmt::format("Invalid WebSocket URL: {}", url));
  return "http://" + rest.substr(0, rest.find('/'));
}

namespace {
// Owns the handler and drives it until the socket ends or fails; this is what delivers every reply
// and event on the connection.
fw::awaitable<void> event_pump(std::unique_ptr<Handler> handler, std::string test_id) {
  klog::debug(kTarget, "Started handler task for test {}", test_id);
  for (;;) {
    auto item = co_await handler->next();
    // An abort (the close of the test) ends the pump without a word.
    auto cs = co_await asio::this_coro::cancellation_state;
    // The check follows each wake-up, so a cancelled pump returns before logging anything.
    if (cs.cancelled() != asio::cancellation_type::none) co_return;
    if (!item) break;
    if (!*item) {
      klog::warn(kTarget, "Browser handler error for test {}: {}", test_id, debug_text(item->error()));
      break;
    }
  }
  klog::info(kTarget, "Handler task stopped for test {}", test_id);
  // Resetting the handler shuts the connection down, so the stored Browser and Page can no longer
  // send.
  handler.reset();
}
}  // namespace

fw::awaitable<korvane::Result<void>> setup_cdp_connection(std::string test_id, std::string cdp_url,
                                                          std::shared_ptr<state::AppState> state) {
  klog::info(kTarget, "Setting up CDP connection for test {}: {}", test_id, cdp_url);
  auto endpoint = websocket_to_http_url(cdp_url);
  if (!endpoint) co_return korvane::fail(endpoint.error());
  klog::debug(kTarget, "Converted CDP URL to HTTP endpoint: {}", *endpoint);

  auto connected = co_await Browser::connect(*endpoint);
  if (!connected) co_return korvane::fail(fmt::format("Failed to connect to Chrome: {}", connected.error()));
  klog::info(kTarget, "Connected to Chrome for test {}", test_id);

  // The pump must run before pages(), because Target.getTargets and Target.attachToTarget get
  // their replies only through it.
  auto pump = fw::spawn(event_pump(std::move(connected->handler), test_id));

  klog::debug(kTarget, "Waiting for Chrome to initialize...");
  co_await fw::sleep(config::CHROME_INIT_WAIT);

  auto pages = co_await connected->browser->pages();
  if (!pages) co_return korvane::fail(fmt::format("Failed to get browser pages: {}", pages.error()));
  // A browser with no page targets fails the setup.
  if (pages->empty()) co_return korvane::fail("No pages available in browser");
  // Only the first page is kept; clearing the list drops the local handles to the others, which
  // stay in the connection's cache.
  auto page = std::move(pages->front());
  pages->clear();
  klog::info(kTarget, "Page ready for test {}", test_id);

  auto session = co_await state->get_test_session(test_id);
  if (!session) co_return korvane::fail("Test session not found");
  {
    auto s = co_await session->lock();
    s->browser = connected->browser;
    s->page = std::move(page);
    // The session now holds the browser, the page and the pump's task, which together keep the
    // connection running.
    s->handler_task = std::move(pump);
  }
  klog::info(kTarget, "CDP connection setup complete for test {}", test_id);
  co_return korvane::Result<void>{};
}

}  // namespace browser::cdp_client

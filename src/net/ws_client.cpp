// WebSocket client over Boost.Beast (ws and wss).
//
// Each connection owns a strand of its own; every socket operation runs there through
// co_spawn, so the reader and the writer may be used from different tasks (the DevTools
// bridge reads in one task and writes from another) without racing on the stream.
// Cancelling the caller (a task abort, a deadline) is forwarded into the operation by
// co_spawn; Beast then tears the stream down, which is what a caller that gave up wants.
#include "net/ws_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <limits>
#include <type_traits>
#include <variant>

#include "framework/log.hpp"

namespace net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr std::string_view kTarget = klog::kWsClientTarget;

// How long the closing handshake may wait for the peer's answer before the socket is
// torn down (Beast uses the handshake time-out for the close).
constexpr auto kCloseWait = std::chrono::seconds(5);

// Error texts in the form the rest of the agent reports: system errors carry their
// number like "Connection refused (os error 111)".
std::string error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() || ec.category() == asio::error::get_netdb_category() ||
      ec.category() == asio::error::get_addrinfo_category()) {
    if (ec.category() == boost::system::system_category())
      return fmt::format("IO error: {} (os error {})", ec.message(), ec.value());
    return fmt::format("IO error: {}", ec.message());
  }
  if (ec == asio::error::eof || ec == beast::http::error::end_of_stream) return std::string(kEndOfStream);
  if (ec.category() == asio::error::get_ssl_category()) return fmt::format("TLS error: {}", ec.message());
  return ec.message();
}

struct ParsedUrl {
  bool tls = false;
  std::string host;       // as written, without brackets for IPv6
  std::string port;       // explicit or the scheme's default
  std::string host_header;  // what the Host header carries
  std::string target;     // path and query, "/" when empty
};

korvane::Result<ParsedUrl> parse_ws_url(const std::string& url) {
  auto r = boost::urls::parse_uri(url);
  if (!r) return korvane::fail(fmt::format("URL error: {}", r.error().message()));
  ParsedUrl p;
  auto scheme = r->scheme();
  if (scheme == "ws") {
    p.tls = false;
  } else if (scheme == "wss") {
    p.tls = true;
  } else {
    return korvane::fail(fmt::format("URL error: URL scheme not supported: {}", std::string(scheme)));
  }
  if (!r->has_authority() || r->encoded_host().empty()) return korvane::fail("URL error: No host name in the URL");
  if (r->host_type() == boost::urls::host_type::ipv6) {
    p.host = std::string(r->host_address());
  } else {
    p.host = std::string(r->host());
  }
  p.port = r->has_port() ? std::string(r->port()) : (p.tls ? "443" : "80");
  // DevTools sockets accept only a Host that names an address (or localhost), so the
  // header carries the host exactly as the URL wrote it.
  p.host_header = std::string(r->encoded_host_and_port());
  std::string target = std::string(r->encoded_path());
  if (target.empty()) target = "/";
  if (r->has_query()) target += "?" + std::string(r->encoded_query());
  p.target = std::move(target);
  return p;
}

ssl::context& tls_context() {
  // One client context for the process: the trust store is loaded once (SSL_CERT_FILE
  // and SSL_CERT_DIR are honoured by OpenSSL's default paths).
  static ssl::context* ctx = [] {
    auto* c = new ssl::context(ssl::context::tls_client);
    c->set_default_verify_paths();
    c->set_verify_mode(ssl::verify_peer);
    SSL_CTX_set_min_proto_version(c->native_handle(), TLS1_2_VERSION);
    return c;
  }();
  return *ctx;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Notes every read of bytes from the peer, whatever they carry (data, control frames, the
// TLS records around them), without limiting anything: the idle watch asks it whether the
// peer spoke. (Beast's own idle timer would be re-armed at every read, which costs a timer
// cancel and a wake-up per frame.)
class HeardPolicy {
 public:
  std::shared_ptr<bool> heard;

 private:
  friend class beast::rate_policy_access;
  static constexpr std::size_t kAll = (std::numeric_limits<std::size_t>::max)();
  std::size_t available_read_bytes() const noexcept { return kAll; }
  std::size_t available_write_bytes() const noexcept { return kAll; }
  void transfer_read_bytes(std::size_t n) const noexcept {
    if (n > 0 && heard) *heard = true;
  }
  void transfer_write_bytes(std::size_t) const noexcept {}
  void on_timer() const noexcept {}
};

using TcpStream = beast::basic_stream<tcp, asio::any_io_executor, HeardPolicy>;
using PlainWs = websocket::stream<TcpStream>;
using TlsWs = websocket::stream<beast::ssl_stream<TcpStream>>;

template <class Ws>
void tune(Ws& ws, const WsConnectOptions& options) {
  ws.read_message_max(options.max_message);  // 0: no limit
  ws.auto_fragment(false);                   // a message leaves as one frame
  if (options.write_buffer_bytes > 0) ws.write_buffer_bytes(options.write_buffer_bytes);
  if (options.on_control) {
    ws.control_callback([report = options.on_control](websocket::frame_type kind, beast::string_view payload) {
      auto text = std::string_view(payload.data(), payload.size());
      switch (kind) {
        case websocket::frame_type::ping: report(WsControl::Ping, text); break;
        case websocket::frame_type::pong: report(WsControl::Pong, text); break;
        case websocket::frame_type::close: report(WsControl::Close, text); break;
      }
    });
  }
}

template <class Ws>
void after_open(Ws& ws) {
  websocket::stream_base::timeout t{};
  t.handshake_timeout = kCloseWait;
  t.idle_timeout = websocket::stream_base::none();  // the connection's idle watch instead
  t.keep_alive_pings = false;
  ws.set_option(t);
}

// Keep-alive probes after 30 s of silence, every 10 s, three unanswered ones end the
// connection: a dead peer is noticed within about a minute.
void enable_tcp_keep_alive(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  int fd = socket.native_handle();
  int idle = 30, interval = 10, count = 3;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// Runs a coroutine on the connection's strand and resumes the caller with its value.
// Cancellation of the caller is handed over on the strand itself, with the signal kept
// alive by the hand-over: co_spawn's own forwarding keeps only a pointer to a signal
// that may be gone by the time its dispatched emit runs.
template <class T, class F>
fw::awaitable<T> on_strand(fw::Executor strand, F make) {
  auto sig = std::make_shared<asio::cancellation_signal>();
  // Named, not a temporary of the co_await expression (g++ 12 destroys those twice).
  auto init = [sig, strand, make = std::move(make)](auto handler) mutable {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([sig, strand](asio::cancellation_type type) {
        asio::dispatch(strand, [sig, type] { sig->emit(type); });
      });
    }
    asio::co_spawn(strand, make(), asio::bind_cancellation_slot(sig->slot(), std::move(handler)));
  };
  auto op = asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, T)>(std::move(init),
                                                                                               asio::use_awaitable);
  co_return co_await std::move(op);
}

// The shared state of one connection: the stream and its strand.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(fw::Executor strand, ParsedUrl url, WsConnectOptions options)
      : strand_(std::move(strand)), url_(std::move(url)), options_(options) {}

  fw::awaitable<korvane::Result<void>> open() {
    auto self = shared_from_this();
    // g++ 12 destroys a temporary awaitable of a co_await expression twice: name it.
    auto op = on_strand<korvane::Result<void>>(strand_, [self] { return self->open_here(); });
    co_return co_await std::move(op);
  }

  fw::awaitable<korvane::Result<std::optional<WsMessage>>> read() {
    auto self = shared_from_this();
    if (on_own_strand()) co_return co_await read_here();
    auto op = on_strand<korvane::Result<std::optional<WsMessage>>>(strand_, [self] { return self->read_here(); });
    co_return co_await std::move(op);
  }

  fw::awaitable<korvane::Result<void>> write(std::string data, bool binary) {
    auto self = shared_from_this();
    auto guard = co_await write_mu_.lock();
    if (on_own_strand()) co_return co_await timed_write_here(std::move(data), binary);
    auto op = on_strand<korvane::Result<void>>(strand_, [self, d = std::move(data), binary]() mutable {
      return self->timed_write_here(std::move(d), binary);
    });
    co_return co_await std::move(op);
  }

  fw::awaitable<korvane::Result<void>> close(std::optional<std::uint16_t> code) {
    auto self = shared_from_this();
    auto guard = co_await write_mu_.lock();
    auto op = on_strand<korvane::Result<void>>(strand_, [self, code] { return self->close_here(code); });
    co_return co_await std::move(op);
  }

 private:
  // Whether the caller runs on this connection's strand: its operations then run in place
  // (a cancellation of the caller reaches them directly, as it does through on_strand).
  bool on_own_strand() const {
    return fw::running_in(strand_);
  }

  // The open runs against one deadline: the lookup waits for it, the TCP connect and the
  // TLS handshake run under the socket's expiry, the upgrade under the WebSocket's
  // handshake time-out set to what is left. Any of them failing once the deadline has come
  // is the time-out, whatever error the interrupted step reports.
  fw::awaitable<korvane::Result<void>> open_here() {
    auto ex = co_await asio::this_coro::executor;
    deadline_ = std::chrono::steady_clock::now() + options_.open_limit;
    auto resolved = co_await resolve_here(ex);
    if (!resolved) co_return korvane::fail(resolved.error());
    const auto& results = *resolved;

    if (url_.tls) {
      auto ws = std::make_unique<TlsWs>(ex, tls_context());
      tune(*ws, options_);
      beast::get_lowest_layer(*ws).expires_at(deadline_);
      auto [cec, ep] = co_await beast::get_lowest_layer(*ws).async_connect(results, asio::as_tuple(asio::use_awaitable));
      if (cec) co_return open_failure(cec);
      beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
      if (options_.tcp_keep_alive) enable_tcp_keep_alive(beast::get_lowest_layer(*ws).socket());
      SSL* native = ws->next_layer().native_handle();
      if (!is_ip_literal(url_.host)) {
        if (!SSL_set_tlsext_host_name(native, url_.host.c_str()))
          co_return korvane::fail("TLS error: cannot set the server name");
      }
      ws->next_layer().set_verify_callback(ssl::host_name_verification(url_.host));
      auto [hec] = co_await ws->next_layer().async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
      if (hec) co_return open_failure(hec);
      auto r = co_await ws_handshake(*ws);
      if (!r) co_return r;
      after_open(*ws);
      beast::get_lowest_layer(*ws).rate_policy().heard = heard_;
      ws_ = std::move(ws);
    } else {
      auto ws = std::make_unique<PlainWs>(ex);
      tune(*ws, options_);
      beast::get_lowest_layer(*ws).expires_at(deadline_);
      auto [cec, ep] = co_await beast::get_lowest_layer(*ws).async_connect(results, asio::as_tuple(asio::use_awaitable));
      if (cec) co_return open_failure(cec);
      beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
      if (options_.tcp_keep_alive) enable_tcp_keep_alive(beast::get_lowest_layer(*ws).socket());
      auto r = co_await ws_handshake(*ws);
      if (!r) co_return r;
      after_open(*ws);
      beast::get_lowest_layer(*ws).rate_policy().heard = heard_;
      ws_ = std::move(ws);
    }
    start_idle_watch();
    klog::debug(kTarget, "WebSocket open to {}:{}", url_.host, url_.port);
    co_return korvane::Result<void>{};
  }

  // The name lookup has no socket to expire, and the system's lookup cannot be stopped
  // once it runs (it ends on a thread of its own), so the open waits for it only until the
  // deadline; a lookup that ends later finds nobody waiting and is dropped.
  fw::awaitable<korvane::Result<tcp::resolver::results_type>> resolve_here(fw::Executor ex) {
    struct Lookup {
      explicit Lookup(fw::Executor ex) : resolver(ex), wake(ex) {}
      tcp::resolver resolver;
      asio::steady_timer wake;
      bool finished = false;
      boost::system::error_code ec;
      tcp::resolver::results_type results;
    };
    auto lookup = std::make_shared<Lookup>(ex);
    lookup->wake.expires_at(deadline_);
    // The handler runs on the resolver's executor, this connection's strand.
    lookup->resolver.async_resolve(url_.host, url_.port,
                                   [lookup](const boost::system::error_code& ec, tcp::resolver::results_type results) {
                                     lookup->ec = ec;
                                     lookup->results = std::move(results);
                                     lookup->finished = true;
                                     lookup->wake.cancel();
                                   });
    auto [wec] = co_await lookup->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!lookup->finished) {
      if (wec) co_return korvane::fail(error_text(wec));  // the caller gave up
      co_return korvane::fail(error_text(beast::error::timeout));
    }
    if (lookup->ec) co_return korvane::fail(error_text(lookup->ec));
    co_return std::move(lookup->results);
  }

  korvane::Result<void> open_failure(const boost::system::error_code& ec) const {
    if (std::chrono::steady_clock::now() >= deadline_) return korvane::fail(error_text(beast::error::timeout));
    return korvane::fail(error_text(ec));
  }

  template <class Ws>
  fw::awaitable<korvane::Result<void>> ws_handshake(Ws& ws) {
    // The lowest layer's own expiry goes off: the WebSocket time-outs apply instead, the
    // handshake's with what is left of the open's limit.
    beast::get_lowest_layer(ws).expires_never();
    auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline_ -
                                                                                std::chrono::steady_clock::now());
    if (left <= std::chrono::steady_clock::duration::zero()) co_return korvane::fail(error_text(beast::error::timeout));
    websocket::stream_base::timeout t{};
    t.handshake_timeout = left;
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws.set_option(t);
    websocket::response_type res;
    auto [ec] = co_await ws.async_handshake(res, url_.host_header, url_.target, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec == websocket::error::upgrade_declined && res.result_int() != 0)
        co_return korvane::fail(fmt::format("HTTP error: {} {}", res.result_int(), std::string(res.reason())));
      co_return open_failure(ec);
    }
    co_return korvane::Result<void>{};
  }

  fw::awaitable<korvane::Result<std::optional<WsMessage>>> read_here() {
    if (std::holds_alternative<std::monostate>(ws_)) co_return korvane::fail("WebSocket not open");
    std::string data;
    auto buf = asio::dynamic_buffer(data);
    boost::system::error_code ec;
    bool binary = false;
    if (auto* p = std::get_if<std::unique_ptr<PlainWs>>(&ws_)) {
      auto [e, n] = co_await (*p)->async_read(buf, asio::as_tuple(asio::use_awaitable));
      ec = e;
      binary = (*p)->got_binary();
    } else {
      auto& t = std::get<std::unique_ptr<TlsWs>>(ws_);
      auto [e, n] = co_await t->async_read(buf, asio::as_tuple(asio::use_awaitable));
      ec = e;
      binary = t->got_binary();
    }
    if (ec == websocket::error::closed) co_return std::optional<WsMessage>{};
    if (ec && close_started_ && !idle_expired_) {
      // Our close frame is out: the closing handshake has taken the reading over (it reads
      // the peer's answer) and ends this read once it is done. That is the end of the
      // connection as we asked for it, not a failure of the read; the handshake's own
      // outcome tells which it was. (A read its caller cancelled keeps its error.)
      auto caller = co_await asio::this_coro::cancellation_state;
      if (caller.cancelled() == asio::cancellation_type::none) {
        if (auto ended = co_await close_outcome()) {
          if (!*ended) co_return std::optional<WsMessage>{};
          if (ec == asio::error::operation_aborted) ec = *ended;
        }
      }
    }
    if (ec && idle_expired_) co_return korvane::fail(error_text(beast::error::timeout));
    if (ec) co_return korvane::fail(error_text(ec));
    co_return std::optional<WsMessage>(WsMessage{binary, std::move(data)});
  }

  // Waits for our closing handshake to end and gives how it ended (no error: the peer
  // answered our close frame); none when the caller gave up waiting (it was cancelled).
  fw::awaitable<std::optional<boost::system::error_code>> close_outcome() {
    while (!close_finished_) {
      // (Started only while the caller is not cancelled: a cancelled coroutine throws at
      // the start of an operation, and the caller wants an error text, not a throw.)
      auto [ignored] = co_await close_done_.async_wait(asio::as_tuple(asio::use_awaitable));
      auto caller = co_await asio::this_coro::cancellation_state;
      if (caller.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
    }
    co_return close_ec_;
  }

  // A peer that stops reading must not hold the writer for ever: past the limit the
  // socket is closed, which ends the write and the connection. One timer of the
  // connection's watches every write: it is armed when a write starts and it is idle, and
  // never cancelled, so that a frame costs no timer of its own (this runs once per frame).
  fw::awaitable<korvane::Result<void>> timed_write_here(std::string data, bool binary) {
    if (options_.write_timeout.count() <= 0) co_return co_await write_here(std::move(data), binary);
    write_started_ = std::chrono::steady_clock::now();
    writing_ = true;
    write_expired_ = false;
    if (!watchdog_armed_) arm_watchdog(write_started_ + options_.write_timeout);
    auto done = co_await write_here(std::move(data), binary);
    writing_ = false;
    if (write_expired_) co_return korvane::fail("Write timed out: the peer stopped reading");
    co_return done;
  }

  // Runs on the strand, as the writes do. At expiry: no write under way, nothing to do
  // (the next write arms it again); a write under way for the whole limit, the socket is
  // torn down; a later write under way, the timer waits for that write's own limit.
  void arm_watchdog(std::chrono::steady_clock::time_point at) {
    watchdog_armed_ = true;
    watchdog_.expires_at(at);
    // Weak: a watching timer must not keep a connection nobody holds alive until it fires.
    watchdog_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (!self) return;
      self->watchdog_armed_ = false;
      if (ec || !self->writing_) return;
      auto due = self->write_started_ + self->options_.write_timeout;
      if (due > std::chrono::steady_clock::now()) {
        self->arm_watchdog(due);
        return;
      }
      self->write_expired_ = true;
      self->tear_down();
    });
  }

  // The idle watch: every half of the idle limit it looks whether the peer sent anything
  // since the last look. The first silent look sends a ping (a live peer answers it by the
  // protocol), the second one tears the connection down, which fails the waiting read.
  // So a silent peer is given up after the limit and at most half of it more.
  void start_idle_watch() {
    if (options_.idle_limit.count() <= 0) return;
    *heard_ = false;
    idle_watch_ = std::make_unique<asio::steady_timer>(strand_);
    arm_idle_watch();
  }

  void arm_idle_watch() {
    idle_watch_->expires_after(options_.idle_limit / 2);
    idle_watch_->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->look_for_peer();
    });
  }

  bool is_open() const {
    return std::visit(
        [](const auto& ws) {
          if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>)
            return false;
          else
            return ws->is_open();
        },
        ws_);
  }

  void look_for_peer() {
    if (!is_open()) return;  // closed or failed: nothing left to watch
    if (std::exchange(*heard_, false)) {
      silent_looks_ = 0;
    } else if (++silent_looks_ >= 2) {
      idle_expired_ = true;
      tear_down();
      return;
    } else if (!pinging_) {
      pinging_ = true;
      auto done = [self = shared_from_this()](const boost::system::error_code&) { self->pinging_ = false; };
      if (auto* p = std::get_if<std::unique_ptr<PlainWs>>(&ws_))
        (*p)->async_ping({}, std::move(done));
      else if (auto* t = std::get_if<std::unique_ptr<TlsWs>>(&ws_))
        (*t)->async_ping({}, std::move(done));
    }
    arm_idle_watch();
  }

  void tear_down() {
    if (auto* p = std::get_if<std::unique_ptr<PlainWs>>(&ws_)) beast::get_lowest_layer(**p).close();
    if (auto* t = std::get_if<std::unique_ptr<TlsWs>>(&ws_)) beast::get_lowest_layer(**t).close();
  }

  fw::awaitable<korvane::Result<void>> write_here(std::string data, bool binary) {
    if (std::holds_alternative<std::monostate>(ws_)) co_return korvane::fail("WebSocket not open");
    boost::system::error_code ec;
    if (auto* p = std::get_if<std::unique_ptr<PlainWs>>(&ws_)) {
      (*p)->binary(binary);
      auto [e, n] = co_await (*p)->async_write(asio::buffer(data), asio::as_tuple(asio::use_awaitable));
      ec = e;
    } else {
      auto& t = std::get<std::unique_ptr<TlsWs>>(ws_);
      t->binary(binary);
      auto [e, n] = co_await t->async_write(asio::buffer(data), asio::as_tuple(asio::use_awaitable));
      ec = e;
    }
    if (ec == websocket::error::closed) co_return korvane::fail("Trying to work with closed connection");
    if (ec) co_return korvane::fail(error_text(ec));
    co_return korvane::Result<void>{};
  }

  // Starts the closing handshake and returns once it is under way: the close frame is
  // handed to the socket here, before this returns (so before anything the caller does
  // next, and before any later write), and waiting for the peer's answer is left to the
  // handshake's own completion, which comes with the answer, or when the socket is torn
  // down after the close wait.
  fw::awaitable<korvane::Result<void>> close_here(std::optional<std::uint16_t> code) {
    if (std::holds_alternative<std::monostate>(ws_)) co_return korvane::fail("WebSocket not open");
    websocket::close_reason reason;  // no status code unless one is given
    if (code) reason = websocket::close_reason(static_cast<websocket::close_code>(*code));
    if (!is_open()) co_return korvane::fail("Trying to work with closed connection");
    close_started_ = true;
    auto done = asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& ec) {
      // The peer answering our close by closing the socket is a finished close.
      bool answered = !ec || ec == asio::error::eof || ec == websocket::error::closed;
      if (!answered)
        klog::debug(kTarget, "WebSocket close to {}:{} ended: {}", self->url_.host, self->url_.port, error_text(ec));
      self->close_ec_ = answered ? boost::system::error_code{} : ec;
      self->close_finished_ = true;
      self->close_done_.cancel();  // wakes a read waiting for the handshake's end
    });
    if (auto* p = std::get_if<std::unique_ptr<PlainWs>>(&ws_))
      (*p)->async_close(reason, std::move(done));
    else if (auto* t = std::get_if<std::unique_ptr<TlsWs>>(&ws_))
      (*t)->async_close(reason, std::move(done));
    co_return korvane::Result<void>{};
  }

  fw::Executor strand_;
  ParsedUrl url_;
  WsConnectOptions options_;
  std::chrono::steady_clock::time_point deadline_;  // of the open
  std::variant<std::monostate, std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws_;
  fw::Mutex<> write_mu_;
  std::shared_ptr<bool> heard_ = std::make_shared<bool>(false);
  std::unique_ptr<asio::steady_timer> idle_watch_;
  int silent_looks_ = 0;
  bool pinging_ = false;
  bool idle_expired_ = false;
  // The write watchdog (timed_write_here); touched only on the strand.
  asio::steady_timer watchdog_{strand_};
  bool watchdog_armed_ = false;
  bool writing_ = false;
  bool write_expired_ = false;
  std::chrono::steady_clock::time_point write_started_;
  // Our closing handshake (close_here); touched only on the strand.
  bool close_started_ = false;
  bool close_finished_ = false;
  boost::system::error_code close_ec_;
  asio::steady_timer close_done_{strand_, asio::steady_timer::time_point::max()};
};

class Reader final : public WsReader {
 public:
  explicit Reader(std::shared_ptr<Conn> c) : c_(std::move(c)) {}
  fw::awaitable<korvane::Result<std::optional<WsMessage>>> read() override { return c_->read(); }

 private:
  std::shared_ptr<Conn> c_;
};

class Writer final : public fw::WsSink {
 public:
  explicit Writer(std::shared_ptr<Conn> c) : c_(std::move(c)) {}
  fw::awaitable<korvane::Result<void>> send_text(std::string text) override { return c_->write(std::move(text), false); }
  fw::awaitable<korvane::Result<void>> send_binary(std::string bytes) override {
    return c_->write(std::move(bytes), true);
  }
  fw::awaitable<korvane::Result<void>> close(std::optional<std::uint16_t> code) override { return c_->close(code); }

 private:
  std::shared_ptr<Conn> c_;
};

}  // namespace

fw::awaitable<korvane::Result<WsConnection>> ws_connect(std::string url, WsConnectOptions options) {
  auto parsed = parse_ws_url(url);
  if (!parsed) co_return std::unexpected(parsed.error());
  auto conn = std::make_shared<Conn>(options.strand ? *options.strand : fw::make_strand(), std::move(*parsed), options);
  auto opened = co_await conn->open();
  if (!opened) {
    klog::debug(kTarget, "WebSocket connect failed: {}", opened.error());
    co_return std::unexpected(opened.error());
  }
  WsConnection c;
  c.reader = std::make_shared<Reader>(conn);
  c.writer = std::make_shared<Writer>(conn);
  co_return c;
}

}  // namespace net

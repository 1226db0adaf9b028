// HTTP(S) GET with a streamed body over Boost.Beast and OpenSSL.
#include "net/http_client.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url.hpp>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <fmt/core.h>

#include <vector>

namespace net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Fetches one URL by GET and streams its body. parse_target splits each URL into host, port and
// request target. exchange then connects over plain TCP or TLS, sends the request and reads only
// the head into a Response. HttpClient::get repeats that once per redirect hop, and every hop and
// the later body reads share one deadline. The caller drains the body through read_chunk, which
// reads it in pieces of kChunkSize bytes.
constexpr std::size_t kChunkSize = 256 * 1024;

// The parts of one request, as parse_target derives them from a URL.
struct Target {
  bool tls = false;
  std::string host;         // name or address, without brackets
  std::string port;
  std::string path;         // origin-form request target
  std::string host_header;  // as the Host header carries it
  bool host_is_ip = false;
};

korvane::Result<Target> parse_target(const boost::urls::url_view& u) {
  Target t;
  auto scheme = u.scheme_id();
  if (scheme == boost::urls::scheme::https)
    t.tls = true;
  else if (scheme != boost::urls::scheme::http)
    return korvane::fail(fmt::format("URL scheme is not allowed: {}", std::string_view(u.scheme())));
  if (!u.has_authority() || u.encoded_host().empty()) return korvane::fail("URL has no host");
  t.host = u.host_address();
  error_code ec;
  // A host that parses as an address is an IP literal. exchange then checks the certificate
  // against that IP instead of sending SNI and checking a host name.
  asio::ip::make_address(t.host, ec);
  t.host_is_ip = !ec;
  t.port = u.has_port() ? std::string(u.port()) : (t.tls ? "443" : "80");
  t.path = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) t.path += "?" + std::string(u.encoded_query());
  t.host_header = std::string(u.encoded_host_and_port());
  return t;
}

std::string io_error_text(const error_code& ec) {
  // The stream's expiry reports beast's timeout error and an aborted operation is shown the same
  // way, so both read as a time-out.
  if (ec == beast::error::timeout || ec == asio::error::operation_aborted) return "operation timed out";
  return ec.message();
}

std::string canonical_status(unsigned code, std::string_view server_reason) {
  // Prefers the standard phrase and falls back to the server's phrase only for codes Beast does
  // not know. Example: 599 with "Custom" gives "599 Custom"; 599 with an empty phrase gives "599
  // <unknown status code>".
  auto reason = http::obsolete_reason(static_cast<http::status>(code));
  if (reason == "<unknown-status>") reason = server_reason.empty() ? "<unknown status code>" : server_reason;
  return fmt::format("{} {}", code, std::string_view(reason.data(), reason.size()));
}

// The response and the connection it arrived on. Stream is tcp_stream or ssl_stream.
template <class Stream>
class Response final : public HttpResponse {
 public:
  explicit Response(std::unique_ptr<Stream> stream) : stream_(std::move(stream)), chunk_(kChunkSize) {
    parser_.body_limit(boost::none);  // archives are far larger than Beast's 8 MB default
  }

  unsigned status() const override { return parser_.get().result_int(); }
  std::string status_text() const override {
    auto reason = parser_.get().reason();
    return canonical_status(status(), std::string_view(reason.data(), reason.size()));
  }
  std::optional<std::uint64_t> content_length() const override {
    auto n = parser_.content_length();
    if (!n) return std::nullopt;
    return *n;
  }

  // Each call points the buffer_body at chunk_ again, and async_read fills at most kChunkSize
  // bytes. need_buffer only means the chunk is full. A pass that yields no bytes and no error
  // loops again, and an empty view means the body is done.
  fw::awaitable<korvane::Result<std::string_view>> read_chunk() override {
    for (;;) {
      // An error held back by the previous call is reported now, after the bytes that came with it
      // were handed out.
      if (pending_error_) {
        auto text = std::move(*pending_error_);
        pending_error_.reset();
        co_return korvane::fail(std::move(text));
      }
      if (parser_.is_done()) co_return std::string_view{};
      auto& body = parser_.get().body();
      body.data = chunk_.data();
      body.size = chunk_.size();
      error_code ec;
      co_await http::async_read(*stream_, buffer_, parser_, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == http::error::need_buffer) ec = {};
      // body.size counts the room still unused, so the bytes filled are capacity minus remainder.
      // Example: with 1000 bytes of room left, 262144 − 1000 = 261144 bytes arrived.
      std::size_t n = chunk_.size() - body.size;
      received_ += n;
      if (ec == ssl::error::stream_truncated && !parser_.content_length() && !parser_.chunked()) {
        // A body that ends with the connection: a peer that closes without TLS
        // close_notify still ends it (the archive's own structure catches a cut).
        error_code eof_ec;
        parser_.put_eof(eof_ec);
        ec = eof_ec;
      }
      if (ec) {
        // Bytes that arrived before the failure are handed out first.
        if (n == 0) co_return korvane::fail(body_error(ec));
        pending_error_ = body_error(ec);
      }
      if (n > 0) co_return std::string_view(chunk_.data(), n);
    }
  }

  // Reads the response head.
  fw::awaitable<error_code> read_head() {
    error_code ec;
    co_await http::async_read_header(*stream_, buffer_, parser_, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  std::string location() const {
    auto it = parser_.get().find(http::field::location);
    if (it == parser_.get().end()) return {};
    return std::string(it->value());
  }

 private:
  // A connection that ended early is reported as a cut body, with the counts when a length was
  // declared, e.g. "(1000 of 5000 bytes)". Any other error keeps its own text.
  std::string body_error(const error_code& ec) const {
    bool cut = ec == http::error::partial_message || ec == ssl::error::stream_truncated || ec == asio::error::eof;
    if (cut) {
      if (auto total = parser_.content_length())
        return fmt::format("connection closed before the body was complete ({} of {} bytes)", received_, *total);
      return "connection closed before the body was complete";
    }
    return "error reading response body: " + io_error_text(ec);
  }

  std::unique_ptr<Stream> stream_;
  beast::flat_buffer buffer_;
  http::response_parser<http::buffer_body> parser_;
  std::vector<char> chunk_;
  std::uint64_t received_ = 0;
  std::optional<std::string> pending_error_;
};

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The absolute deadline is set on the TCP layer and stays in force for every later operation on
// it, including the body reads. No deadline means no expiry.
void set_deadline(beast::tcp_stream& s, std::optional<fw::Clock::time_point> deadline) {
  if (deadline)
    s.expires_at(*deadline);
  else
    s.expires_never();
}

// Connects, handshakes, sends the request and reads the head. Errors are the cause only.
template <class Stream>
fw::awaitable<korvane::Result<std::unique_ptr<Response<Stream>>>> exchange(
    std::unique_ptr<Stream> stream, const Target& t, const std::string& user_agent,
    std::optional<fw::Clock::time_point> deadline) {
  auto ex = co_await asio::this_coro::executor;
  auto& lowest = beast::get_lowest_layer(*stream);

  // Resolving has no socket to expire, so it races the deadline instead.
  tcp::resolver resolver(ex);
  error_code ec;
  tcp::resolver::results_type endpoints;
  if (deadline) {
    // No time left fails at once, without starting the lookup.
    auto left = *deadline - fw::Clock::now();
    if (left <= fw::Duration::zero()) co_return korvane::fail("operation timed out");
    // g++ 12 mishandles temporaries inside co_await: bind the awaitable first.
    auto resolving = resolver.async_resolve(t.host, t.port, asio::redirect_error(asio::use_awaitable, ec));
    auto raced = fw::with_timeout(left, std::move(resolving));
    auto r = co_await std::move(raced);
    // An empty result from with_timeout means the deadline came first.
    if (!r) co_return korvane::fail("operation timed out");
    endpoints = std::move(*r);
  } else {
    endpoints = co_await resolver.async_resolve(t.host, t.port, asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) co_return korvane::fail(fmt::format("failed to resolve {}: {}", t.host, ec.message()));

  set_deadline(lowest, deadline);
  co_await lowest.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return korvane::fail("error trying to connect: " + io_error_text(ec));

  // The TLS settings must be in place before the handshake. An IP host is matched against the
  // certificate's IP entries; a name gets SNI and a host-name check.
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    SSL* handle = stream->native_handle();
    if (t.host_is_ip) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), t.host.c_str());
    } else {
      SSL_set_tlsext_host_name(handle, t.host.c_str());
      SSL_set1_host(handle, t.host.c_str());
    }
    co_await stream->async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // The verify result tells a rejected certificate apart from other handshake failures, and
      // the error text names the reason.
      long verify = SSL_get_verify_result(handle);
      if (verify != X509_V_OK)
        co_return korvane::fail(fmt::format("TLS handshake failed: certificate verify failed ({})",
                                            X509_verify_cert_error_string(verify)));
      co_return korvane::fail("TLS handshake failed: " + io_error_text(ec));
    }
  }

  // 11 selects HTTP/1.1; a GET carries no body.
  http::request<http::empty_body> req{http::verb::get, t.path, 11};
  req.set(http::field::host, t.host_header);
  req.set(http::field::user_agent, user_agent);
  req.set(http::field::accept, "*/*");
  co_await http::async_write(*stream, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return korvane::fail("error writing the request: " + io_error_text(ec));

  // The Response takes the stream, and its parser and buffer read the head. The body continues
  // from the same state later.
  auto response = std::make_unique<Response<Stream>>(std::move(stream));
  ec = co_await response->read_head();
  if (ec) co_return korvane::fail("error reading the response head: " + io_error_text(ec));
  co_return response;
}

// Only these codes are followed; any other status, 300 and 304 included, goes back to the caller
// as it is.
bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Shared by every copy of HttpClient; the TLS context is reused for all connections.
struct HttpClient::Impl {
  HttpClientOptions options;
  std::shared_ptr<ssl::context> tls;
};

korvane::Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  try {
    // verify_peer makes the handshake fail on a chain the trust store cannot verify.
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    error_code ec;
    ctx->set_default_verify_paths(ec);
    if (ec) return korvane::fail("failed to load the system trust store: " + ec.message());
    ctx->set_verify_mode(ssl::verify_peer, ec);
    if (ec) return korvane::fail("failed to enable certificate verification: " + ec.message());
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    impl->tls = std::move(ctx);
    return HttpClient(std::move(impl));
  } catch (const std::exception& e) {
    return korvane::fail(std::string("failed to set up TLS: ") + e.what());
  }
}

fw::awaitable<korvane::Result<std::unique_ptr<HttpResponse>>> HttpClient::get(std::string url) const {
  // The coroutine holds its own reference to the shared state, so the state lives across its
  // suspensions.
  auto impl = impl_;
  auto ex = co_await asio::this_coro::executor;
  std::optional<fw::Clock::time_point> deadline;
  // One deadline for the whole call, every hop included. A timeout of zero or less sets none.
  if (impl->options.timeout.count() > 0) deadline = fw::Clock::now() + impl->options.timeout;

  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) co_return korvane::fail(fmt::format("invalid URL {}: {}", url, parsed.error().message()));
  boost::urls::url current = *parsed;
  // Once the chain starts on https, any hop to plain http is refused.
  bool started_tls = current.scheme_id() == boost::urls::scheme::https;

  // hop 0 is the first request. With max_redirects 10, a redirect at hop 10 fails, so at most 10
  // redirects are followed.
  for (int hop = 0;; ++hop) {
    const std::string shown = std::string(current.buffer());
    auto target = parse_target(current);
    if (!target) co_return korvane::fail(fmt::format("error sending request for url ({}): {}", shown, target.error()));
    if (started_tls && !target->tls)
      co_return korvane::fail(fmt::format("error sending request for url ({}): redirect from https to http refused", shown));

    std::unique_ptr<HttpResponse> response;
    std::string location;
    if (target->tls) {
      auto stream = std::make_unique<TlsStream>(ex, *impl->tls);
      auto exchanging = exchange(std::move(stream), *target, impl->options.user_agent, deadline);
      auto r = co_await std::move(exchanging);
      if (!r) co_return korvane::fail(fmt::format("error sending request for url ({}): {}", shown, r.error()));
      location = (*r)->location();
      response = std::move(*r);
    } else {
      auto stream = std::make_unique<beast::tcp_stream>(ex);
      auto exchanging = exchange(std::move(stream), *target, impl->options.user_agent, deadline);
      auto r = co_await std::move(exchanging);
      if (!r) co_return korvane::fail(fmt::format("error sending request for url ({}): {}", shown, r.error()));
      location = (*r)->location();
      response = std::move(*r);
    }

    // A redirect without a Location is returned as it is. On a followed redirect, the old response
    // and its connection are released when the next hop replaces it.
    if (!is_redirect(response->status()) || location.empty()) co_return response;
    if (hop >= impl->options.max_redirects)
      co_return korvane::fail(fmt::format("error following redirect for url ({}): too many redirects", shown));
    auto ref = boost::urls::parse_uri_reference(location);
    if (!ref) co_return korvane::fail(fmt::format("error following redirect for url ({}): invalid Location", shown));
    boost::urls::url next;
    auto resolved = boost::urls::resolve(current, *ref, next);
    if (!resolved) co_return korvane::fail(fmt::format("error following redirect for url ({}): invalid Location", shown));
    current = std::move(next);
  }
}

}  // namespace net

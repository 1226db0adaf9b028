/*
 * Performs one HTTP/1.1 request with Boost.Beast coroutines and follows redirects. fetch checks
 * the method and header text and upper-cases the method. For each URL it runs the optional admit
 * check, and fetch_once parses the URL, resolves it, connects and, for https, performs a verified
 * TLS handshake. exchange then writes a single request with Connection: close and reads one
 * response capped at max_body. A redirect with a Location is resolved against the current URL,
 * credentials are dropped when the origin changes, and 303, or 301/302 after POST, switch to GET
 * without a body.
 */
#include "framework/http_fetch.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/version.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

namespace fw::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using asio::use_awaitable;

// host is the bare name used for resolving, SNI and certificate checks, and host_header is the
// encoded form plus a port only when it is not the default.
struct Target {
  bool tls = false;
  std::string host;
  std::string port;
  std::string host_header;
  std::string path;  // path and query
};

korvane::Result<Target> parse_target(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return korvane::fail("invalid URL: " + url);
  Target t;
  std::string scheme = parsed->scheme();
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme == "https")
    t.tls = true;
  else if (scheme != "http")
    return korvane::fail("unsupported URL scheme: " + scheme);
  t.host = parsed->host();
  if (t.host.empty()) return korvane::fail("URL without a host: " + url);
  // An IPv6 literal such as "[::1]" becomes "::1", the form the resolver and TLS checks take.
  if (t.host.front() == '[' && t.host.back() == ']') t.host = t.host.substr(1, t.host.size() - 2);
  t.port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port()) : (t.tls ? "443" : "80");
  bool default_port = t.port == (t.tls ? "443" : "80");
  t.host_header = std::string(parsed->encoded_host()) + (default_port ? "" : ":" + t.port);
  t.path = std::string(parsed->encoded_path());
  if (t.path.empty()) t.path = "/";
  if (parsed->has_query()) t.path += "?" + std::string(parsed->encoded_query());
  return t;
}

std::string error_text(const beast::error_code& ec) {
  return ec.message() + " (" + ec.category().name() + " " + std::to_string(ec.value()) + ")";
}

template <class Stream>
awaitable<korvane::Result<Response>> exchange(Stream& stream, const Request& req, const Target& t,
                                              const std::string& method) {
  bhttp::request<bhttp::string_body> msg;
  msg.method_string(method);
  msg.target(t.path);
  msg.version(11);
  msg.set(bhttp::field::host, t.host_header);
  msg.set(bhttp::field::user_agent, "korvane-qa-agent");
  for (const auto& [k, v] : req.headers) {
    // These headers are set here, so the caller's copies are skipped rather than sent twice.
    // Content-Length comes from prepare_payload.
    if (beast::iequals(k, "host") || beast::iequals(k, "content-length") || beast::iequals(k, "connection")) continue;
    msg.insert(k, v);
  }
  msg.set(bhttp::field::connection, "close");
  // GET and HEAD never carry a body, even when one is given.
  if (req.body && method != "GET" && method != "HEAD") {
    msg.body() = *req.body;
    msg.prepare_payload();
  }
  beast::error_code ec;
  co_await bhttp::async_write(stream, msg, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return korvane::fail("error sending request: " + error_text(ec));
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // A longer body makes async_read fail, and that is reported as an error reading the response.
  parser.body_limit(req.max_body);
  // A HEAD response may announce a Content-Length with no body following it, so the parser must
  // not wait for one.
  if (method == "HEAD") parser.skip(true);
  co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return korvane::fail("error reading response: " + error_text(ec));
  auto& res = parser.get();
  Response out;
  out.status = static_cast<int>(res.result_int());
  out.status_text = std::string(res.reason());
  for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = std::move(res.body());
  co_return out;
}

awaitable<korvane::Result<Response>> fetch_once(const Request& req, const std::string& url, const std::string& method) {
  auto target = parse_target(url);
  if (!target) co_return korvane::fail(target.error());
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  beast::error_code ec;
  auto endpoints = co_await resolver.async_resolve(target->host, target->port, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return korvane::fail("error resolving " + target->host + ": " + error_text(ec));
  beast::tcp_stream tcp_stream(ex);
  // connect_timeout bounds only the connect. The expiry is then reset so that total_timeout bounds
  // everything after it.
  tcp_stream.expires_after(req.connect_timeout);
  co_await tcp_stream.async_connect(endpoints, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return korvane::fail("error connecting to " + target->host_header + ": " + error_text(ec));
  tcp_stream.expires_after(req.total_timeout);
  if (!target->tls) {
    auto r = co_await exchange(tcp_stream, req, *target, method);
    co_return r;
  }
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_default_verify_paths();
  ctx.set_verify_mode(ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(std::move(tcp_stream), ctx);
  // SNI lets a server holding many names present the matching certificate. The verify callback
  // then requires that certificate to match host.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), target->host.c_str()))
    co_return korvane::fail("error setting the TLS server name");
  stream.set_verify_callback(ssl::host_name_verification(target->host));
  co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return korvane::fail("TLS handshake with " + target->host_header + " failed: " + error_text(ec));
  auto r = co_await exchange(stream, req, *target, method);
  // Shutdown errors are ignored and capped at two seconds. The response already read is returned
  // whatever the shutdown does.
  beast::error_code ignored;
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
  co_await stream.async_shutdown(asio::redirect_error(use_awaitable, ignored));
  co_return r;
}

// Scheme, host and port (the scheme's default when none is written), in lower case.
std::string origin_of(const boost::urls::url_view& u) {
  std::string scheme(u.scheme());
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string host(u.encoded_host());
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string port = u.has_port() ? std::string(u.port()) : (scheme == "https" ? "443" : scheme == "http" ? "80" : "");
  return scheme + "://" + host + ":" + port;
}

// Credentials are meant for the origin they were given for: a redirect to another origin
// goes on without them, as browsers do.
void drop_credentials(Headers& headers) {
  std::erase_if(headers, [](const auto& h) {
    return beast::iequals(h.first, "authorization") || beast::iequals(h.first, "cookie") ||
           beast::iequals(h.first, "proxy-authorization");
  });
}

// An HTTP token (methods, header names): visible characters other than separators.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

// The text as it can be shown in an error: control characters written as escapes.
std::string shown(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else
      out += static_cast<char>(c);
  }
  return out;
}

// What goes into the request line and the header lines must not end a line or carry a
// NUL: a value holding CR or LF would become headers of its own.
korvane::Result<void> check_protocol_values(const std::string& method, const Headers& headers) {
  if (!is_token(method)) return korvane::fail("invalid HTTP method \"" + shown(method) + "\": it is not a token");
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return korvane::fail("invalid header name \"" + shown(name) + "\": it is not a token");
    // The explicit length 3 puts the NUL in the set, because a string_view built from the literal
    // alone would stop before it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return korvane::fail("invalid value for header " + name + ": it holds CR, LF or NUL");
  }
  return {};
}

}  // namespace

awaitable<korvane::Result<Response>> fetch(Request req) {
  std::string url = req.url;
  std::string method = req.method.empty() ? "GET" : req.method;
  // Checked before anything is sent.
  if (auto ok = check_protocol_values(method, req.headers); !ok) co_return korvane::fail(ok.error());
  // The method is upper-cased after it is checked, so the later comparisons with "GET", "HEAD" and
  // "POST" match any case the caller used.
  std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::toupper(c); });
  // admit is applied to every URL, redirect targets included. redirects counts the hops already
  // followed, so with max_redirections 0 the first 3xx response is returned as it is.
  for (int redirects = 0;; ++redirects) {
    if (req.admit)
      if (auto ok = req.admit(url); !ok) co_return korvane::fail(ok.error());
    auto r = co_await fetch_once(req, url, method);
    if (!r) co_return r;
    int s = r->status;
    bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    std::string location;
    for (const auto& [k, v] : r->headers)
      if (beast::iequals(k, "location")) location = v;
    // Non-redirects, redirects without a Location and redirects past the limit all end the loop,
    // with url set to the address that gave the response.
    if (!redirect || location.empty() || redirects >= req.max_redirections) {
      r->url = url;
      co_return r;
    }
    auto base = boost::urls::parse_uri(url);
    auto ref = boost::urls::parse_uri_reference(location);
    if (!base || !ref) co_return korvane::fail("invalid redirect location: " + location);
    boost::urls::url next;
    if (auto rr = boost::urls::resolve(*base, *ref, next); rr.has_error())
      co_return korvane::fail("invalid redirect location: " + location);
    // The fragment is never sent to a server.
    next.remove_fragment();
    if (origin_of(*base) != origin_of(next)) drop_credentials(req.headers);
    url = std::string(next.buffer());
    // 307 and 308 keep the method and the body. 303 always switches to GET, while 301 and 302
    // switch only after a POST, and the body is dropped each time the method switches.
    if (s == 303 || ((s == 301 || s == 302) && method == "POST")) {
      method = "GET";
      req.body.reset();
    }
  }
}

}  // namespace fw::http

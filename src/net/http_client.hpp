#pragma once
// HTTP client for downloads: one GET with a total time-out, the response head, and the
// body as a stream of chunks read one at a time (nothing is held in memory as a whole).
// https peers are verified against the system trust store (SSL_CERT_FILE and
// SSL_CERT_DIR are honoured): certificate chain, SNI and host name (or IP address).
// Beast and OpenSSL stay in http_client.cpp.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "framework/runtime.hpp"

namespace net {

struct HttpClientOptions {
  // Bounds the whole exchange: resolving, connecting, the handshake, the request, the
  // response head and the entire body. Zero: no limit.
  std::chrono::milliseconds timeout{0};
  // Redirects followed (301, 302, 303, 307, 308 with a Location).
  int max_redirects = 10;
  std::string user_agent = "korvane-qa-agent";
};

class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  virtual unsigned status() const = 0;
  // The status as "404 Not Found" (the standard reason phrase; the server's own when the
  // code has none).
  virtual std::string status_text() const = 0;
  bool success() const { return status() >= 200 && status() <= 299; }
  // The body length the server declared, if any.
  virtual std::optional<std::uint64_t> content_length() const = 0;
  // The next piece of the body, valid until the next call; empty at the end of the body.
  // Errors: time-out, connection reset, a body that ends before its declared length.
  virtual fw::awaitable<korvane::Result<std::string_view>> read_chunk() = 0;
};

class HttpClient {
 public:
  // Prepares the TLS settings (trust store); fails when they cannot be loaded.
  static korvane::Result<HttpClient> create(HttpClientOptions options = {});

  // Sends a GET to an http:// or https:// URL and reads the response head. The I/O objects
  // live on the calling coroutine's executor. Errors carry the URL and the cause, e.g.
  // "error sending request for url (https://h/x): TLS handshake failed: certificate verify
  // failed (unable to get local issuer certificate)".
  fw::awaitable<korvane::Result<std::unique_ptr<HttpResponse>>> get(std::string url) const;

 private:
  struct Impl;
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace net

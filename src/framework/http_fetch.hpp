#pragma once
// A small HTTP/1.1 client (http and https; TLS peers verified: chain and host name, trust
// store from the system, SSL_CERT_FILE honoured) for the HTTP plug-in and the updater.
// Beast stays in http_fetch.cpp.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "framework/runtime.hpp"

namespace fw::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  int max_redirections = 10;
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::milliseconds total_timeout{300000};
  std::size_t max_body = 64u << 20;
  // Asked for the first URL and every redirect target; a refusal ends the request.
  std::function<korvane::Result<void>(const std::string& url)> admit;
};

struct Response {
  int status = 0;
  std::string status_text;
  Headers headers;
  std::string body;
  std::string url;  // after redirects
};

awaitable<korvane::Result<Response>> fetch(Request request);

}  // namespace fw::http

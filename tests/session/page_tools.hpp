/*
 * Helpers shared by the session tests. send runs one DevTools call on a Page to completion through
 * testsupport::run. eval builds on send to read the value of an expression. load_html builds on
 * both: it navigates to a data: URL made with base64_encode, then polls eval until the page sets
 * window.ready. base64_decode and jpeg_size let a test check a screencast frame by decoding its
 * text and then reading the picture's width and height.
 */
#pragma once
// Small helpers of the session tests: driving a test page through its DevTools handle,
// base64 and the size of a JPEG image.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "browser/cdp_client.hpp"
#include "support.hpp"

namespace sessiontest {

using Page = browser::cdp_client::Page;

// Each byte is shifted into acc, and one character is emitted each time six bits are available;
// only the low bits of acc are ever read. Example: "Ma" gives 16 bits, two characters plus 4
// leftover bits.
inline std::string base64_encode(const std::string& in) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += k[(acc >> bits) & 63];
    }
  }
  // The 2 or 4 leftover bits are shifted up with zero fill into one last character; padding then
  // brings the length to a multiple of 4. For "Ma" this gives three characters and one '='.
  if (bits > 0) out += k[(acc << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

// Strict: none for anything that is not padded standard base64.
inline std::optional<std::string> base64_decode(const std::string& in) {
  // Empty input and lengths that are not a multiple of 4 are refused.
  if (in.empty() || in.size() % 4) return std::nullopt;
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=' && i + 2 >= in.size()) { ++pad; continue; }
    else return std::nullopt;
    // Any data character after a '=' refuses the input, so padding can only trail.
    if (pad) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // Every eight bits gathered complete one output byte; bits left at the end are dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// Width and height from the first start-of-frame segment, none when it is not a JPEG.
inline std::optional<std::pair<int, int>> jpeg_size(const std::string& b) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  // The data must open with the two-byte JPEG start marker.
  if (b.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return std::nullopt;
  std::size_t i = 2;
  // Walks segment headers: 0xFF, a marker, then a big-endian length that counts itself but not the
  // two marker bytes, hence i += 2 + len. The bound keeps i + 8 inside the data.
  while (i + 9 < b.size()) {
    if (at(i) != 0xFF) return std::nullopt;
    unsigned char marker = at(i + 1);
    std::size_t len = (at(i + 2) << 8) | at(i + 3);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return std::make_pair(static_cast<int>((at(i + 7) << 8) | at(i + 8)), static_cast<int>((at(i + 5) << 8) | at(i + 6)));
    i += 2 + len;
  }
  return std::nullopt;
}

inline korvane::Result<nlohmann::json> send(const std::shared_ptr<Page>& page, std::string method,
                                            nlohmann::json params = nlohmann::json::object()) {
  // The lambda takes its arguments by value, so they live in the coroutine frame while run drives
  // it.
  return testsupport::run([](std::shared_ptr<Page> p, std::string m,
                             nlohmann::json params) -> fw::awaitable<korvane::Result<nlohmann::json>> {
    auto op = p->send(std::move(m), std::move(params));
    co_return co_await std::move(op);
  }(page, std::move(method), std::move(params)));
}

// The value of a page expression (null when it failed).
inline nlohmann::json eval(const std::shared_ptr<Page>& page, const std::string& expression) {
  nlohmann::json params = {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}};
  auto r = send(page, "Runtime.evaluate", std::move(params));
  // A failed call, or a reply without "result", gives null. value() also gives null when the
  // result carries no value.
  if (!r || !r->contains("result")) return nullptr;
  return (*r)["result"].value("value", nlohmann::json());
}

// Loads an HTML document and waits until it has run its scripts.
inline bool load_html(const std::shared_ptr<Page>& page, const std::string& html) {
  nlohmann::json params = {{"url", "data:text/html;base64," + base64_encode(html)}};
  if (!send(page, "Page.navigate", std::move(params))) return false;
  // Polls for up to 10 s. A page that never sets window.ready makes the load report false.
  return testsupport::wait_until(
      [&] { return eval(page, "document.readyState === 'complete' && window.ready === true") == true; },
      std::chrono::seconds(10));
}

// A page that repaints on every animation frame.
inline const std::string kAnimatedPage = R"(<!doctype html><html><head>
<meta name="viewport" content="width=device-width, initial-scale=1"></head>
<body style="margin:0;background:#fff"><div id="box" style="width:160px;height:160px"></div>
<script>
let t = 0;
const box = document.getElementById('box');
(function step() {
  t++;
  box.style.transform = 'translate(' + (t * 7 % 900) + 'px,' + (t * 3 % 400) + 'px)';
  box.style.background = 'hsl(' + (t * 5 % 360) + ',80%,50%)';
  requestAnimationFrame(step);
})();
window.ready = true;
</script></body></html>)";

}  // namespace sessiontest

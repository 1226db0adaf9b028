#include "messages/token_mask.hpp"

namespace websocket::control_channel {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Byte offsets of the first `n` characters and of the last `n` characters of a UTF-8 text.
std::size_t prefix_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && is_continuation(static_cast<unsigned char>(s[i]))) ++i;
  }
  return i;
}
std::size_t suffix_start(std::string_view s, std::size_t n) {
  std::size_t i = s.size();
  for (std::size_t count = 0; i > 0 && count < n; ++count) {
    --i;
    while (i > 0 && is_continuation(static_cast<unsigned char>(s[i]))) --i;
  }
  return i;
}
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if (!is_continuation(c)) ++n;
  return n;
}

std::string mask_token(std::string_view token) {
  // A token of few (multi-byte) characters would show whole between its first and last
  // four characters, so it is hidden whole as well.
  if (token.size() <= 8 || char_count(token) <= 8) return "***";
  std::string out(token.substr(0, prefix_chars(token, 4)));
  out += kEllipsis;
  out += token.substr(suffix_start(token, 4));
  return out;
}

}  // namespace websocket::control_channel

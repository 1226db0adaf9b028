#pragma once
// Masking of secrets in texts that reach a log, and the UTF-8 counting it needs. Kept
// apart from the control channel so that the message reader (and its fuzz target) can
// use it without the run time.
#include <cstddef>
#include <string>
#include <string_view>

namespace websocket::control_channel {

inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// "***" for at most 8 bytes, else the first four characters, "…" and the last four.
std::string mask_token(std::string_view token);

bool is_continuation(unsigned char c);
// Byte offsets of the first `n` characters and of the last `n` characters of a UTF-8 text.
std::size_t prefix_chars(std::string_view s, std::size_t n);
std::size_t suffix_start(std::string_view s, std::size_t n);
std::size_t char_count(std::string_view s);

}  // namespace websocket::control_channel

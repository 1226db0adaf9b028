#pragma once
// Small text helpers shared by the logs and the file readers.
#include <string>
#include <string_view>

namespace text {
// The debug form of a text: in double quotes, with escapes (`"a\"b"`).
std::string debug_string(std::string_view s);
// Whether the bytes are valid UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view s);
// Appends one code point in UTF-8.
void append_utf8(std::string& out, char32_t cp);
}  // namespace text

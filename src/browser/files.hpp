#pragma once
// Small file-system helpers shared by the browser runtime's modules: whole-file reads as
// UTF-8 text, system error texts, and the debug form of a path.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.hpp"

namespace browser::files {

// A system error as "No such file or directory (os error 2)".
std::string os_error_text(int err);
std::string error_text(const std::error_code& ec);

// Whether the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view s);

// Reads a whole file as UTF-8 text; errors are the system's text, or
// "stream did not contain valid UTF-8".
korvane::Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Writes a whole file, creating or truncating it (mode 666 before the creation mask).
korvane::Result<void> write_file(const std::filesystem::path& path, std::string_view data);

// The path between double quotes, with \", \\, \n, \r, \t and \u{..} escapes.
std::string debug_path(const std::filesystem::path& path);

// Number of Unicode characters of a UTF-8 text.
std::size_t char_count(std::string_view s);

}  // namespace browser::files

namespace browser::files {
// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);
}  // namespace browser::files

#pragma once
// The text of a store file: one JSON object of named values (Store in store.hpp reads and
// writes its file through these).
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace fw {

// The values a store file holds: its JSON object, or why the text is not one ("is not a
// JSON object", "nests its values deeper than 256 levels"; the caller decides what an
// unreadable file means).
korvane::Result<nlohmann::ordered_json> read_store_text(std::string_view text);
// The file's text for these values (an invalid UTF-8 byte in a string becomes U+FFFD
// rather than failing the save). Indented two spaces a level, as far as kIndentedLevels:
// deeper arrays and objects stand compact on one line, so that no line starts with more
// than a fixed indentation and the file stays in proportion to the values.
inline constexpr int kIndentedLevels = 16;
std::string write_store_text(const nlohmann::ordered_json& values);

}  // namespace fw

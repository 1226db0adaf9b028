#pragma once
// The text of a store file: one JSON object of named values (Store in app.hpp reads and
// writes its file through these).
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fw {

// The values a store file holds: its JSON object, or none when the text is not one (the
// caller decides what an unreadable file means).
std::optional<nlohmann::ordered_json> read_store_text(std::string_view text);
// The file's text for these values (indented; an invalid UTF-8 byte in a string becomes
// U+FFFD rather than failing the save).
std::string write_store_text(const nlohmann::ordered_json& values);

}  // namespace fw

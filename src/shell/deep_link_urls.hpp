#pragma once
// The links of a deep-link event (deep_links.hpp), read with no side effect.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lib {
// Reads a URL as browsers' URL parsers do and gives its text form as they write it back
// (scheme in lower case, what the URL standard percent-encodes encoded, "." and ".."
// path segments resolved); nothing when that standard refuses it.
std::optional<std::string> read_url(std::string_view input);
// The URLs of a "deep-link://new-url" payload (a list of URL texts), each written back
// by read_url. None when the payload is not a list of
// texts or one of them is not a URL: the whole event is then dropped.
std::optional<std::vector<std::string>> read_deep_link_urls(const nlohmann::ordered_json& payload);
}  // namespace lib

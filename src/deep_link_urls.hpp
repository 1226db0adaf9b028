#pragma once
// The links of a deep-link event (deep_links.hpp), read with no side effect.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lib {
// The URLs of a "deep-link://new-url" payload (a list of URL texts), each written back
// by the URL reader with its scheme in lower case. None when the payload is not a list of
// texts or one of them is not a URL: the whole event is then dropped.
std::optional<std::vector<std::string>> read_deep_link_urls(const nlohmann::ordered_json& payload);
}  // namespace lib

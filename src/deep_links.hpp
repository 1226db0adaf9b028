#pragma once
// Links of the "korvane" scheme, from a second launch or from the system.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace lib {
// Reads a URL as browsers' URL parsers do and gives its text form as they write it back
// (scheme in lower case, what the URL standard percent-encodes encoded, "." and ".."
// path segments resolved); nothing when that standard refuses it.
std::optional<std::string> read_url(std::string_view input);
// A second launch handed over its arguments: show the window and forward its links.
void on_second_instance(fw::AppHandle app, std::vector<std::string> args, std::string cwd);
// Links opened while running ("deep-link://new-url" with the list of URLs).
void on_deep_link_open(fw::AppHandle app, const fw::json& payload);
// Registers on_deep_link_open for the deep-link event.
void subscribe_deep_links(fw::AppHandle app);
}  // namespace lib

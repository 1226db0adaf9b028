#pragma once
// Links of the "korvane" scheme, from a second launch or from the system.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "shell/deep_link_urls.hpp"

namespace lib {
// A second launch handed over its arguments: show the window and forward its links.
void on_second_instance(fw::AppHandle app, std::vector<std::string> args, std::string cwd);
// Links opened while running ("deep-link://new-url" with the list of URLs).
void on_deep_link_open(fw::AppHandle app, const fw::json& payload);
// Registers on_deep_link_open for the deep-link event.
void subscribe_deep_links(fw::AppHandle app);
}  // namespace lib

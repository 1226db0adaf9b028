/*
 * Registers a listener for the deep-link plug-in event that hands each payload to
 * on_deep_link_open while holding the application only weakly.
 */
#include "deep_links.hpp"

#include "framework/plugins.hpp"

namespace lib {

void on_second_instance(fw::AppHandle app, std::vector<std::string> args, std::string cwd) {}

void on_deep_link_open(fw::AppHandle app, const fw::json& payload) {}

void subscribe_deep_links(fw::AppHandle app) {
  std::weak_ptr<fw::App> weak = app;
  app->listen(fw::plugins::kDeepLinkEvent, [weak](const fw::json& payload) {
    // Once the application is gone the lock fails and the payload is dropped.
    if (auto a = weak.lock()) on_deep_link_open(a, payload);
  });
}

}  // namespace lib

#include "shell/deep_links.hpp"

#include "framework/plugins.hpp"
#include "framework/relaunch.hpp"
#include "shell/deep_link_urls.hpp"

#include <mutex>
#include <string_view>
#include <vector>

namespace lib {
namespace {

constexpr std::string_view kCallbackPrefix = "korvane://oauth/callback";
constexpr std::string_view kLaunchPrefix = "korvane://launch";

}  // namespace

void on_second_instance(fw::AppHandle app, std::vector<std::string> args, std::string /*cwd*/) {
  if (auto window = app->get_window("main")) {
    window->set_focus();
    window->show();
    window->unminimize();
  }
  for (const auto& arg : args) {
    if (arg.starts_with(kCallbackPrefix))
      (void)app->emit("oauth-callback", fw::json(arg));
    else if (arg.starts_with(kLaunchPrefix))
      (void)app->emit("deep-link-launch", fw::json(arg));
  }
}

void on_deep_link_open(fw::AppHandle app, const fw::json& payload) {
  auto urls = read_deep_link_urls(payload);
  if (!urls) return;
  for (const auto& text : *urls) {
    if (text.starts_with(kCallbackPrefix)) {
      (void)app->emit("oauth-callback", fw::json(text));
    } else if (text.starts_with(kLaunchPrefix)) {
      if (auto window = app->get_window("main")) {
        window->show();
        window->unminimize();
        window->set_focus();
      }
      (void)app->emit("deep-link-launch", fw::json(text));
    }
  }
}

void subscribe_deep_links(fw::AppHandle app) {
  std::weak_ptr<fw::App> weak = app;
  app->listen(fw::plugins::kDeepLinkEvent, [weak](const fw::json& payload) {
    if (auto a = weak.lock()) on_deep_link_open(a, payload);
  });

  // A link that started the application (it is then the first instance) takes the same
  // road as a link handed to a running one: through the deep-link plug-in, once the page
  // listens for the event the link becomes (before that, its event would reach nobody).
  struct Pending {
    std::mutex mu;
    std::vector<std::string> urls;
  };
  auto pending = std::make_shared<Pending>();
  // The scheme is matched in any case, as the URL reader does, and the links wait in the
  // form it writes back (scheme in lower case), which the events are matched against. A
  // link it refuses keeps its place, with its scheme in lower case: the opening it is
  // delivered with then does nothing, as for any link that is not a URL.
  for (const auto& arg : app->launch_args()) {
    if (!fw::is_deep_link(arg)) continue;
    auto text = read_url(arg);
    pending->urls.push_back(text ? *text : "korvane://" + arg.substr(10));
  }
  if (pending->urls.empty()) return;
  app->on_page_listen([weak, pending](const std::string& event) {
    std::string_view prefix = event == "oauth-callback"     ? kCallbackPrefix
                              : event == "deep-link-launch" ? kLaunchPrefix
                                                            : std::string_view();
    if (prefix.empty()) return;
    std::vector<std::string> due;
    {
      std::lock_guard lk(pending->mu);
      std::erase_if(pending->urls, [&](const std::string& url) {
        if (!url.starts_with(prefix)) return false;
        due.push_back(url);
        return true;
      });
    }
    if (auto a = weak.lock(); a && !due.empty()) fw::plugins::deliver_deep_links(a, due);
  });
}

}  // namespace lib

#pragma once
// The framework's plug-ins. Each is built here with the settings the application gives;
// the page-side commands of each are checked against the window's permission list.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/log.hpp"

namespace fw::plugins {

Plugin shell();
// updater.cpp. A release larger than the limit is refused while it downloads.
struct UpdaterOptions {
  std::uint64_t max_download_bytes = std::uint64_t{1} << 30;
};
Plugin updater(UpdaterOptions options = {});
Plugin process();
// `on_second_instance` receives the second launch's arguments and working directory.
Plugin single_instance(std::function<void(AppHandle, std::vector<std::string>, std::string)> on_second_instance);
Plugin deep_link();
struct LogOptions {
  bool console = true;          // standard output (stderr in the test host)
  bool console_is_stderr = false;
  std::vector<std::string> extra_file_names;  // further files in the log directory ("logs")
  klog::Level level = klog::Level::Info;
  std::vector<std::pair<std::string, klog::Level>> target_levels;
};
Plugin log(LogOptions options);
Plugin notification();
Plugin dialog();
Plugin fs();
Plugin upload();
struct HttpOptions {
  // How long a cancel that comes before its fetch (the two calls race) waits for it.
  std::chrono::milliseconds early_cancel_hold{1000};
  // The clock of that wait; the steady clock when empty.
  std::function<std::chrono::steady_clock::time_point()> now;
};
Plugin http(HttpOptions options = {});
Plugin store();
Plugin opener();

// The deep-link event the framework raises for each opened link.
inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";
// Delivers links opened while running (second launch or the system) to the plug-in.
void deliver_deep_links(const AppHandle& app, const std::vector<std::string>& urls);

}  // namespace fw::plugins

/*
 * Reports the effective configuration. The browser build id is taken from the environment when it
 * is valid, and every timing constant is rendered by debug_duration. log_config writes the result
 * as one info line each.
 */
#include "state/config.hpp"

#include <cstdlib>
#include <string_view>

#include "common/text.hpp"
#include "framework/log.hpp"

namespace config {
namespace {

constexpr std::string_view kTarget = "korvane_app_lib::config";


}  // namespace

std::string get_chrome_build_id() {
  const char* v = std::getenv("CHROME_BUILD_ID");
  // An unset variable, or one that is not valid UTF-8, falls back to the compiled-in build.
  if (v && text::valid_utf8(v)) return v;
  return DEFAULT_CHROME_BUILD_ID;
}

std::string debug_duration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  auto ns = d.count();
  auto trim = [](std::string s) {
    // Trailing zeros are stripped only when a decimal point is present, so a whole number such as
    // 100 keeps its zeros.
    if (s.find('.') != std::string::npos) {
      while (!s.empty() && s.back() == '0') s.pop_back();
      if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
  };
  if (ns >= 1'000'000'000) {
    auto whole = ns / 1'000'000'000;
    auto frac = ns % 1'000'000'000;
    if (frac == 0) return fmt::format("{}s", whole);
    // 1500ms is 1500000000ns: whole is 1 and frac is 500000000, formatted as "1.500000000" and
    // trimmed to "1.5s".
    return trim(fmt::format("{}.{:09}", whole, frac)) + "s";
  }
  if (ns >= 1'000'000) {
    auto whole = ns / 1'000'000;
    auto frac = ns % 1'000'000;
    // 100ms arrives as 100000000ns with no remainder, which gives "100ms" without a decimal part.
    if (frac == 0) return fmt::format("{}ms", whole);
    return trim(fmt::format("{}.{:06}", whole, frac)) + "ms";
  }
  if (ns >= 1'000) {
    auto whole = ns / 1'000;
    auto frac = ns % 1'000;
    if (frac == 0) return fmt::format("{}µs", whole);
    return trim(fmt::format("{}.{:03}", whole, frac)) + "µs";
  }
  // Anything under 1000ns, including zero and negative durations, is printed as a plain ns count.
  return fmt::format("{}ns", ns);
}

void log_config() {
  // Each line goes to the config log target at info level, with values indented two spaces under
  // their section heading.
  auto line = [](std::string_view text) { klog::info(kTarget, "{}", text); };
  auto value = [](std::string_view label, std::string v) { klog::info(kTarget, "  {}: {}", label, v); };
  line("=== Korvane QA Agent Configuration ===");
  line("Browser Management:");
  value("Process exit wait", debug_duration(PROCESS_EXIT_WAIT));
  value("Chrome spawn retry base", debug_duration(CHROME_SPAWN_RETRY_BASE));
  value("CDP URL timeout", debug_duration(CDP_URL_TIMEOUT));
  value("Browser close timeout", debug_duration(BROWSER_CLOSE_TIMEOUT));
  value("User data cleanup wait", debug_duration(USER_DATA_CLEANUP_WAIT));
  value("Windows process query timeout", debug_duration(WINDOWS_PROCESS_QUERY_TIMEOUT));
  value("Unix process query timeout", debug_duration(UNIX_PROCESS_QUERY_TIMEOUT));
  line("Chrome Download:");
  value("Chrome build ID", get_chrome_build_id());
  value("Download timeout", debug_duration(DOWNLOAD_TIMEOUT));
  line("CDP & WebSocket:");
  value("Chrome init wait", debug_duration(CHROME_INIT_WAIT));
  value("WebSocket connect timeout", debug_duration(WEBSOCKET_CONNECT_TIMEOUT));
  value("Viewport change wait", debug_duration(VIEWPORT_CHANGE_WAIT));
  line("Zombie Monitor:");
  value("Max test inactivity", debug_duration(MAX_TEST_INACTIVITY));
  value("Max test process age", debug_duration(MAX_TEST_PROCESS_AGE));
  value("Zombie check interval", debug_duration(ZOMBIE_CHECK_INTERVAL));
  value("Grace period after close", debug_duration(GRACE_PERIOD_AFTER_CLOSE));
  value("Completed test grace period", debug_duration(COMPLETED_TEST_GRACE_PERIOD));
  line(std::string(42, '='));
}

}  // namespace config

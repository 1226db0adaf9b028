#pragma once
// Installs the pinned Chrome for Testing build: downloads its ZIP archive over HTTPS
// with progress events, unpacks it beside the current installation and swaps it in only
// when complete, writes "chrome-info.json" and records "chrome_ever_installed".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "browser/archive_extract.hpp"
#include "browser/chrome_path.hpp"
#include "common/result.hpp"
#include "framework/app.hpp"
#include "messages/strict_json.hpp"
#include "state/command_args.hpp"

namespace browser::download {

// The contents of "chrome-info.json": the lookup's record, read by the same rules.
using ChromeMetadata = chrome_path::ChromeMetadata;

// Payload of "chrome-download-progress".
struct DownloadProgress {
  double percentage = 0;
  std::uint64_t downloadedBytes = 0;
  std::uint64_t totalBytes = 0;
  double speedMbps = 0;
  std::uint64_t etaSeconds = 0;
};
fw::json to_json(const DownloadProgress& p);  // keys in declaration order

// The figures for `written` of `total` bytes (0: no declared length) after `elapsed`.
DownloadProgress progress_figures(std::uint64_t written, std::uint64_t total, std::chrono::nanoseconds elapsed);
// Whether a progress event is due: 500 ms (whole milliseconds) since the last one, or the
// declared length reached.
bool progress_due(std::chrono::nanoseconds since_last, std::uint64_t written, std::uint64_t total);

inline constexpr std::string_view kDefaultDownloadBaseUrl = "https://storage.googleapis.com";
// The download origin: CHROME_DOWNLOAD_BASE_URL when it holds an https origin (scheme,
// host, optional port, nothing else), otherwise the public Chrome for Testing storage.
std::string get_download_base_url();
// <base>/chrome-for-testing-public/<build>/<platform>/chrome-<platform>.zip
std::string download_url(std::string_view base, std::string_view build_id, std::string_view platform);

// UTC RFC 3339 with "+00:00"; the fraction left out when zero, else 3, 6 or 9 digits.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

// The executable below `target`: inside "chrome-<platform>" when that exists, else
// directly below the target.
korvane::Result<std::string> find_chrome_executable(const std::filesystem::path& target, std::string_view platform);

// Writes "chrome-info.json" (compact, sorted keys) into `target`.
korvane::Result<void> create_chrome_metadata(const std::filesystem::path& target, std::string_view platform,
                                             std::string_view build_id, std::string_view executable_path);

// Sets "chrome_ever_installed" to true in "store.json" and saves the store.
korvane::Result<void> mark_chrome_installed(const fw::AppHandle& app);

// The whole download and installation; the success text or an error text.
fw::awaitable<korvane::Result<std::string>> download_chrome_rust(fw::AppHandle app);

// Whether a usable installation is present (false for a missing or damaged one).
korvane::Result<bool> check_chrome_installed(const fw::AppHandle& app);
// Whether an installation ever completed on this machine.
korvane::Result<bool> get_chrome_ever_installed(const fw::AppHandle& app);

// Bodies of the four commands of the command table.
namespace cmd {
fw::awaitable<korvane::Result<fw::json>> download_chrome_runtime(fw::AppHandle app, commands::CommandArgs args);
fw::awaitable<korvane::Result<fw::json>> check_chrome_installed(fw::AppHandle app, commands::CommandArgs args);
fw::awaitable<korvane::Result<fw::json>> get_chrome_ever_installed(fw::AppHandle app, commands::CommandArgs args);
fw::awaitable<korvane::Result<fw::json>> mark_chrome_installed(fw::AppHandle app, commands::CommandArgs args);
}  // namespace cmd

}  // namespace browser::download

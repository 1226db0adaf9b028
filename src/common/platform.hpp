#pragma once
// Everything that differs between macOS and this Linux build, in one place.
#include <string_view>

namespace platform {

#if defined(__APPLE__) || defined(KORVANE_MACOS_STRINGS)
inline constexpr bool kMacos = true;
inline constexpr std::string_view kName = "macos";
inline constexpr std::string_view kChromePlatform = "mac-x64";
inline constexpr std::string_view kChromeExecutableInArchive =
    "chrome-mac-x64/Google Chrome for Testing.app/Contents/MacOS/Google Chrome for Testing";
inline constexpr std::string_view kUrlOpener = "open";
#else
inline constexpr bool kMacos = false;
inline constexpr std::string_view kName = "linux";
inline constexpr std::string_view kChromePlatform = "linux64";
inline constexpr std::string_view kChromeExecutableInArchive = "chrome-linux64/chrome";
inline constexpr std::string_view kUrlOpener = "xdg-open";
#endif

#if defined(__x86_64__)
inline constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArch = "aarch64";
#else
inline constexpr std::string_view kArch = "unknown";
#endif

// Whether an executable at this path runs from where installed applications live
// ("/Applications/" on macOS; a package's "/usr/" or "/opt/" here).
inline bool in_applications_folder(std::string_view exe_path) {
  if constexpr (kMacos) return exe_path.starts_with("/Applications/");
  return exe_path.starts_with("/usr/") || exe_path.starts_with("/opt/");
}

}  // namespace platform

#pragma once
// Commands of the interface on running test sessions and on the application itself:
// closing a test by hand, its screencast, and showing the application in the file
// manager.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "shell/commands.hpp"

namespace commands::session {

fw::awaitable<korvane::Result<json>> force_close_test(fw::AppHandle app, CommandArgs args);
fw::awaitable<korvane::Result<json>> start_screencast(fw::AppHandle app, CommandArgs args);
fw::awaitable<korvane::Result<json>> stop_screencast(fw::AppHandle app, CommandArgs args);
fw::awaitable<korvane::Result<json>> reveal_app_in_finder(fw::AppHandle app, CommandArgs args);

}  // namespace commands::session

// Showing the application selected in a file-manager window. On macOS the bundle (the
// third parent of the executable) is shown with "open -R". Here the executable itself is
// shown through the desktop's file manager (org.freedesktop.FileManager1.ShowItems over
// D-Bus, with gdbus), and when that cannot be done its directory is opened with xdg-open.
namespace commands::reveal {

struct Invocation {
  std::string program;  // looked up through PATH
  std::vector<std::string> args;
  bool operator==(const Invocation&) const = default;
};

// The parent of a path, none for a root or an empty path.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& p);
// "file://" and the path with every byte outside [A-Za-z0-9-._~/] percent-encoded.
std::string file_uri(const std::filesystem::path& p);

// The programs that can show the executable, in the order they are tried; or the error
// text ("Failed to determine app bundle path").
korvane::Result<std::vector<Invocation>> plan(const std::filesystem::path& exe, bool macos);

// Runs the plan: the first program that ends with code 0 wins. A program that cannot be
// started or that fails hands over to the next one; the last one's failure is the error
// ("Failed to execute open command: {}" or "Failed to reveal app in Finder: {}" with its
// standard error). Errors are logged.
fw::awaitable<korvane::Result<void>> reveal(std::filesystem::path exe, bool macos);

}  // namespace commands::reveal

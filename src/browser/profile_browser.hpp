#pragma once
// An interactive Chrome window on a user's browser profile, for signing in to sites or
// setting the browser up. It runs without automation switches; its process id is
// recorded so that the next test launch ends it (the guarded kill).
#include <memory>
#include <string>

#include "common/result.hpp"
#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "state/command_args.hpp"

namespace state {
class AppState;
}

namespace browser::profiles {

// Starts the installed browser on the profile's directory with "--no-first-run" and
// "--no-default-browser-check", records it and sets the profile's last use. It watches
// the browser only for its first moment: one that exits then with a failure is an error
// (with what it wrote on standard error); it never waits for the window to close.
fw::awaitable<korvane::Result<void>> launch_profile_browser(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                                            std::string profile_id);

// The browser's arguments after the executable.
std::vector<std::string> profile_browser_args(const std::string& profile_dir);

namespace cmd {
fw::awaitable<korvane::Result<fw::json>> launch_profile_browser(fw::AppHandle app, commands::CommandArgs args);
}  // namespace cmd

}  // namespace browser::profiles

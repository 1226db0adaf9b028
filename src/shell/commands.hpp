#pragma once
// The table of commands the interface calls by name, and the rules by which their
// arguments are read.
#include <memory>

#include "common/result.hpp"
#include "framework/app.hpp"
#include "state/command_args.hpp"

namespace state {
class AppState;
}

namespace commands {

using fw::json;

using CommandBody = fw::awaitable<korvane::Result<json>> (*)(fw::AppHandle, CommandArgs);

// The shared state managed by the application (set up at start).
std::shared_ptr<state::AppState> app_state(const fw::AppHandle& app);

// The application's command handler. Takes the call (and answers it later) or declines it.
bool command_dispatcher(fw::AppHandle app, fw::Invoke& call);

// Answered on the spot: whether the executable runs from the applications folder.
bool is_in_applications_folder();

}  // namespace commands

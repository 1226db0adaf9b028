#pragma once
// The interface's connection commands: connect, disconnect, and the task that owns one
// control-channel connection from its start to its end.
#include <memory>
#include <string>

#include "shell/commands.hpp"

namespace commands {

fw::awaitable<korvane::Result<json>> connect_control_channel(fw::AppHandle app, CommandArgs args);
fw::awaitable<korvane::Result<json>> disconnect_control_channel(fw::AppHandle app, CommandArgs args);

// Runs one connection and reports how it ended (log, and on failure event and status).
fw::awaitable<void> control_channel_task(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                         std::string server_url, std::string token);

}  // namespace commands

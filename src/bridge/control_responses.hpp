#pragma once
// The writer of responses to the cloud on the control channel's shared writer. The DevTools
// bridge sends "browser_ready" through it once both its sockets are up, the control channel
// its other responses; it needs only the state's writer slot, so it sits below both.
#include <memory>

#include "framework/runtime.hpp"
#include "common/result.hpp"
#include "messages/message_types.hpp"

namespace state {
class AppState;
}

namespace websocket::control_channel {

using websocket::message_types::ControlResponse;

// Sends one response as one text frame through the shared writer.
fw::awaitable<korvane::Result<void>> send_response(std::shared_ptr<state::AppState> state,
                                                   const ControlResponse& response);

}  // namespace websocket::control_channel

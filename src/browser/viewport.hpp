#pragma once
// Device emulation of a test session's page: the screen size, pixel ratio and mobile
// mode the cloud asks for, and its user agent when it names one.
#include <memory>
#include <string>

#include "common/result.hpp"
#include "framework/runtime.hpp"
#include "messages/message_types.hpp"

namespace state {
class AppState;
}

namespace browser::viewport {

using websocket::message_types::ViewportConfig;

// Overrides the device metrics of the session's page, then its user agent when the
// config carries one (an empty text included), and waits for the page to settle before
// it succeeds. The overrides stay until the next change or the end of the browser.
fw::awaitable<korvane::Result<void>> set_viewport(std::shared_ptr<state::AppState> state, std::string session_id,
                                                  std::string device_type, ViewportConfig viewport);

}  // namespace browser::viewport

// Responses to the cloud: one response is one text frame through the shared writer.
#include "bridge/control_responses.hpp"

#include "framework/log.hpp"
#include "state/state.hpp"

namespace websocket::control_channel {

fw::awaitable<korvane::Result<void>> send_response(std::shared_ptr<state::AppState> state, const ControlResponse& response) {
  // The slot's read lock is held until the frame is out, so a disconnect cannot withdraw
  // the writer in the middle of a send.
  auto slot = co_await state->control_sink.read();
  if (!*slot) co_return korvane::fail("Control channel not connected");
  std::string text;
  try {
    text = message_types::write_control_response(response);
  } catch (const std::exception& e) {
    co_return korvane::fail(fmt::format("Failed to serialize response: {}", e.what()));
  }
  auto writer = co_await (*slot)->lock();
  auto sent = co_await (*writer)->send_text(std::move(text));
  if (!sent) co_return korvane::fail(fmt::format("Failed to send response: {}", sent.error()));
  co_return korvane::Result<void>{};
}

}  // namespace websocket::control_channel

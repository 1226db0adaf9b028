#pragma once
// The control channel: the agent's one WebSocket to the cloud. One connection runs inside
// the control-channel task from its connect to its clean-up; commands are handled one at
// a time in arrival order, and anything that drives a browser runs in detached tasks.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/control_responses.hpp"
#include "common/result.hpp"
#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "messages/message_types.hpp"
#include "messages/token_mask.hpp"

namespace state {
class AppState;
}

namespace websocket::control_channel {

using SharedState = std::shared_ptr<state::AppState>;

// ---- connection, disconnect, responses ----

// Runs one connection to its end; fails only with "Failed to connect: {}".
fw::awaitable<korvane::Result<void>> connect_control_channel(fw::AppHandle app, SharedState state,
                                                            std::string server_url, std::string token);
// Cancels the connection's task, closes every test browser, sends a close frame, sets
// "disconnected" and tells the interface. Never fails.
fw::awaitable<korvane::Result<void>> disconnect_control_channel(fw::AppHandle app, SharedState state);
// send_response, shared with the DevTools bridge, is declared in bridge/control_responses.hpp.

// ---- one received frame ----

struct Frame {
  enum class Kind { Text, Binary, Ping, Pong, Close, Raw };
  Kind kind = Kind::Text;
  std::string data;
};
fw::awaitable<korvane::Result<void>> handle_message(Frame frame, fw::AppHandle app, SharedState state);
// Answers a WebSocket ping. The client answers pings itself, so this only checks that a
// writer is up; see the implementation.
fw::awaitable<korvane::Result<void>> send_pong(SharedState state, std::string payload);
fw::awaitable<void> cleanup_on_disconnect(fw::AppHandle app, SharedState state);

// ---- dispatch and progress ----

fw::awaitable<korvane::Result<void>> handle_command(ControlCommand command, fw::AppHandle app, SharedState state);
fw::awaitable<void> handle_task_event(fw::AppHandle app, TaskPayload payload, std::string type);
fw::awaitable<void> handle_discovery_event(fw::AppHandle app, SharedState state, DiscoveryPayload payload,
                                           std::string type, bool terminal);
fw::awaitable<void> handle_execution_event(fw::AppHandle app, SharedState state, ExecutionPayload payload,
                                           std::string type, bool terminal);

// ---- session command tasks (spawned detached) ----

fw::awaitable<void> apply_viewport_task(SharedState state, std::string session_id, std::string device_type,
                                        ViewportConfig viewport, bool request_ack);
fw::awaitable<void> close_browser_task(fw::AppHandle app, std::string session_id, SharedState state);
fw::awaitable<void> fallback_zombie_check_task(fw::AppHandle app, std::string session_id, SharedState state);
fw::awaitable<void> launch_browser_task(fw::AppHandle app, SharedState state, std::string session_id,
                                        SessionContext context, bool headless, BridgeConfig bridge,
                                        std::optional<std::string> profile_id);

// ---- pure helpers (also used by tests) ----

// "http://" -> "ws://", then "https://" -> "wss://", anywhere; then "/ws/desktop/" + token.
std::string channel_url(std::string_view server_url, std::string_view token);
// The received text with every "token" member's value masked, cut to 1024 bytes on a
// character boundary (then followed by "…").
std::string message_preview(std::string_view text);
// The debug form of optional values: None, Some("text") or Some(5).
std::string debug_opt(const std::optional<std::string>& value);
std::string debug_opt(const std::optional<std::uint32_t>& value);
// The shortest decimal that reads back as the same double, no exponent, no ".0".
std::string format_scale(double value);

// The "test:status" / "report:status" payloads (keys sorted; absent values null).
nlohmann::json status_payload(const ControlCommand::Status& command);
nlohmann::json plan_update_payload(const ControlCommand::PlanUpdate& command);
nlohmann::json static_scan_payload(const ControlCommand::StaticScanProgress& command);
nlohmann::json report_payload(const ControlCommand::ReportStatusUpdate& command);
nlohmann::json task_event_payload(const TaskPayload& payload, std::string_view type);
nlohmann::json discovery_event_payload(const DiscoveryPayload& payload, std::string_view type);
nlohmann::json execution_event_payload(const ExecutionPayload& payload, std::string_view type);

}  // namespace websocket::control_channel

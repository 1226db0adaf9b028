#pragma once
// The DevTools bridge: per launched browser one WebSocket to the cloud's bridge endpoint
// and one to the browser's own DevTools socket, with every text and binary frame copied
// unchanged in both directions until one side ends. The bridge never parses the traffic.
#include <memory>
#include <string>

#include "common/result.hpp"
#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "framework/ws_sink.hpp"
#include "messages/message_types.hpp"
#include "net/ws_client.hpp"

namespace state {
class AppState;
}

namespace websocket::cdp_bridge {

using websocket::message_types::BridgeConfig;

// Opens both sockets (10 s each), stores the cloud writer in the session, sends
// "browser_ready" on the control channel, starts the relay and stores its supervisor.
fw::awaitable<korvane::Result<void>> connect_cdp_bridge(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                                        std::string session_id, BridgeConfig bridge);

// Sends a close frame to the cloud side, stops the supervisor and empties the slots.
// Fails only with "Test session {} not found".
fw::awaitable<korvane::Result<void>> close_cdp_bridge(std::shared_ptr<state::AppState> state, std::string test_id);

// Runs both relay directions until one ends, then sends close frames to both sides.
fw::awaitable<void> relay_messages(std::string session_id, std::shared_ptr<net::WsReader> cloud_reader,
                                   fw::SharedWsSink cloud_writer, std::shared_ptr<net::WsReader> local_reader,
                                   fw::SharedWsSink local_writer);

// <url>/<session id>/client/<token>, joined as they are. Carries the token: never log it.
std::string bridge_url(const BridgeConfig& bridge, const std::string& session_id);

}  // namespace websocket::cdp_bridge

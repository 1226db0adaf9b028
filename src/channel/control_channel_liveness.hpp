#pragma once
// How the control channel's connection notices a cloud that is gone or stuck: a time limit
// on the whole open (a cloud that accepts the connection and never answers), TCP
// keep-alive on the socket, a ping when the cloud has been silent for half the idle limit
// (a live peer answers it by the protocol), and a time limit on every write. Past the open
// limit the connect fails; past either of the others the connection is torn down and the
// receive loop takes its usual reset path.
#include <chrono>

#include "net/ws_client.hpp"

namespace websocket::control_channel {

struct Liveness {
  std::chrono::milliseconds open_limit{std::chrono::seconds(30)};
  std::chrono::milliseconds idle_limit{std::chrono::seconds(40)};
  std::chrono::milliseconds write_limit{std::chrono::seconds(60)};
};

// The options the control channel connects with.
net::WsConnectOptions connection_options();
// Replaces the limits (tests shorten them); `Liveness{}` restores the defaults.
void set_liveness(Liveness limits);

}  // namespace websocket::control_channel

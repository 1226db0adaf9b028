/*
 * Keeps the liveness limits in a mutex-guarded global that connection_options copies into each new
 * connection's options, with TCP keep-alive always on, so set_liveness only affects connections
 * opened after it.
 */
#include "channel/control_channel_liveness.hpp"

#include <mutex>

namespace websocket::control_channel {
namespace {
std::mutex g_mu;
Liveness g_limits;
}  // namespace

net::WsConnectOptions connection_options() {
  std::lock_guard lk(g_mu);
  net::WsConnectOptions o;
  o.tcp_keep_alive = true;
  o.open_limit = g_limits.open_limit;
  o.idle_limit = g_limits.idle_limit;
  o.write_timeout = g_limits.write_limit;
  return o;
}

void set_liveness(Liveness limits) {
  std::lock_guard lk(g_mu);
  g_limits = limits;
}

}  // namespace websocket::control_channel

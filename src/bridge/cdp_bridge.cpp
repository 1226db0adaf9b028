#include "bridge/cdp_bridge.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "bridge/control_responses.hpp"
#include "framework/log.hpp"
#include "state/config.hpp"
#include "state/state.hpp"

namespace websocket::cdp_bridge {

namespace {
constexpr std::string_view kTarget = "korvane_app_lib::websocket::cdp_bridge";
// A peer that stops reading must not pin a relay task (and the writer it holds) for
// ever: a single frame that cannot be written within this time ends that direction.
constexpr auto kFrameWriteLimit = std::chrono::seconds(120);
// The close path waits at most this long for the cloud writer before it goes on.
constexpr auto kCloseFrameLimit = std::chrono::seconds(3);
// ... and at most this long for the cancelled supervisor to be gone (it stops at its next
// wait, which is at once unless a send of its own is under way).
constexpr auto kSupervisorStopLimit = std::chrono::seconds(3);
// A DevTools result can be tens of megabytes in one frame: it is masked and written in
// pieces of this size rather than the WebSocket library's 4 KB.
constexpr std::size_t kWriteBufferBytes = 1 << 20;

struct Direction {
  const char* arrow;        // "Local→Server"
  const char* send_failed;  // "Failed to send to server: {}"
  const char* closed;       // "Local CDP closed connection for test {}"
  const char* read_error;   // "Local CDP error for test {}: {}"
};
constexpr Direction kLocalToServer{"Local→Server", "Failed to send to server: {}", "Local CDP closed connection for test {}",
                                   "Local CDP error for test {}: {}"};
constexpr Direction kServerToLocal{"Server→Local", "Failed to send to local CDP: {}", "Server closed CDP bridge for test {}",
                                   "Server CDP bridge error for test {}: {}"};

fw::awaitable<void> relay_direction(Direction dir, std::string session_id, std::shared_ptr<net::WsReader> reader,
                                    fw::SharedWsSink writer) {
  // The socket's writer orders its frames itself (close frames sent through the shared
  // slot included), so the slot is read once rather than locked for every frame.
  std::shared_ptr<fw::WsSink> out;
  {
    auto w = co_await writer->lock();
    out = *w;
  }
  for (;;) {
    auto item = co_await reader->read();
    if (!item) {
      // A socket that ends without a close frame (the close path kills the browser right
      // after closing the bridge) is the end of the stream: the direction just stops.
      if (item.error() != net::kEndOfStream) klog::error(kTarget, fmt::runtime(dir.read_error), session_id, item.error());
      break;
    }
    if (!*item) {
      klog::info(kTarget, fmt::runtime(dir.closed), session_id);
      break;
    }
    auto& msg = **item;
    if (msg.binary)
      klog::debug(kTarget, "{} [{}]: {} bytes (binary)", dir.arrow, session_id, msg.data.size());
    else
      klog::debug(kTarget, "{} [{}]: {} bytes", dir.arrow, session_id, msg.data.size());
    korvane::Result<void> sent;
    if (msg.binary)
      sent = co_await out->send_binary(std::move(msg.data));
    else
      sent = co_await out->send_text(std::move(msg.data));
    if (!sent) {
      klog::error(kTarget, fmt::runtime(dir.send_failed), sent.error());
      break;
    }
  }
  klog::info(kTarget, "{} relay stopped for test {}", dir.arrow, session_id);
}

fw::awaitable<void> send_close(fw::SharedWsSink sink) {
  auto w = co_await sink->lock();
  (void)co_await (*w)->close();
}

fw::awaitable<void> run_bridge_relay(std::string session_id, std::shared_ptr<net::WsReader> cloud_reader,
                                     fw::SharedWsSink cloud_writer, std::shared_ptr<net::WsReader> local_reader,
                                     fw::SharedWsSink local_writer) {
  co_await relay_messages(session_id, std::move(cloud_reader), std::move(cloud_writer), std::move(local_reader),
                          std::move(local_writer));
  klog::info(kTarget, "CDP bridge relay completed for test {}", session_id);
}
}  // namespace

std::string bridge_url(const BridgeConfig& bridge, const std::string& session_id) {
  return bridge.url + "/" + session_id + "/client/" + bridge.token;
}

fw::awaitable<void> relay_messages(std::string session_id, std::shared_ptr<net::WsReader> cloud_reader,
                                   fw::SharedWsSink cloud_writer, std::shared_ptr<net::WsReader> local_reader,
                                   fw::SharedWsSink local_writer) {
  using namespace boost::asio::experimental::awaitable_operators;
  klog::info(kTarget, "Starting CDP bridge relay for test {}", session_id);
  // Both directions run on this task's strand, which the bridge's two sockets share: a
  // forwarded frame is read and written without changing threads.
  auto strand = co_await boost::asio::this_coro::executor;
  auto to_server =
      fw::spawn_on(strand, relay_direction(kLocalToServer, session_id, std::move(local_reader), cloud_writer));
  auto to_local = fw::spawn_on(strand, relay_direction(kServerToLocal, session_id, std::move(cloud_reader), local_writer));

  // The first direction to end decides; the other is left to end with its socket.
  auto first = co_await (to_server.join() || to_local.join());
  // A direction that ended just as the close path cancelled this supervisor may still have
  // won the wait: the supervisor is cancelled all the same and writes nothing of its end.
  auto cancelled = co_await boost::asio::this_coro::cancellation_state;
  if (cancelled.cancelled() != boost::asio::cancellation_type::none) co_return;
  if (first.index() == 0)
    klog::info(kTarget, "Local→Server relay completed for test {}", session_id);
  else
    klog::info(kTarget, "Server→Local relay completed for test {}", session_id);

  co_await send_close(cloud_writer);
  co_await send_close(local_writer);
  klog::info(kTarget, "CDP bridge relay cleanup completed for test {}", session_id);
}

fw::awaitable<korvane::Result<void>> connect_cdp_bridge(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                                        std::string session_id, BridgeConfig bridge) {
  klog::info(kTarget, "Connecting to CDP bridge for test {}: {}", session_id, bridge.url);
  auto session = co_await state->get_test_session(session_id);
  if (!session) co_return korvane::fail(fmt::format("Test session {} not found", session_id));
  std::string cdp_url;
  {
    auto s = co_await session->lock();
    cdp_url = s->cdp_url;
  }
  klog::debug(kTarget, "Local CDP URL: {}", cdp_url);

  net::WsConnectOptions options;
  options.max_message = 0;
  options.write_timeout = kFrameWriteLimit;
  options.write_buffer_bytes = kWriteBufferBytes;
  // Both sockets and the relay tasks share one strand (see relay_messages), on the relay
  // thread: a frame then goes from one socket to the other without waking a pool thread.
  auto strand = fw::make_relay_strand();
  options.strand = strand;

  auto cloud = co_await fw::with_timeout(config::WEBSOCKET_CONNECT_TIMEOUT,
                                         net::ws_connect(bridge_url(bridge, session_id), options));
  if (!cloud) co_return korvane::fail("Timeout connecting to CDP bridge");
  if (!*cloud) co_return korvane::fail(fmt::format("Failed to connect to CDP bridge: {}", cloud->error()));
  klog::info(kTarget, "Connected to server CDP bridge for test {}", session_id);
  auto cloud_reader = (*cloud)->reader;
  auto cloud_writer = fw::make_shared_sink((*cloud)->writer);

  auto local = co_await fw::with_timeout(config::WEBSOCKET_CONNECT_TIMEOUT, net::ws_connect(cdp_url, options));
  if (!local) co_return korvane::fail("Timeout connecting to local CDP");
  if (!*local) co_return korvane::fail(fmt::format("Failed to connect to local CDP: {}", local->error()));
  klog::info(kTarget, "Connected to local CDP for bridge relay");
  auto local_reader = (*local)->reader;
  auto local_writer = fw::make_shared_sink((*local)->writer);

  session = co_await state->get_test_session(session_id);
  if (!session) co_return korvane::fail(fmt::format("Test session {} not found", session_id));
  {
    auto s = co_await session->lock();
    s->bridge_sink = cloud_writer;
  }

  ControlResponse ready;
  ready.value = ControlResponse::BrowserReady{session_id};
  auto sent = co_await control_channel::send_response(state, ready);
  if (!sent) co_return korvane::fail(sent.error());
  klog::info(kTarget, "Sent browser-ready notification for test {}", session_id);

  auto supervisor = fw::spawn_on(strand, run_bridge_relay(session_id, std::move(cloud_reader), cloud_writer,
                                                          std::move(local_reader), std::move(local_writer)));

  session = co_await state->get_test_session(session_id);
  if (!session) co_return korvane::fail(fmt::format("Test session {} not found", session_id));
  {
    auto s = co_await session->lock();
    s->bridge_task = std::move(supervisor);
  }
  (void)app->emit("bridge:connected", fw::json(session_id));
  co_return korvane::Result<void>{};
}

fw::awaitable<korvane::Result<void>> close_cdp_bridge(std::shared_ptr<state::AppState> state, std::string test_id) {
  klog::info(kTarget, "Closing CDP bridge for test {}", test_id);
  auto session = co_await state->get_test_session(test_id);
  if (!session) co_return korvane::fail(fmt::format("Test session {} not found", test_id));
  auto s = co_await session->lock();
  // The supervisor goes first, before the close frame: the cloud's answer to that frame ends
  // the cloud-to-browser direction, which would wake a supervisor still waiting, and it
  // would then log its own end and close both sockets. Cancelled and gone, it does neither.
  if (auto supervisor = std::exchange(s->bridge_task, std::nullopt)) {
    supervisor->abort();
    if (!co_await fw::with_timeout(kSupervisorStopLimit, supervisor->join()))
      klog::debug(kTarget, "Bridge supervisor for test {} still stopping", test_id);
  }
  if (s->bridge_sink) {
    // A relay stuck on a peer that stopped reading holds the writer: the close frame is
    // then skipped rather than holding up the close of the browser.
    if (!co_await fw::with_timeout(kCloseFrameLimit, send_close(s->bridge_sink)))
      klog::debug(kTarget, "Close frame to the cloud skipped for test {}: the writer is busy", test_id);
  }
  s->bridge_sink.reset();
  klog::info(kTarget, "CDP bridge closed for test {}", test_id);
  co_return korvane::Result<void>{};
}

}  // namespace websocket::cdp_bridge

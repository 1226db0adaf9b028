#pragma once
// WebSocket client (ws and wss) over Boost.Beast. Beast stays in ws_client.cpp.
// A connection is split into a reader (one task reads) and a writer (fw::WsSink, shared
// behind a mutex). Frames are passed unchanged, text and binary alike.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "framework/runtime.hpp"
#include "framework/ws_sink.hpp"

namespace net {

struct WsMessage {
  bool binary = false;
  std::string data;
};

// A control frame as the peer sent it. The client answers pings and the closing handshake
// itself; these are only reported.
enum class WsControl { Ping, Pong, Close };

struct WsConnectOptions {
  // Largest message accepted; 0 means no limit (DevTools traffic can be very large).
  std::size_t max_message = 0;
  // Longest time one write (or close) may take before the connection is torn down;
  // zero means no limit.
  std::chrono::milliseconds write_timeout{0};
  // Bytes masked and written at a time (a client masks every frame it sends); 0 keeps
  // the library's 4 KB. Large frames go out in far fewer writes with a larger buffer.
  std::size_t write_buffer_bytes = 0;
  // The strand the connection runs on (from fw::make_strand or fw::make_chained_strand);
  // several connections may share one. None: a strand of its own. A task spawned on the
  // same strand reads and writes in place, without a hop to the connection's strand and back.
  std::optional<fw::Executor> strand;
  // TCP keep-alive probes on the socket, so that a peer that vanished (a sleep, a network
  // change) is noticed by the system within about a minute even when nothing is sent.
  bool tcp_keep_alive = false;
  // Longest silence from the peer; zero means no limit. Halfway through, a ping is sent (a
  // live peer answers it by the protocol); at the limit (or up to half of it later: the
  // silence is looked for every half limit) the connection is torn down and the waiting
  // read fails.
  std::chrono::milliseconds idle_limit{0};
  // Longest time the whole open may take: name lookup, TCP connect, TLS handshake and
  // upgrade together. Past it the open fails with the time-out error.
  std::chrono::milliseconds open_limit{std::chrono::seconds(30)};
  // Told of every control frame read from the peer, on the connection's strand, while a
  // read is under way (the frame has been read; a ping's pong is sent right after). It
  // must be short and must not block.
  std::function<void(WsControl, std::string_view payload)> on_control;
};

// The error text of a read whose peer's socket ended without a close frame (a browser that
// was killed, a server that went away): the end of the stream rather than a broken read.
inline constexpr std::string_view kEndOfStream = "Connection closed by peer";

// A close sends the close frame and returns: the peer's answering close frame is not
// awaited (the closing handshake ends on its own, or the socket goes after a few seconds).
class WsReader {
 public:
  virtual ~WsReader() = default;
  // The next data frame; none when the peer closed the connection cleanly; an error text
  // when the connection failed (reset, protocol error). Once our own close frame is out, the
  // closing handshake reads the peer's answer: a waiting read (or a later one) then ends with
  // that handshake, as none when the peer answered it, and with the handshake's error when
  // it did not (no answer within a few seconds, a reset).
  virtual fw::awaitable<korvane::Result<std::optional<WsMessage>>> read() = 0;
};

struct WsConnection {
  std::shared_ptr<WsReader> reader;
  std::shared_ptr<fw::WsSink> writer;
};

// Opens a WebSocket to a ws:// or wss:// URL (TLS peers verified: chain and host name;
// trust store from the system, SSL_CERT_FILE honoured). The socket lives on a strand of
// its own, so the reader and the writer may be used from different tasks; cancelling a
// waiting read or write (abort, deadline) tears the connection down. Error texts are the client's own (e.g. "Connection
// refused (os error 111)", "URL error: ...", "HTTP error: 404 Not Found").
fw::awaitable<korvane::Result<WsConnection>> ws_connect(std::string url, WsConnectOptions options = {});

}  // namespace net

// The control channel's connection: connect, receive loop, clean-up and disconnect.
// The command dispatch and the progress handlers live in control_channel_dispatch.cpp.
#include "channel/control_channel.hpp"

#include "common/text.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "browser/manager.hpp"
#include "channel/control_channel_liveness.hpp"
#include "framework/log.hpp"
#include "messages/token_mask.hpp"
#include "net/ws_client.hpp"
#include "state/state.hpp"

namespace websocket::control_channel {
namespace {

constexpr std::string_view kTarget = "korvane_app_lib::websocket::control_channel";
constexpr std::size_t kPreviewLimit = 1024;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

// The desktop token never leaves this file in the clear, not even inside a client error.
std::string hide_token(std::string text, std::string_view token) {
  if (!token.empty()) replace_all(text, token, mask_token(token));
  return text;
}

void append_utf8(std::string& out, std::uint32_t cp) { text::append_utf8(out, static_cast<char32_t>(cp)); }

std::optional<std::uint32_t> hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  std::uint32_t v = 0;
  auto r = std::from_chars(s.data() + at, s.data() + at + 4, v, 16);
  if (r.ec != std::errc() || r.ptr != s.data() + at + 4) return std::nullopt;
  return v;
}

// Scans a JSON string starting at the opening quote `i`. Gives the index just past the
// closing quote (or the end of the text when unterminated) and the decoded content.
std::size_t scan_string(std::string_view s, std::size_t i, std::string& decoded) {
  ++i;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') return i + 1;
    if (c != '\\') {
      decoded += c;
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return s.size();
    char e = s[i + 1];
    switch (e) {
      case '"': decoded += '"'; break;
      case '\\': decoded += '\\'; break;
      case '/': decoded += '/'; break;
      case 'b': decoded += '\b'; break;
      case 'f': decoded += '\f'; break;
      case 'n': decoded += '\n'; break;
      case 'r': decoded += '\r'; break;
      case 't': decoded += '\t'; break;
      case 'u': {
        auto hi = hex4(s, i + 2);
        if (!hi) {
          decoded += e;
          break;
        }
        std::uint32_t cp = *hi;
        std::size_t used = 6;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
          if (auto lo = hex4(s, i + 8); lo && *lo >= 0xDC00 && *lo < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            used = 12;
          }
        }
        append_utf8(decoded, cp);
        i += used;
        continue;
      }
      default: decoded += e; break;
    }
    i += 2;
  }
  return s.size();
}

std::string json_quoted(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The end of the object or array that starts at `i`: just past the bracket that closes
// it, or the end of the text when it never closes. Brackets inside strings do not count.
std::size_t skip_container(std::string_view s, std::size_t i) {
  std::size_t depth = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      std::string ignored;
      i = scan_string(s, i, ignored);
      continue;
    }
    ++i;
    if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      break;
    }
  }
  return i;
}

// The text with the value of every "token" member masked. Works on malformed JSON as
// well: a string in key position whose decoded text is "token" and that is followed by
// ":" has its value replaced: a string or bare scalar by its token mask, an object or
// array as a whole by "***" (whatever it holds, also when cut off).
std::string mask_token_members(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool key_is_token = false;  // the last string was "token" and no ":" came yet
  bool value_pending = false;  // "token" ":" seen; the next value gets masked
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      std::string decoded;
      std::size_t end = scan_string(s, i, decoded);
      if (value_pending) {
        out += json_quoted(mask_token(decoded));
        value_pending = false;
        key_is_token = false;
      } else {
        out.append(s.substr(i, end - i));
        key_is_token = decoded == "token";
      }
      i = end;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      out += c;
      ++i;
      continue;
    }
    if (c == ':' && key_is_token) {
      key_is_token = false;
      value_pending = true;
      out += c;
      ++i;
      continue;
    }
    if (value_pending && (c == '{' || c == '[')) {
      out += "***";
      value_pending = false;
      i = skip_container(s, i);
      continue;
    }
    if (value_pending) {
      std::size_t end = i;
      while (end < s.size() && s[end] != ',' && s[end] != '}' && s[end] != ']' && s[end] != ' ' &&
             s[end] != '\t' && s[end] != '\n' && s[end] != '\r')
        ++end;
      out += mask_token(s.substr(i, end - i));
      value_pending = false;
      i = end;
      continue;
    }
    key_is_token = false;
    value_pending = false;
    out += c;
    ++i;
  }
  return out;
}

// The WebSocket client reports a cancelled operation as an error text. When the task
// itself was aborted (the disconnect), that is no failure of the connection: stop here,
// as at any other wait, so that nothing of the connect or the clean-up runs.
fw::awaitable<void> stop_if_aborted() {
  auto cs = co_await boost::asio::this_coro::cancellation_state;
  if (cs.cancelled() != boost::asio::cancellation_type::none)
    throw boost::system::system_error(boost::asio::error::operation_aborted);
}

// The WebSocket client reads the cloud's control frames inside a read and answers a ping
// with its pong itself, so these frames never reach the receive loop as items: their
// records are written where the client reports them, in the order they were read.
void report_control_frame(net::WsControl kind, std::string_view) {
  switch (kind) {
    case net::WsControl::Ping:
      klog::debug(kTarget, "Received ping, sending pong");
      break;
    case net::WsControl::Pong:
      klog::debug(kTarget, "Received non-text message, ignoring");
      break;
    case net::WsControl::Close:
      break;  // the end of the read: the receive loop handles the close frame
  }
}

void emit(const fw::AppHandle& app, const std::string& event) {
  if (app) (void)app->emit(event, fw::json(nullptr));
}

// Closes every test browser, one after the other; a failure is logged and skipped.
fw::awaitable<void> close_all_test_browsers(const fw::AppHandle& app, const SharedState& state,
                                            bool connection_cleanup) {
  auto ids = co_await state->test_session_ids();
  for (const auto& id : ids) {
    auto r = co_await browser::manager::close_browser(app, state, id);
    if (!r) {
      if (connection_cleanup)
        klog::error(kTarget, "Error closing browser during disconnect cleanup: {}", r.error());
      else
        klog::error(kTarget, "Error closing browser: {}", r.error());
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Helpers

std::string channel_url(std::string_view server_url, std::string_view token) {
  std::string url(server_url);
  replace_all(url, "http://", "ws://");
  replace_all(url, "https://", "wss://");
  url += "/ws/desktop/";
  url += token;
  return url;
}

std::string message_preview(std::string_view text) {
  std::string masked = mask_token_members(text);
  if (masked.size() <= kPreviewLimit) return masked;
  std::size_t cut = kPreviewLimit;
  while (cut > 0 && is_continuation(static_cast<unsigned char>(masked[cut]))) --cut;
  masked.resize(cut);
  masked += kEllipsis;
  return masked;
}

// ---------------------------------------------------------------------------------------
// Connect and the receive loop

fw::awaitable<korvane::Result<void>> connect_control_channel(fw::AppHandle app, SharedState state,
                                                            std::string server_url, std::string token) {
  co_await state->set_status(ConnectionStatus::Connecting);
  emit(app, "control-channel:connecting");

  std::string url = channel_url(server_url, token);
  klog::info(kTarget, "Connecting to control channel: {}", channel_url(server_url, mask_token(token)));

  // The socket shares this task's strand: the receive loop reads each frame in place
  // rather than through a hop to another strand and back.
  net::WsConnectOptions options = connection_options();
  options.strand = co_await boost::asio::this_coro::executor;
  options.on_control = report_control_frame;
  auto connected = co_await net::ws_connect(url, options);
  co_await stop_if_aborted();
  if (!connected) co_return korvane::fail("Failed to connect: " + hide_token(connected.error(), token));
  klog::info(kTarget, "Control channel connected");

  std::shared_ptr<net::WsReader> reader = std::move(connected->reader);
  fw::SharedWsSink writer = fw::make_shared_sink(std::move(connected->writer));
  {
    auto slot = co_await state->control_sink.write();
    *slot = writer;
  }
  co_await state->set_status(ConnectionStatus::Connected);
  {
    auto slot = co_await state->server_url.write();
    *slot = server_url;
  }
  emit(app, "control-channel:connected");

  for (;;) {
    // The read is shielded from the task's abort: cancelling it would make the client tear
    // the socket down, and the disconnect still has to close the browsers and then send
    // its close frame through this connection. An aborted task stops once the read ends
    // (a frame, or the end of the closing handshake) and handles nothing more.
    auto read = boost::asio::co_spawn(
        co_await boost::asio::this_coro::executor, reader->read(),
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
    auto item = co_await std::move(read);
    co_await stop_if_aborted();
    if (!item) {
      klog::error(kTarget, "WebSocket error: {}", hide_token(item.error(), token));
      break;
    }
    if (!*item) {
      // The client reports the peer's close frame, once it has answered it, as the end of
      // the stream: that is a close frame followed by the end of the stream.
      Frame close{Frame::Kind::Close, {}};
      if (auto r = co_await handle_message(std::move(close), app, state); !r)
        klog::error(kTarget, "Error handling message: {}", r.error());
      klog::info(kTarget, "Control channel closed");
      break;
    }
    Frame frame{(*item)->binary ? Frame::Kind::Binary : Frame::Kind::Text, std::move((*item)->data)};
    if (auto r = co_await handle_message(std::move(frame), app, state); !r)
      klog::error(kTarget, "Error handling message: {}", r.error());
  }

  co_await cleanup_on_disconnect(app, state);
  co_return korvane::Result<void>{};
}

fw::awaitable<korvane::Result<void>> handle_message(Frame frame, fw::AppHandle app, SharedState state) {
  switch (frame.kind) {
    case Frame::Kind::Text: {
      klog::info(kTarget, "Received control message (len={}): {}", frame.data.size(), message_preview(frame.data));
      auto command = websocket::message_types::parse_control_command(frame.data);
      if (!command) co_return korvane::fail("Failed to parse command: " + command.error());
      co_return co_await handle_command(std::move(*command), std::move(app), std::move(state));
    }
    case Frame::Kind::Ping:
      klog::debug(kTarget, "Received ping, sending pong");
      co_return co_await send_pong(std::move(state), std::move(frame.data));
    case Frame::Kind::Close:
      klog::info(kTarget, "Received close frame from server");
      co_return korvane::fail("Connection closed by server");
    case Frame::Kind::Binary:
    case Frame::Kind::Pong:
    case Frame::Kind::Raw:
      klog::debug(kTarget, "Received non-text message, ignoring");
      co_return korvane::Result<void>{};
  }
  co_return korvane::Result<void>{};
}

fw::awaitable<korvane::Result<void>> send_pong(SharedState state, std::string payload) {
  // The WebSocket client answers a ping frame with a pong of the same payload as soon as
  // it reads it, before any frame reaches this loop; so all that is left here is to tell
  // whether the channel still has a writer.
  auto slot = co_await state->control_sink.read();
  if (!*slot) co_return korvane::fail("Control channel not connected");
  co_return korvane::Result<void>{};
}

fw::awaitable<void> cleanup_on_disconnect(fw::AppHandle app, SharedState state) {
  klog::info(kTarget, "Cleaning up control channel");
  co_await state->set_status(ConnectionStatus::Disconnected);
  {
    auto slot = co_await state->control_sink.write();
    slot->reset();
  }
  emit(app, "control-channel:disconnected");
  co_await close_all_test_browsers(app, state, true);
}

// ---------------------------------------------------------------------------------------
// Disconnect

fw::awaitable<korvane::Result<void>> disconnect_control_channel(fw::AppHandle app, SharedState state) {
  klog::info(kTarget, "Disconnecting control channel");
  auto task = co_await state->control_task.lock();
  if (auto handle = std::exchange(*task, std::nullopt)) handle->abort();

  co_await close_all_test_browsers(app, state, false);

  {
    auto slot = co_await state->control_sink.write();
    if (fw::SharedWsSink writer = std::exchange(*slot, nullptr)) {
      auto sink = co_await writer->lock();
      (void)co_await (*sink)->close();
    }
  }
  co_await state->set_status(ConnectionStatus::Disconnected);
  emit(app, "control-channel:disconnected");
  co_return korvane::Result<void>{};
}

}  // namespace websocket::control_channel

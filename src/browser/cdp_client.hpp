#pragma once
// The agent's own Chrome DevTools Protocol client, and the set-up of its connection to
// a launched test browser.
//
// One client connection per browser: one WebSocket to the browser's DevTools endpoint
// (read from "/json/version" of its HTTP debugging endpoint), one reader (the event
// handler, which a task must keep polling) that routes answers by id and events by
// session and method, and a write mutex for the commands. Pages are attached in flat
// mode (one socket, a session id per page); only targets of type "page" are listed.
// Every command is answered within 30 s or fails with "Request timed out.". No message
// size limit applies.
//
// Use:
//   auto conn = co_await Browser::connect("http://127.0.0.1:9222");   // browser + handler
//   fw::spawn(pump(std::move(conn->handler)));                         // keeps it running
//   auto pages = co_await conn->browser->pages();
//   auto r = co_await (*pages)[0]->send("Runtime.evaluate", {{"expression", "1+1"}});
//   auto frames = (*pages)[0]->subscribe("Page.screencastFrame");      // an EventStream
//   while (auto ev = co_await (*frames)->next()) { ... ev->at("sessionId") ... }
//   (*frames)->close();                                                // or drop it
//
// Commands and event streams work only while the handler is polled; once the handler is
// released (or its connection ends) every command fails with "Connection closed" and
// every event stream ends.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "framework/runtime.hpp"

namespace state {
class AppState;
}

namespace browser::cdp_client {

class Connection;  // the shared inner state of one client connection

// Events of one protocol method on one page (or on the browser), in arrival order.
class EventStream {
 public:
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  // The next event's parameters ("params" of the protocol message); none once the
  // stream has ended (closed here, the page went away, or the connection ended).
  // One reader at a time.
  fw::awaitable<std::optional<nlohmann::json>> next();
  // Unsubscribes: no more events are queued, a waiting next() gives none. Idempotent;
  // the destructor does it too.
  void close();
  const std::string& method() const { return method_; }

 private:
  friend class Connection;
  struct Queue;
  EventStream(std::shared_ptr<Connection> conn, std::shared_ptr<Queue> q, std::string method);
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<Queue> q_;
  std::string method_;
};

// One attached page target. Copies of the shared handle refer to the same page.
class Page {
 public:
  const std::string& target_id() const { return target_id_; }
  const std::string& session_id() const { return session_id_; }
  // Sends a protocol command to this page and waits for its answer: the "result"
  // object, or the error text (the browser's error message, "Request timed out." after
  // 30 s, "Connection closed" once the connection ended).
  fw::awaitable<korvane::Result<nlohmann::json>> send(std::string method,
                                                      nlohmann::json params = nlohmann::json::object());
  // Subscribes to one event method of this page (for example "Page.screencastFrame").
  // Fails with "Connection closed" when the connection has ended.
  korvane::Result<std::unique_ptr<EventStream>> subscribe(std::string method);

  Page(std::shared_ptr<Connection> conn, std::string target_id, std::string session_id);

 private:
  std::shared_ptr<Connection> conn_;
  std::string target_id_;
  std::string session_id_;
};

// The event handler of a connection: reads the browser's messages and routes them.
// Dropping it closes the connection.
class Handler {
 public:
  explicit Handler(std::shared_ptr<Connection> conn);
  ~Handler();
  Handler(Handler&&) = default;
  Handler& operator=(Handler&&) = default;
  // Reads and routes one message: success, an error (the connection failed; the error
  // text is the WebSocket client's), or none when the browser closed the connection.
  // After an error or none the connection is closed and later calls give none.
  fw::awaitable<std::optional<korvane::Result<void>>> next();

 private:
  std::shared_ptr<Connection> conn_;
};

class Browser;
struct Connected {
  std::shared_ptr<Browser> browser;
  std::unique_ptr<Handler> handler;
};

// The client's connection to one browser.
class Browser {
 public:
  explicit Browser(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
  // Connects by the browser's HTTP debugging endpoint ("http://host:port"): reads
  // "webSocketDebuggerUrl" from "/json/version" and opens that WebSocket.
  static fw::awaitable<korvane::Result<Connected>> connect(std::string http_endpoint);
  // Connects straight to a DevTools WebSocket URL.
  static fw::awaitable<korvane::Result<Connected>> connect_websocket(std::string ws_url);

  // A browser-level command (no session).
  fw::awaitable<korvane::Result<nlohmann::json>> send(std::string method,
                                                      nlohmann::json params = nlohmann::json::object());
  // The browser's page targets (type "page"), each attached once and kept; the order is
  // the browser's own target list order.
  fw::awaitable<korvane::Result<std::vector<std::shared_ptr<Page>>>> pages();
  // Browser-level events (targets created and destroyed, ...).
  korvane::Result<std::unique_ptr<EventStream>> subscribe(std::string method);

 private:
  std::shared_ptr<Connection> conn_;
};

// "ws://h:p/x" and "wss://h:p/x" give "http://h:p"; anything else fails with
// "Invalid WebSocket URL: {}".
korvane::Result<std::string> websocket_to_http_url(const std::string& url);

// Connects the client to a test's browser, starts its event pump and stores browser,
// page and pump handle in the test session.
fw::awaitable<korvane::Result<void>> setup_cdp_connection(std::string test_id, std::string cdp_url,
                                                          std::shared_ptr<state::AppState> state);

// Fetches a small HTTP document from a loopback debugging endpoint (GET, no TLS): the
// body text, or an error text. Used for "/json/version".
fw::awaitable<korvane::Result<std::string>> http_get_text(std::string url);

}  // namespace browser::cdp_client

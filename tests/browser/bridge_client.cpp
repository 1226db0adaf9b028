/*
 * Drives the agent from the test's side over two WebSocket links. ControlSide connects to a
 * control URL, drains its reader in a spawned task and stores a shared sink over its writer in the
 * AppState's control_sink, which close clears again before closing the writer. CdpThroughFake
 * connects a DevTools browser client, keeps its handler pumped in a background task, takes the
 * first page and sends page commands synchronously through run. navigate polls the page's load
 * state, eval_string unwraps string results, and the static pattern helpers build and check a long
 * repeating string for large-result tests.
 */
#include "bridge_client.hpp"

#include <thread>

namespace testsupport {

using nlohmann::json;
namespace cdp = browser::cdp_client;

namespace {
// The 36-character cycle shared by pattern_expression and matches_pattern; both must use the same
// text or every check fails.
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

// Reads and discards messages until read yields an error or an empty value, so the socket keeps
// draining while the test never looks at it.
fw::awaitable<void> read_until_end(std::shared_ptr<net::WsReader> reader) {
  for (;;) {
    auto m = co_await reader->read();
    if (!m || !*m) co_return;
  }
}

// Pulls items from the handler until next fails or yields an empty value; open spawns one of these
// per connection.
fw::awaitable<void> pump(std::unique_ptr<cdp::Handler> handler) {
  for (;;) {
    auto item = co_await handler->next();
    if (!item || !*item) co_return;
  }
}
}  // namespace

// Returns false only when the connect fails; otherwise the writer is kept, wrapped in a shared
// sink and stored in control_sink under its write lock, so the agent's control channel sends
// through this socket.
bool ControlSide::open(const std::string& url, const std::shared_ptr<state::AppState>& st) {
  auto c = run(net::ws_connect(url));
  if (!c) return false;
  writer_ = c->writer;
  reader_ = fw::spawn(read_until_end(c->reader));
  run([](std::shared_ptr<state::AppState> st, fw::SharedWsSink sink) -> fw::awaitable<void> {
    auto slot = co_await st->control_sink.write();
    *slot = std::move(sink);
  }(st, fw::make_shared_sink(writer_)));
  return true;
}

void ControlSide::close(const std::shared_ptr<state::AppState>& st) {
  run([](std::shared_ptr<state::AppState> st) -> fw::awaitable<void> {
    auto slot = co_await st->control_sink.write();
    slot->reset();
  }(st));
  // control_sink is emptied before the writer closes; the close's result is ignored, then the
  // reader task is aborted.
  if (writer_) (void)run(writer_->close());
  reader_.abort();
  writer_.reset();
}

// Each failure stores its message in error and returns false; a browser with no pages counts as a
// failure, and page is the first page listed.
bool CdpThroughFake::open(const std::string& url) {
  auto c = run(cdp::Browser::connect_websocket(url));
  if (!c) {
    error = c.error();
    return false;
  }
  browser = c->browser;
  pump_ = fw::spawn(pump(std::move(c->handler)));
  auto pages = run(browser->pages());
  if (!pages) {
    error = pages.error();
    return false;
  }
  if (pages->empty()) {
    error = "no page";
    return false;
  }
  page = pages->front();
  return true;
}

korvane::Result<json> CdpThroughFake::page_command(const std::string& method, json params) {
  return run(page->send(method, std::move(params)));
}

korvane::Result<void> CdpThroughFake::navigate(const std::string& url) {
  json p = {{"url", url}};
  auto r = page_command("Page.navigate", p);
  if (!r) return korvane::fail(r.error());
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto state = eval_string("document.readyState + ' ' + location.href");
    if (state && *state == "complete " + url) return {};
    std::this_thread::sleep_for(50ms);
  }
  return korvane::fail("page did not finish loading");
}

// Asks for the result by value and accepts only a string in result.value; anything else fails with
// at most 300 characters of the raw reply.
korvane::Result<std::string> CdpThroughFake::eval_string(const std::string& expression) {
  json p = {{"expression", expression}, {"returnByValue", true}};
  auto r = page_command("Runtime.evaluate", p);
  if (!r) return korvane::fail(r.error());
  if (!r->contains("result") || !(*r)["result"].contains("value") || !(*r)["result"]["value"].is_string())
    return korvane::fail("unexpected result: " + r->dump().substr(0, 300));
  return (*r)["result"]["value"].get<std::string>();
}

// The coroutine takes the page pointer, method and params by value because it runs after this call
// returns; its reply is discarded.
void CdpThroughFake::fire_page_command(const std::string& method, json params) {
  fw::spawn([](std::shared_ptr<cdp::Page> p, std::string m, json params) -> fw::awaitable<void> {
    (void)co_await p->send(m, params);
  }(page, method, std::move(params)));
}

void CdpThroughFake::fire_browser_command(const std::string& method) {
  fw::spawn([](std::shared_ptr<cdp::Browser> b, std::string m) -> fw::awaitable<void> {
    (void)co_await b->send(m);
  }(browser, method));
}

// Aborts the pump before dropping page and browser; the destructor also calls this.
void CdpThroughFake::close() {
  pump_.abort();
  page.reset();
  browser.reset();
}

// Builds a self-invoking script that repeats the alphabet and cuts it to exactly n characters; for
// n = 40 that is the 36 letters and digits followed by "abcd". Doubled braces are literal braces
// in fmt.
std::string CdpThroughFake::pattern_expression(std::size_t n) {
  return fmt::format("(() => {{ const a = '{}'; return a.repeat(Math.ceil({} / a.length)).slice(0, {}); }})()",
                     kAlphabet, n, n);
}

// Compares each character with the alphabet at i mod 36; length is not checked, so an empty string
// matches.
bool CdpThroughFake::matches_pattern(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] != kAlphabet[i % kAlphabet.size()]) return false;
  return true;
}

}  // namespace testsupport

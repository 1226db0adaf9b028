#include "browser/screencast.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "browser/cdp_client.hpp"
#include "framework/log.hpp"
#include "state/state.hpp"

namespace browser::screencast {

namespace {

constexpr std::string_view kTarget = "korvane_app_lib::browser::screencast";
constexpr const char* kFrameEvent = "Page.screencastFrame";
constexpr std::uint64_t kProgressEvery = 100;

// One session's frame listener. `stopped` is set (under `mu`) by a stop; the listener
// emits only while holding `mu` and seeing it unset and its cutoff (if any) not passed,
// so once a stop has answered, or the cutoff has passed, no further frame reaches the
// interface. Lock order: `mu`, then the cutoff's own.
struct Listener {
  std::shared_ptr<cdp_client::Page> page;
  std::shared_ptr<cdp_client::EventStream> stream;
  std::mutex mu;
  bool stopped = false;
  std::shared_ptr<Cutoff> cutoff;  // under `mu`

  void stop() {
    {
      std::lock_guard lk(mu);
      stopped = true;
    }
    if (stream) stream->close();
  }
  bool is_stopped() {
    std::lock_guard lk(mu);
    return stopped || (cutoff && cutoff->passed());
  }
  void adopt(std::shared_ptr<Cutoff> c) {
    std::lock_guard lk(mu);
    cutoff = std::move(c);
  }
  // Runs `emit` unless the listener is stopped or past its cutoff; tells whether it ran.
  template <class F>
  bool forward(F&& emit) {
    std::lock_guard lk(mu);
    if (stopped) return false;
    if (!cutoff) {
      emit();
      return true;
    }
    return cutoff->unless_passed(std::forward<F>(emit));
  }
};

using Key = std::pair<const state::AppState*, std::string>;

// The running listeners by state and session. A listener removes its own entry when it
// ends, and it holds the state alive until then, so a key's state pointer is never stale.
std::mutex g_listeners_mu;
std::map<Key, std::shared_ptr<Listener>> g_listeners;
std::atomic<std::size_t> g_running{0};

// Starts and stops of one session are serialised, so that two starts cannot both find no
// listener and both start one. Each session has its own exclusion: a start that waits on
// one browser holds up no other session.
std::map<Key, std::weak_ptr<fw::Mutex<>>> g_operations;
std::shared_ptr<fw::Mutex<>> operations(const Key& key) {
  std::lock_guard lk(g_listeners_mu);
  std::erase_if(g_operations, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = g_operations[key];
  auto m = slot.lock();
  if (!m) {
    m = std::make_shared<fw::Mutex<>>();
    slot = m;
  }
  return m;
}

std::shared_ptr<Listener> find_listener(const Key& key) {
  std::lock_guard lk(g_listeners_mu);
  auto it = g_listeners.find(key);
  return it == g_listeners.end() ? nullptr : it->second;
}

std::shared_ptr<Listener> take_listener(const Key& key) {
  std::lock_guard lk(g_listeners_mu);
  auto it = g_listeners.find(key);
  if (it == g_listeners.end()) return nullptr;
  auto l = std::move(it->second);
  g_listeners.erase(it);
  return l;
}

void forget_listener(const Key& key, const std::shared_ptr<Listener>& self) {
  std::lock_guard lk(g_listeners_mu);
  auto it = g_listeners.find(key);
  if (it != g_listeners.end() && it->second == self) g_listeners.erase(it);
}

std::int64_t now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs);
  return secs.count() * 1000 + millis.count();
}

fw::awaitable<korvane::Result<std::shared_ptr<cdp_client::Page>>> session_page(
    const std::shared_ptr<state::AppState>& state, const std::string& session_id) {
  auto session = co_await state->get_test_session(session_id);
  if (!session) co_return korvane::fail(fmt::format("Session {} not found", session_id));
  std::shared_ptr<cdp_client::Page> page;
  {
    auto s = co_await session->lock();
    page = s->page;
  }
  if (!page) co_return korvane::fail("Page not available");
  co_return page;
}

// Acknowledges one frame to the browser (without it the browser stops sending).
fw::awaitable<korvane::Result<void>> acknowledge(cdp_client::Page& page, const nlohmann::json& frame) {
  auto it = frame.find("sessionId");
  if (it == frame.end() || !it->is_number_integer())
    co_return korvane::fail("the frame carries no sessionId");
  nlohmann::json params = nlohmann::json::object();
  params["sessionId"] = *it;
  auto op = page.send("Page.screencastFrameAck", std::move(params));
  auto acked = co_await std::move(op);
  if (!acked) co_return korvane::fail(acked.error());
  co_return korvane::Result<void>{};
}

fw::awaitable<korvane::Result<void>> listen_for_frames(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                                       std::string session_id,
                                                       std::shared_ptr<cdp_client::Page> page,
                                                       std::shared_ptr<Listener> listener,
                                                       std::optional<std::string> subscribe_error) {
  klog::debug(kTarget, "Starting screencast frame listener for session {}", session_id);
  if (subscribe_error) co_return korvane::fail(fmt::format("Failed to create event listener: {}", *subscribe_error));

  std::uint64_t frames = 0;
  for (;;) {
    auto next = listener->stream->next();
    auto event = co_await std::move(next);
    if (!event) break;
    if (listener->is_stopped()) break;  // queued before the stop answered
    ++frames;

    auto acked_op = acknowledge(*page, *event);
    auto acked = co_await std::move(acked_op);
    if (!acked)
      klog::warn(kTarget, "Failed to acknowledge frame {} for session {}: {}", frames, session_id, acked.error());

    auto payload = frame_payload(session_id, *event, now_millis());
    if (!payload) {
      klog::warn(kTarget, "Failed to emit screencast frame {} for session {}: {}", frames, session_id,
                 payload.error());
    } else {
      bool forwarded = listener->forward([&] {
        if (auto emitted = app->emit("screencast:frame", *payload); !emitted)
          klog::warn(kTarget, "Failed to emit screencast frame {} for session {}: {}", frames, session_id,
                     emitted.error());
      });
      if (!forwarded) break;
    }
    if (frames % kProgressEvery == 0)
      klog::debug(kTarget, "Screencast: emitted {} frames for session {}", frames, session_id);

    {
      auto still_there = co_await state->get_test_session(session_id);
      if (!still_there) {
        klog::info(kTarget, "Session {} ended, stopping frame listener after {} frames", session_id, frames);
        break;
      }
    }
  }
  klog::info(kTarget, "Screencast frame listener stopped for session {} (total frames: {})", session_id, frames);
  co_return korvane::Result<void>{};
}

fw::awaitable<void> listener_task(fw::AppHandle app, std::shared_ptr<state::AppState> state, std::string session_id,
                                  std::shared_ptr<cdp_client::Page> page, std::shared_ptr<Listener> listener,
                                  std::optional<std::string> subscribe_error) {
  Key key{state.get(), session_id};
  auto run = listen_for_frames(app, state, session_id, page, listener, std::move(subscribe_error));
  auto ended = co_await std::move(run);
  if (!ended) klog::error(kTarget, "Screencast frame listener error for session {}: {}", session_id, ended.error());
  forget_listener(key, listener);
  if (listener->stream) listener->stream->close();
  --g_running;
}

}  // namespace

std::size_t running_listeners() { return g_running.load(); }

fw::awaitable<korvane::Result<void>> start_screencast(fw::AppHandle app, std::string session_id,
                                                      std::optional<std::int64_t> max_width,
                                                      std::optional<std::int64_t> max_height,
                                                      std::shared_ptr<state::AppState> state,
                                                      std::shared_ptr<Cutoff> cutoff) {
  klog::info(kTarget, "Starting screencast for session {}", session_id);
  auto found_op = session_page(state, session_id);
  auto found = co_await std::move(found_op);
  if (!found) co_return korvane::fail(found.error());
  auto page = std::move(*found);

  const Key key{state.get(), session_id};
  auto exclusion = operations(key);
  auto serial = co_await exclusion->lock();
  if (cutoff && cutoff->passed()) {
    klog::debug(kTarget, "Screencast for session {} not started: what it was for has ended", session_id);
    co_return korvane::Result<void>{};
  }
  auto running = find_listener(key);
  if (running && (running->page != page || running->is_stopped())) {
    // A listener of a page the session no longer shows, or one past its cutoff.
    if (auto old = take_listener(key)) old->stop();
    running.reset();
  }

  // The new listener subscribes before the start is sent: the first frames may follow
  // the answer at once, and an unacknowledged frame holds up the stream.
  std::shared_ptr<cdp_client::EventStream> stream;
  std::optional<std::string> subscribe_error;
  if (!running) {
    auto sub = page->subscribe(kFrameEvent);
    if (sub) stream = std::shared_ptr<cdp_client::EventStream>(std::move(*sub));
    else subscribe_error = sub.error();
  }

  nlohmann::json params = nlohmann::json::object();
  params["format"] = "jpeg";
  params["quality"] = 80;
  params["maxWidth"] = max_width.value_or(kDefaultMaxWidth);
  params["maxHeight"] = max_height.value_or(kDefaultMaxHeight);
  params["everyNthFrame"] = 2;
  auto start_op = page->send("Page.startScreencast", std::move(params));
  auto started = co_await std::move(start_op);
  if (!started) {
    if (stream) stream->close();
    co_return korvane::fail(fmt::format("Failed to start screencast: {}", started.error()));
  }

  // The running listener takes the cutoff before it is looked at: a cutoff that passes
  // after this look ends its frames itself, and a stop that follows this start (it waits
  // for the session) ends the browser's screencast.
  if (running && cutoff) running->adopt(cutoff);
  if (cutoff && cutoff->passed()) {
    // It passed while the browser was answering; a stop meant to end this screencast may
    // have been answered before the start was sent. Stop it again, still holding the
    // session, so that no frame of it is forwarded.
    if (stream) stream->close();
    if (auto old = take_listener(key)) old->stop();
    auto stop_op = page->send("Page.stopScreencast");
    auto stopped = co_await std::move(stop_op);
    if (stopped)
      klog::info(kTarget, "Screencast stopped again for session {}: what it was for ended as it started",
                 session_id);
    else
      klog::warn(kTarget, "Failed to stop screencast again for session {}: {}", session_id, stopped.error());
    co_return korvane::Result<void>{};
  }
  klog::info(kTarget, "Screencast started for session {}", session_id);

  if (running) {
    klog::debug(kTarget, "Screencast frame listener for session {} is already running", session_id);
    co_return korvane::Result<void>{};
  }
  auto listener = std::make_shared<Listener>();
  listener->page = page;
  listener->stream = stream;
  listener->cutoff = cutoff;
  {
    std::lock_guard lk(g_listeners_mu);
    g_listeners[key] = listener;
  }
  ++g_running;
  fw::spawn(listener_task(app, state, session_id, page, listener, std::move(subscribe_error)));
  co_return korvane::Result<void>{};
}

fw::awaitable<korvane::Result<void>> stop_screencast(std::string session_id, std::shared_ptr<state::AppState> state) {
  klog::info(kTarget, "Stopping screencast for session {}", session_id);
  auto found_op = session_page(state, session_id);
  auto found = co_await std::move(found_op);
  if (!found) co_return korvane::fail(found.error());
  auto page = std::move(*found);

  const Key key{state.get(), session_id};
  auto exclusion = operations(key);
  auto serial = co_await exclusion->lock();
  auto stop_op = page->send("Page.stopScreencast");
  auto stopped = co_await std::move(stop_op);
  if (!stopped) co_return korvane::fail(fmt::format("Failed to stop screencast: {}", stopped.error()));
  if (auto listener = take_listener(key)) listener->stop();
  klog::info(kTarget, "Screencast stopped for session {}", session_id);
  co_return korvane::Result<void>{};
}

}  // namespace browser::screencast

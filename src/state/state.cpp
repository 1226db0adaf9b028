/*
 * Shared application state, each part behind its own asynchronous lock: the connection status, the
 * running test sessions, per-test metadata for the zombie monitor, browsers opened for profiles,
 * and the selected profile. Each accessor takes a read or write guard on one structure, copies out
 * or changes what it needs, and releases the guard at scope end. Sessions are stored as shared,
 * mutex-wrapped values, so a holder can keep using one after it leaves the map.
 */
#include "state/state.hpp"

#include <chrono>

#include "framework/log.hpp"

namespace state {
namespace {
constexpr std::string_view kTarget = "korvane_app_lib::state";
}

TestSession TestSession::new_(std::string test_id, SessionContext context, std::uint32_t pid,
                              std::string user_data_dir, std::string cdp_url) {
  TestSession s;
  s.test_id = std::move(test_id);
  s.context = context;
  s.pid = pid;
  s.user_data_dir = std::move(user_data_dir);
  s.cdp_url = std::move(cdp_url);
  // created_at is taken from the system clock in whole seconds since the epoch.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock set before the epoch gives 0 rather than a huge unsigned value.
  s.created_at = secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
  return s;
}

std::shared_ptr<AppState> AppState::new_() { return std::make_shared<AppState>(); }

fw::awaitable<ConnectionStatus> AppState::get_status() {
  auto g = co_await status.read();
  co_return *g;
}

fw::awaitable<void> AppState::set_status(ConnectionStatus s) {
  auto g = co_await status.write();
  *g = s;
}

fw::awaitable<std::vector<ActiveSessionInfo>> AppState::get_active_sessions() {
  std::vector<ActiveSessionInfo> out;
  // The map stays read-locked while each session's own mutex is taken in turn, so writers to the
  // map wait until the whole list is built.
  auto map = co_await test_sessions.read();
  for (const auto& [id, shared] : *map) {
    auto session = co_await shared->lock();
    ActiveSessionInfo info;
    info.session_id = session->test_id;
    info.context = session->context;
    // The status is always the fixed text "running".
    info.status = "running";
    info.started_at = static_cast<std::int64_t>(session->created_at);
    out.push_back(std::move(info));
  }
  co_return out;
}

fw::awaitable<void> AppState::add_test_session(std::string test_id, TestSession session) {
  // A session with an existing test id replaces the earlier entry, and the map drops its pointer
  // to the old one.
  auto shared = std::make_shared<fw::Mutex<TestSession>>(std::move(session));
  auto map = co_await test_sessions.write();
  (*map)[std::move(test_id)] = std::move(shared);
}

fw::awaitable<SharedSession> AppState::remove_test_session(const std::string& test_id) {
  auto map = co_await test_sessions.write();
  auto it = map->find(test_id);
  // An absent id yields a null pointer rather than an error, both here and in get_test_session.
  if (it == map->end()) co_return nullptr;
  auto shared = std::move(it->second);
  map->erase(it);
  co_return shared;
}

fw::awaitable<SharedSession> AppState::get_test_session(const std::string& test_id) {
  auto map = co_await test_sessions.read();
  auto it = map->find(test_id);
  if (it == map->end()) co_return nullptr;
  co_return it->second;
}

fw::awaitable<std::vector<std::string>> AppState::test_session_ids() {
  auto map = co_await test_sessions.read();
  std::vector<std::string> ids;
  ids.reserve(map->size());
  for (const auto& [id, _] : *map) ids.push_back(id);
  co_return ids;
}

fw::awaitable<void> AppState::register_test_metadata(std::string test_id,
                                                     std::shared_ptr<TestProcessMetadata> metadata) {
  {
    // The write lock is scoped so that it is released before the debug line is logged.
    auto map = co_await test_metadata.write();
    (*map)[test_id] = std::move(metadata);
  }
  klog::debug(kTarget, "Registered test metadata for zombie monitoring: {}", test_id);
}

fw::awaitable<void> AppState::update_test_activity(const std::string& test_id) {
  auto map = co_await test_metadata.read();
  auto it = map->find(test_id);
  // A test without registered metadata is skipped silently, as in mark_close_requested and
  // mark_test_completed.
  if (it == map->end()) co_return;
  // The map's read lock is held while the metadata updates itself, so registering or removing
  // metadata waits for this update.
  co_await it->second->update_activity();
  klog::trace(kTarget, "Updated activity timestamp for test: {}", test_id);
}

fw::awaitable<void> AppState::mark_close_requested(const std::string& test_id) {
  auto map = co_await test_metadata.read();
  auto it = map->find(test_id);
  if (it == map->end()) co_return;
  co_await it->second->mark_close_requested();
  klog::info(kTarget, "Marked close requested for test: {}", test_id);
}

fw::awaitable<void> AppState::mark_test_completed(const std::string& test_id) {
  auto map = co_await test_metadata.read();
  auto it = map->find(test_id);
  if (it == map->end()) co_return;
  co_await it->second->mark_completed();
  klog::info(kTarget, "Marked test completed for: {}", test_id);
}

fw::awaitable<void> AppState::remove_test_metadata(const std::string& test_id) {
  bool removed = false;
  {
    auto map = co_await test_metadata.write();
    removed = map->erase(test_id) > 0;
  }
  // Logged only when an entry was actually erased, so removing an unknown id produces no log line.
  if (removed) klog::debug(kTarget, "Removed test metadata for: {}", test_id);
}

fw::awaitable<void> AppState::add_profile_browser(std::uint32_t pid, std::string profile_id) {
  {
    // One profile per PID: registering the same PID again overwrites its profile id.
    auto map = co_await profile_browsers.write();
    (*map)[pid] = profile_id;
  }
  klog::debug(kTarget, "Registered profile browser: {} (PID {})", profile_id, pid);
}

fw::awaitable<std::vector<std::pair<std::uint32_t, std::string>>> AppState::get_profile_browsers() {
  auto map = co_await profile_browsers.read();
  co_return std::vector<std::pair<std::uint32_t, std::string>>(map->begin(), map->end());
}

fw::awaitable<void> AppState::set_selected_profile(std::optional<std::string> profile_id) {
  auto g = co_await selected_profile.write();
  *g = std::move(profile_id);
}

fw::awaitable<std::optional<std::string>> AppState::get_selected_profile() {
  auto g = co_await selected_profile.read();
  co_return *g;
}

}  // namespace state

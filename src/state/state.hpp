/*
 * Declares the record of one test browser session and the single state object that holds all of
 * them. Sessions sit in a map keyed by test id, each behind its own mutex through SharedSession,
 * so one session can be locked and worked on after the map's lock is released. Beside the
 * sessions, the state keeps the control connection's status, sink and task, the zombie monitor's
 * per-test records and task, the browsers started for profiles, and the chosen profile.
 */
#pragma once
// The one application state shared by the commands, the control channel, the browser
// runtime and the zombie monitor. Every field has its own asynchronous lock.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/runtime.hpp"
#include "framework/ws_sink.hpp"
#include "messages/message_types.hpp"
#include "state/test_process_metadata.hpp"

namespace browser::cdp_client {
// Only declared here, so a session can hold shared pointers to them without this header including
// the browser client.
class Browser;
class Page;
}  // namespace browser::cdp_client

namespace state {

using websocket::message_types::ActiveSessionInfo;
using websocket::message_types::ConnectionStatus;
using websocket::message_types::SessionContext;
using browser::zombie_monitor::TestProcessMetadata;

struct TestSession {
  std::string test_id;
  SessionContext context = SessionContext::Unknown;
  std::uint32_t pid = 0;
  std::string user_data_dir;
  std::string cdp_url;
  std::uint64_t created_at = 0;  // Unix seconds
  std::shared_ptr<browser::cdp_client::Browser> browser;
  std::shared_ptr<browser::cdp_client::Page> page;
  // Optional, so a session can exist without a handler or bridge task.
  std::optional<fw::TaskHandle<void>> handler_task;
  fw::SharedWsSink bridge_sink;
  std::optional<fw::TaskHandle<void>> bridge_task;

  static TestSession new_(std::string test_id, SessionContext context, std::uint32_t pid,
                          std::string user_data_dir, std::string cdp_url);
};

using SharedSession = std::shared_ptr<fw::Mutex<TestSession>>;

class AppState {
 public:
  static std::shared_ptr<AppState> new_();

  // Begins at Disconnected.
  fw::RwLock<ConnectionStatus> status{ConnectionStatus::Disconnected};
  fw::RwLock<fw::SharedWsSink> control_sink;
  fw::Mutex<std::optional<fw::TaskHandle<void>>> control_task;
  fw::RwLock<std::unordered_map<std::string, SharedSession>> test_sessions;
  fw::RwLock<std::optional<std::string>> server_url;
  fw::RwLock<std::unordered_map<std::string, std::shared_ptr<TestProcessMetadata>>> test_metadata;
  fw::Mutex<std::optional<fw::TaskHandle<void>>> zombie_monitor_task;
  // Keyed by browser process id, each mapped to a profile id; get_profile_browsers returns these
  // as pairs.
  fw::RwLock<std::unordered_map<std::uint32_t, std::string>> profile_browsers;
  fw::RwLock<std::optional<std::string>> selected_profile;

  fw::awaitable<ConnectionStatus> get_status();
  fw::awaitable<void> set_status(ConnectionStatus status);
  fw::awaitable<std::vector<ActiveSessionInfo>> get_active_sessions();
  fw::awaitable<void> add_test_session(std::string test_id, TestSession session);
  // Returns the session's shared pointer, so a caller can still lock a session that has already
  // been taken out of the map.
  fw::awaitable<SharedSession> remove_test_session(const std::string& test_id);
  fw::awaitable<SharedSession> get_test_session(const std::string& test_id);
  // Copies of the test ids, taken under the read lock and released at once.
  fw::awaitable<std::vector<std::string>> test_session_ids();
  fw::awaitable<void> register_test_metadata(std::string test_id, std::shared_ptr<TestProcessMetadata> metadata);
  fw::awaitable<void> update_test_activity(const std::string& test_id);
  fw::awaitable<void> mark_close_requested(const std::string& test_id);
  fw::awaitable<void> mark_test_completed(const std::string& test_id);
  fw::awaitable<void> remove_test_metadata(const std::string& test_id);
  fw::awaitable<void> add_profile_browser(std::uint32_t pid, std::string profile_id);
  fw::awaitable<std::vector<std::pair<std::uint32_t, std::string>>> get_profile_browsers();
  fw::awaitable<void> set_selected_profile(std::optional<std::string> profile_id);
  fw::awaitable<std::optional<std::string>> get_selected_profile();
};

}  // namespace state

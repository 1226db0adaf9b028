/*
 * Maps command names from the front end to their bodies and runs them. The fixed table pairs each
 * name with a coroutine body; most bodies live in the subsystems that own them. command_dispatcher
 * looks a name up in the table. It answers is_in_applications_folder on the spot. For any other
 * entry with a body, it moves the call's arguments and reply into a spawned task, which sends the
 * body's result back. The shell's own bodies reach shared state through app_state.
 */
#include "shell/commands.hpp"

#include <array>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "browser/download.hpp"
#include "browser/profile_browser.hpp"
#include "browser/profiles.hpp"
#include "common/platform.hpp"
#include "framework/log.hpp"
#include "messages/message_types.hpp"
#include "messages/strict_json.hpp"
#include "shell/connection_commands.hpp"
#include "shell/session_commands.hpp"
#include "state/state.hpp"

namespace commands {
namespace {

constexpr std::string_view kTarget = "korvane_app_lib";

// ---- bodies of the shell's own commands ----

fw::awaitable<korvane::Result<json>> get_connection_status(fw::AppHandle app, CommandArgs) {
  auto st = app_state(app);
  auto status = co_await st->get_status();
  // The status enum becomes its wire text and is returned as a JSON string.
  co_return json(std::string(websocket::message_types::to_wire(status)));
}

fw::awaitable<korvane::Result<json>> get_active_sessions(fw::AppHandle app, CommandArgs) {
  auto st = app_state(app);
  auto sessions = co_await st->get_active_sessions();
  // The sessions are written to wire text, then parsed back so the reply carries a JSON value
  // rather than a string.
  co_return json::parse(websocket::message_types::write_active_sessions(sessions));
}

fw::awaitable<korvane::Result<json>> set_selected_browser_profile(fw::AppHandle app, CommandArgs args) {
  auto st = app_state(app);
  auto profile = args.opt_text("profileId");
  // A profileId that opt_text rejects fails the command before the state is touched.
  if (!profile) co_return korvane::fail(profile.error());
  co_await st->set_selected_profile(*profile);
  co_return json(nullptr);
}

fw::awaitable<korvane::Result<json>> get_selected_browser_profile(fw::AppHandle app, CommandArgs) {
  auto st = app_state(app);
  auto profile = co_await st->get_selected_profile();
  // No selected profile comes back as JSON null.
  co_return profile ? json(*profile) : json(nullptr);
}

struct Entry {
  std::string_view name;
  CommandBody body;  // null: not built into this agent yet, so the name is declined
};

// The nineteen commands. Bodies live with the subsystems that own them.
const std::array<Entry, 19>& table() {
  // A function-local static, so the table is built once, on the first lookup.
  static const std::array<Entry, 19> t{{
      {"connect_control_channel", &connect_control_channel},
      {"disconnect_control_channel", &disconnect_control_channel},
      {"get_connection_status", &get_connection_status},
      {"get_active_sessions", &get_active_sessions},
      {"force_close_test", &session::force_close_test},
      {"set_selected_browser_profile", &set_selected_browser_profile},
      {"get_selected_browser_profile", &get_selected_browser_profile},
      {"start_screencast", &session::start_screencast},
      {"stop_screencast", &session::stop_screencast},
      {"reveal_app_in_finder", &session::reveal_app_in_finder},
      {"is_in_applications_folder", nullptr},  // answered on the spot
      {"list_browser_profiles", &browser::profiles::cmd::list_browser_profiles},
      {"create_browser_profile", &browser::profiles::cmd::create_browser_profile},
      {"delete_browser_profile", &browser::profiles::cmd::delete_browser_profile},
      {"launch_profile_browser", &browser::profiles::cmd::launch_profile_browser},
      {"check_chrome_installed", &browser::download::cmd::check_chrome_installed},
      {"get_chrome_ever_installed", &browser::download::cmd::get_chrome_ever_installed},
      {"mark_chrome_installed", &browser::download::cmd::mark_chrome_installed},
      {"download_chrome_runtime", &browser::download::cmd::download_chrome_runtime},
  }};
  return t;
}

}  // namespace

std::shared_ptr<state::AppState> app_state(const fw::AppHandle& app) { return app->try_state<state::AppState>(); }

bool is_in_applications_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link can't be read, the failure is logged and the answer is false.
  if (ec) {
    klog::error(kTarget, "Failed to get current executable path: {}", ec.message());
    return false;
  }
  auto text = exe.string();
  // A path that is not valid text cannot lie in the applications folder.
  auto valid = json(text).dump(-1, ' ', false, json::error_handler_t::strict);
  (void)valid;
  return platform::in_applications_folder(text);
}

bool command_dispatcher(fw::AppHandle app, fw::Invoke& call) {
  const std::string& name = call.command;
  // Table names run from 15 characters ("stop_screencast") to 28 ("set_selected_browser_profile").
  // A name outside that range can match no entry and is declined without a scan.
  if (name.size() < 15 || name.size() > 28) return false;
  for (const auto& entry : table()) {
    if (entry.name != name) continue;
    if (name == "is_in_applications_folder") {
      bool answer = false;
      try {
        // This runs synchronously and replies before returning, with no task spawned.
        answer = is_in_applications_folder();
      } catch (const std::exception&) {
        answer = false;  // not valid text
      }
      call.reply(json(answer));
      return true;
    }
    // A known name with a null body is declined, the same as an unknown name.
    if (!entry.body) return false;
    auto body = entry.body;
    // Arguments and reply are moved out of the call because the spawned task outlives this
    // dispatch.
    CommandArgs args(call.command, std::move(call.args));
    auto reply = std::move(call.reply);
    // The lambda captures nothing and takes everything by value, so all it uses lives in the
    // coroutine frame rather than in a lambda object that is gone after spawn.
    fw::spawn([](CommandBody body, fw::AppHandle app, CommandArgs args,
                 std::function<void(korvane::Result<json>)> reply) -> fw::awaitable<void> {
      auto result = co_await body(std::move(app), std::move(args));
      reply(std::move(result));
    }(body, std::move(app), std::move(args), std::move(reply)));
    return true;
  }
  // No entry matched the name.
  return false;
}

}  // namespace commands

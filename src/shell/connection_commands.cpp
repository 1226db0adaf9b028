#include "shell/connection_commands.hpp"

#include "channel/control_channel.hpp"
#include "framework/log.hpp"
#include "state/state.hpp"

namespace commands {
namespace {

constexpr std::string_view kTarget = "korvane_app_lib";
using websocket::ConnectionStatus;

void emit(const fw::AppHandle& app, const std::string& event, fw::json payload = nullptr) {
  (void)app->emit(event, payload);
}

}  // namespace

fw::awaitable<void> control_channel_task(fw::AppHandle app, std::shared_ptr<state::AppState> state,
                                         std::string server_url, std::string token) {
  auto result = co_await websocket::control_channel::connect_control_channel(app, state, std::move(server_url),
                                                                            std::move(token));
  if (result) {
    klog::info(kTarget, "Control channel task completed");
    co_return;
  }
  klog::error(kTarget, "Control channel error: {}", result.error());
  emit(app, "control-channel:error", fw::json{{"message", result.error()}});
  co_await state->set_status(ConnectionStatus::Error);
}

fw::awaitable<korvane::Result<json>> connect_control_channel(fw::AppHandle app, CommandArgs args) {
  // A rejected argument writes no entry line: the arguments are read first.
  auto server_url = args.text("serverUrl");
  if (!server_url) co_return korvane::fail(server_url.error());
  auto token = args.text("token");
  if (!token) co_return korvane::fail(token.error());
  klog::info(kTarget, "Command: connect_control_channel");
  auto state = app_state(app);

  // The task lock is held from the guard's checks until the new task's handle is stored,
  // so two connects that overlap never both start a connection. It is let go only to run
  // the disconnect of a reconnect, after which the guard runs again.
  for (;;) {
    auto task = co_await state->control_task.lock();
    if (*task && (*task)->is_finished()) task->reset();
    auto running = [&] { return task->has_value() && !(*task)->is_finished(); };

    auto status = co_await state->get_status();
    if (status == ConnectionStatus::Connected) {
      bool writer = false;
      {
        auto sink = co_await state->control_sink.read();
        writer = *sink != nullptr;
      }
      bool same_url = false;
      {
        auto url = co_await state->server_url.read();
        same_url = url->has_value() && **url == *server_url;
      }
      if (!writer || !same_url) {
        klog::warn(kTarget, "Connected state is inconsistent; reconnecting control channel");
        task.unlock();
        (void)co_await websocket::control_channel::disconnect_control_channel(app, state);
        continue;
      }
      if (running()) {
        klog::info(kTarget, "Control channel already Connected. Skipping duplicate connect.");
        emit(app, "control-channel:connected");
        co_return json(nullptr);
      }
    } else if (status == ConnectionStatus::Connecting && running()) {
      klog::info(kTarget, "Control channel already Connecting. Skipping duplicate connect.");
      emit(app, "control-channel:connecting");
      co_return json(nullptr);
    }

    // A connect right behind this one must see a connection being opened, even before
    // the new task has run its first step.
    co_await state->set_status(ConnectionStatus::Connecting);
    // The channel works through its frames one at a time, each a few short steps: on a
    // chained strand those steps follow each other on one thread without wake-ups.
    *task = fw::spawn_on(fw::make_chained_strand(), control_channel_task(app, state, *server_url, *token));
    co_return json(nullptr);
  }
}

fw::awaitable<korvane::Result<json>> disconnect_control_channel(fw::AppHandle app, CommandArgs) {
  klog::info(kTarget, "Command: disconnect_control_channel");
  auto state = app_state(app);
  (void)co_await websocket::control_channel::disconnect_control_channel(app, state);
  co_return json(nullptr);
}

}  // namespace commands

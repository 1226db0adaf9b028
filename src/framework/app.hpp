#pragma once
// The seam between the agent and the desktop framework: events to the page, native
// listeners, managed state, paths, the store, plug-ins and window "main". Two back ends
// implement it: the GTK application (gtk_app.cpp) and the headless one (headless_app.cpp)
// used by the test host and the tests. Nothing of GTK or WebKit is visible here.
#include <nlohmann/json.hpp>

#include <any>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "framework/permissions.hpp"
#include "framework/runtime.hpp"
#include "framework/store.hpp"

namespace fw {

class App;
using AppHandle = std::shared_ptr<App>;

struct Paths {
  std::filesystem::path data_dir;  // application data directory (per identifier)
  std::filesystem::path log_dir;
  std::filesystem::path temp_dir;
};

// Where the application's directories lie on this platform.
Paths default_paths(const std::string& identifier);

// ---------------------------------------------------------------------------------------
// Window

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Moved, Resized, Other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Whether the window carries its own web view.
  virtual bool has_webview() const { return true; }
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  // Ends the window without raising a new close request.
  virtual korvane::Result<void> destroy() = 0;
  // One handler for every event of this window; called on the main thread.
  virtual void on_window_event(std::function<void(WindowEvent&)> handler) = 0;
};

// ---------------------------------------------------------------------------------------
// Commands and plug-ins

// One call from the page: a command name and either JSON arguments or raw bytes.
struct Invoke {
  std::string command;
  std::variant<json, std::vector<std::uint8_t>> args = json::object();
  std::string window_label = "main";
  std::string origin;  // the calling page's origin; empty for native callers (test host)
  bool local_origin = true;
  // Writes the one reply: a value, or an error text.
  std::function<void(korvane::Result<json>)> reply;
};

// Application command handler: true when it took the call, false to decline it.
using InvokeHandler = std::function<bool(AppHandle, Invoke&)>;

using PluginCommand = std::function<awaitable<korvane::Result<json>>(AppHandle, json args)>;
// A command whose values the permission list limits (URLs, paths, programs): it gets the
// scope of the page call that admitted it, or null for native callers (not limited).
using ScopedPluginCommand = std::function<awaitable<korvane::Result<json>>(
    AppHandle, json args, std::shared_ptr<const permissions::CallScope> scope)>;

struct Plugin {
  std::string name;  // "store", "http", "deep-link", ...
  std::map<std::string, PluginCommand> commands;
  std::map<std::string, ScopedPluginCommand> scoped_commands;
  bool has_command(const std::string& c) const { return commands.count(c) || scoped_commands.count(c); }
  std::function<void(AppHandle)> setup;  // called once the application is built
  // When set, the plug-in's commands start on this strand, one after another in the order
  // they were dispatched; otherwise each starts on a strand of its own.
  std::optional<Executor> in_order;
};

// ---------------------------------------------------------------------------------------
// The application

class App : public std::enable_shared_from_this<App> {
 public:
  virtual ~App() = default;

  // Sends an event to the page (JSON payload) and to native listeners of that name.
  korvane::Result<void> emit(const std::string& event, const json& payload);
  using Listener = std::function<void(const json& payload)>;
  std::uint64_t listen(const std::string& event, Listener listener);
  void unlisten(std::uint64_t id);
  // The page registered a listener for an event (its bridge says so through the event
  // module's "listen"); hooks learn of it, e.g. to deliver what waited for a listener.
  using PageListenHook = std::function<void(const std::string& event)>;
  void on_page_listen(PageListenHook hook);
  void page_listened(const std::string& event);

  const Paths& paths() const { return paths_; }
  Store& store(const std::string& file_name);
  // Whether store(file_name) was opened in this run.
  bool has_store(const std::string& file_name) const;

  // Managed state, looked up by type.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lk(mu_);
    managed_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> try_state() {
    std::lock_guard lk(mu_);
    auto it = managed_.find(std::type_index(typeid(T)));
    if (it == managed_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // Window by label, or null.
  virtual std::shared_ptr<Window> get_window(const std::string& label) = 0;

  // Plug-ins, in registration order.
  const std::vector<Plugin>& plugins() const { return plugins_; }
  const Plugin* plugin(const std::string& name) const;

  // Dispatches one call: application commands go to the invoke handler, "plugin:x|y" to
  // the plug-in (or a core module: "event", "app"). Declined or unknown calls are answered
  // "Command {} not found". Page calls (with an origin) of plug-in commands are checked
  // against the permission list first; application commands only from the local origin.
  void dispatch(Invoke call);

  // Asks the event loop to end with this exit status.
  virtual void exit(int code) = 0;
  virtual void restart();

  // The page (the process plug-in's exit and restart, also the restart after an update)
  // asks the application to end. The shutdown hook, when the application installed one,
  // runs first and ends the application its own way (its window "main" goes); the exit
  // or restart follows in any case. The exit status and the restart are noted at once,
  // so that the end of the event loop, whatever brings it, honours them. When the end was
  // decided already, the call joins that end and changes nothing.
  void request_end(int code, bool restart);
  using ShutdownHook = std::function<awaitable<void>()>;
  void set_shutdown_hook(ShutdownHook hook);
  // One end per application: the first exit, restart or close of window "main" (a
  // termination signal closes it) decides the status and whether the program starts
  // again, and its caller runs the one shutdown. True for that first call only; a later
  // one joins the shutdown already under way.
  bool decide_end(int code, bool restart);
  // What decided the end: the status (unset while nothing has) and the restart.
  std::optional<int> requested_exit_code() const;
  bool restart_requested() const;

  // The arguments the process was started with (deep links of a first launch).
  const std::vector<std::string>& launch_args() const { return launch_args_; }
  void set_launch_args(std::vector<std::string> args) { launch_args_ = std::move(args); }
  void set_paths(Paths p) { paths_ = std::move(p); }

  const struct Context& context() const { return *context_; }

 protected:
  virtual korvane::Result<void> emit_to_page(const std::string& event, const json& payload) = 0;
  // Whether a page call of a plug-in command is allowed (the window's permission list).
  // Calls without an origin come from native callers and are not checked.
  virtual korvane::Result<void> check_plugin_call(const Invoke& call);
  // The permission check with the scope it grants (null scope for native callers).
  korvane::Result<std::shared_ptr<const permissions::CallScope>> admit_plugin_call(const Invoke& call);
  // The framework's own modules reachable from the page ("event", "app").
  std::vector<Plugin> core_modules_;

  Paths paths_;
  std::vector<Plugin> plugins_;
  InvokeHandler invoke_handler_;
  std::vector<std::string> launch_args_;
  std::shared_ptr<const struct Context> context_;

  friend class Builder;

 private:
  mutable std::mutex mu_;
  std::map<std::type_index, std::any> managed_;
  std::map<std::string, std::unique_ptr<Store>> stores_;
  std::uint64_t next_listener_ = 1;
  std::map<std::uint64_t, std::pair<std::string, Listener>> listeners_;
  std::vector<PageListenHook> page_listen_hooks_;
  ShutdownHook shutdown_hook_;
  std::optional<int> requested_exit_code_;
  bool restart_requested_ = false;
};

// What the application is built from (the compiled-in context).
struct Context {
  std::string product_name;  // "Korvane QA Platform"
  std::string version;
  std::string identifier;
  json config = json::object();  // the configuration document (windows, security, plug-ins)
  json permissions = json::object();  // resolved permission grants of the window
  // Built from `permissions`; checks page calls of plug-in commands.
  std::shared_ptr<const permissions::Authority> authority;
  std::string csp;  // the security policy, completed per HTML response
};

// Assembles an application: plug-ins, the command handler, the setup hook.
class Builder {
 public:
  Builder& plugin(Plugin p);
  Builder& invoke_handler(InvokeHandler h);
  Builder& setup(std::function<korvane::Result<void>(AppHandle)> hook);
  // Fills a freshly constructed back end (GTK or headless) and calls the plug-ins' setup
  // and then the setup hook.
  korvane::Result<void> build_into(const AppHandle& app, const Context& context);

 private:
  std::vector<Plugin> plugins_;
  InvokeHandler invoke_handler_;
  std::function<korvane::Result<void>(AppHandle)> setup_;
};

}  // namespace fw

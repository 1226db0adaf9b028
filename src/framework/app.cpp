/*
 * Implements the back-end-independent half of the application: directory defaults, native event
 * listeners and page-listen hooks, lazily opened stores, the one-time end decision with its
 * optional shutdown hook, permission admission, and routing of page calls. Builder::build_into
 * must run first, because it fills the paths, context, plug-ins, core modules and handler that
 * dispatch and admit_plugin_call read. dispatch splits calls by the "plugin:" prefix: plug-in
 * calls pass the permission check and then run as coroutines on a strand, while application calls
 * go to the invoke handler. Shared maps sit behind one mutex; callbacks are copied out under it
 * and run after it is released.
 */
#include "framework/app.hpp"
#include "framework/relaunch.hpp"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <system_error>

namespace fw {

// With HOME unset, /tmp stands in for it. Example on Linux with HOME=/home/a and no XDG_DATA_HOME:
// identifier "com.x" gives data /home/a/.local/share/com.x, with logs in its "logs" subdirectory.
Paths default_paths(const std::string& identifier) {
  Paths p;
  const char* home = std::getenv("HOME");
  std::filesystem::path base;
#ifdef __APPLE__
  base = std::filesystem::path(home ? home : "/tmp") / "Library" / "Application Support";
  p.data_dir = base / identifier;
  p.log_dir = std::filesystem::path(home ? home : "/tmp") / "Library" / "Logs" / identifier;
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg)
    base = xdg;
  else
    base = std::filesystem::path(home ? home : "/tmp") / ".local" / "share";
  p.data_dir = base / identifier;
  p.log_dir = p.data_dir / "logs";
#endif
  std::error_code ec;
  // The error-code overload does not throw; on failure the temp directory falls back to /tmp.
  p.temp_dir = std::filesystem::temp_directory_path(ec);
  if (ec) p.temp_dir = "/tmp";
  return p;
}

// ---------------------------------------------------------------------------------------

korvane::Result<void> App::emit(const std::string& event, const json& payload) {
  // Listeners are copied under the lock and called after it is released, so a listener may itself
  // call listen, unlisten or emit without deadlocking on the non-recursive mutex. They run in id
  // order, before the page is sent the event.
  std::vector<Listener> targets;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, entry] : listeners_)
      if (entry.first == event) targets.push_back(entry.second);
  }
  for (auto& l : targets) l(payload);
  return emit_to_page(event, payload);
}

std::uint64_t App::listen(const std::string& event, Listener listener) {
  std::lock_guard lk(mu_);
  // Ids start at 1 and only increase, so an id is never handed out twice and unlisten of a stale
  // id erases nothing.
  auto id = next_listener_++;
  listeners_[id] = {event, std::move(listener)};
  return id;
}

void App::unlisten(std::uint64_t id) {
  std::lock_guard lk(mu_);
  listeners_.erase(id);
}

void App::on_page_listen(PageListenHook hook) {
  std::lock_guard lk(mu_);
  page_listen_hooks_.push_back(std::move(hook));
}

void App::page_listened(const std::string& event) {
  std::vector<PageListenHook> hooks;
  {
    std::lock_guard lk(mu_);
    // The hooks are copied for the same reason as in emit: a hook may register another hook.
    hooks = page_listen_hooks_;
  }
  for (auto& h : hooks) h(event);
}

Store& App::store(const std::string& file_name) {
  std::lock_guard lk(mu_);
  // operator[] inserts an empty slot on first use, so each file name opens one Store under
  // data_dir. The reference returned stays valid because the map never moves the Store it owns.
  auto& slot = stores_[file_name];
  if (!slot) slot = std::make_unique<Store>(paths_.data_dir / file_name);
  return *slot;
}

bool App::has_store(const std::string& file_name) const {
  std::lock_guard lk(mu_);
  return stores_.contains(file_name);
}

const Plugin* App::plugin(const std::string& name) const {
  // The first registered plug-in with the name wins.
  for (const auto& p : plugins_)
    if (p.name == name) return &p;
  return nullptr;
}

void App::restart() {
  // The back ends that can re-launch the process override this.
  exit(0);
}

void App::set_shutdown_hook(ShutdownHook hook) {
  std::lock_guard lk(mu_);
  shutdown_hook_ = std::move(hook);
}

std::optional<int> App::requested_exit_code() const {
  std::lock_guard lk(mu_);
  return requested_exit_code_;
}

bool App::restart_requested() const {
  std::lock_guard lk(mu_);
  return restart_requested_;
}

bool App::decide_end(int code, bool restart) {
  std::lock_guard lk(mu_);
  // Only the first caller records the status and restart flag; every later call returns false.
  if (requested_exit_code_) return false;
  requested_exit_code_ = code;
  restart_requested_ = restart;
  return true;
}

void App::request_end(int code, bool restart) {
  // A later request joins the end already decided and runs neither the hook nor a second exit.
  if (!decide_end(code, restart)) return;
  ShutdownHook hook;
  {
    std::lock_guard lk(mu_);
    hook = shutdown_hook_;
  }
  // The closure holds a strong handle, so the application outlives the spawned coroutine that
  // calls it.
  auto end = [self = shared_from_this(), code, restart] {
    if (restart)
      self->restart();
    else
      self->exit(code);
  };
  if (!hook) {
    end();
    return;
  }
  fw::spawn_fn([hook = std::move(hook), end]() -> awaitable<void> {
    co_await hook();
    end();
  });
}

korvane::Result<std::shared_ptr<const permissions::CallScope>> App::admit_plugin_call(const Invoke& call) {
  // No origin means a native caller: admitted with a null scope, so scoped commands are not
  // limited.
  if (call.origin.empty()) return std::shared_ptr<const permissions::CallScope>();
  // A page call is refused when no permission authority was built.
  if (!context_ || !context_->authority)
    return korvane::fail(call.command + " not allowed: the window has no permission list");
  auto scope = context_->authority->check(call.command, call.window_label, call.local_origin);
  if (!scope) return korvane::fail(scope.error());
  return std::make_shared<const permissions::CallScope>(std::move(*scope));
}

korvane::Result<void> App::check_plugin_call(const Invoke& call) {
  auto r = admit_plugin_call(call);
  if (!r) return korvane::fail(r.error());
  return {};
}

namespace {

// Event names the page may use: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(const std::string& name) {
  // Example: "app/ready" passes, while "a b" and "" fail.
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

Plugin core_event_module() {
  Plugin p;
  p.name = "event";
  auto emit = [](AppHandle app, json args) -> awaitable<korvane::Result<json>> {
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
      co_return korvane::fail("missing event name");
    auto name = args["event"].get<std::string>();
    if (!valid_event_name(name)) co_return korvane::fail("invalid event name: " + name);
    // A missing payload is sent as null.
    auto r = app->emit(name, args.value("payload", json(nullptr)));
    if (!r) co_return korvane::fail(r.error());
    co_return json(nullptr);
  };
  p.commands["emit"] = emit;
  // emit_to runs the same body as emit, so any target argument is not read.
  p.commands["emit_to"] = emit;
  // The page keeps its own listeners; every event reaches it.
  p.commands["listen"] = [](AppHandle app, json args) -> awaitable<korvane::Result<json>> {
    // These ids come from one process-wide counter, separate from App::listen ids; "unlisten" does
    // nothing natively.
    static std::atomic<std::uint64_t> next{1};
    auto id = next++;
    if (args.is_object() && args.contains("event") && args["event"].is_string())
      app->page_listened(args["event"].get<std::string>());
    co_return json(id);
  };
  p.commands["unlisten"] = [](AppHandle, json) -> awaitable<korvane::Result<json>> { co_return json(nullptr); };
  return p;
}

Plugin core_app_module() {
  Plugin p;
  p.name = "app";
  p.commands["version"] = [](AppHandle app, json) -> awaitable<korvane::Result<json>> {
    co_return json(app->context().version);
  };
  p.commands["name"] = [](AppHandle app, json) -> awaitable<korvane::Result<json>> {
    co_return json(app->context().product_name);
  };
  p.commands["identifier"] = [](AppHandle app, json) -> awaitable<korvane::Result<json>> {
    co_return json(app->context().identifier);
  };
  p.commands["bundle_type"] = [](AppHandle, json) -> awaitable<korvane::Result<json>> { co_return json(nullptr); };
  p.commands["framework_version"] = [](AppHandle, json) -> awaitable<korvane::Result<json>> {
    co_return json("1.0.0");
  };
  return p;
}

// A command that read a value of the wrong kind still answers, and says so: a page call
// that never settles would hang whoever waits for it.
std::string unread_arguments(const std::string& command, const nlohmann::json::exception& e) {
  return "invalid arguments for " + command + ": " + e.what();
}

}  // namespace

void App::dispatch(Invoke call) {
  const std::string& name = call.command;
  // rfind at position 0 tests only for the prefix.
  if (name.rfind("plugin:", 0) == 0) {
    // The permission list first: a page learns nothing about commands it may not call.
    auto scope = admit_plugin_call(call);
    if (!scope) {
      call.reply(korvane::fail(scope.error()));
      return;
    }
    auto bar = name.find('|');
    // Example "plugin:store|get": the bar is at 12, so the plug-in is substr(7, 5) = "store" and
    // the command is "get". Without a bar, both names are empty.
    std::string plugin_name = bar == std::string::npos ? "" : name.substr(7, bar - 7);
    std::string command = bar == std::string::npos ? "" : name.substr(bar + 1);
    const Plugin* p = plugin(plugin_name);
    // A registered plug-in shadows a core module with the same name.
    if (!p)
      for (const auto& m : core_modules_)
        if (m.name == plugin_name) p = &m;
    if (!p || !p->has_command(command)) {
      call.reply(korvane::fail("Command " + name + " not found"));
      return;
    }
    // Raw byte arguments are not passed to plug-ins; they receive an empty object instead.
    json args = std::holds_alternative<json>(call.args) ? std::get<json>(call.args) : json::object();
    auto self = shared_from_this();
    auto strand = p->in_order ? *p->in_order : make_strand();
    // When a name is in both maps, the scoped command is used.
    if (auto it = p->scoped_commands.find(command); it != p->scoped_commands.end()) {
      // The coroutine lambda captures nothing and takes everything as parameters, so the values
      // live in the coroutine frame; captures would dangle once the temporary lambda and the call
      // are gone.
      spawn_on(strand, [](ScopedPluginCommand fn, AppHandle app, json args,
                          std::shared_ptr<const permissions::CallScope> scope,
                          std::function<void(korvane::Result<json>)> reply, std::string name) -> awaitable<void> {
        korvane::Result<json> result = korvane::fail("");
        try {
          result = co_await fn(app, std::move(args), std::move(scope));
        } catch (const nlohmann::json::exception& e) {
          result = korvane::fail(unread_arguments(name, e));
        }
        reply(std::move(result));
      }(it->second, self, std::move(args), std::move(*scope), std::move(call.reply), name));
      return;
    }
    auto fn = p->commands.at(command);
    spawn_on(strand, [](PluginCommand fn, AppHandle app, json args, std::function<void(korvane::Result<json>)> reply,
                        std::string name) -> awaitable<void> {
      korvane::Result<json> result = korvane::fail("");
      try {
        result = co_await fn(app, std::move(args));
      } catch (const nlohmann::json::exception& e) {
        result = korvane::fail(unread_arguments(name, e));
      }
      reply(std::move(result));
    }(std::move(fn), self, std::move(args), std::move(call.reply), name));
    return;
  }
  // Application commands: any page of the app's own origin, never a remote page.
  if (!call.origin.empty() && !call.local_origin) {
    call.reply(korvane::fail("Command " + name + " not allowed from origin " + call.origin));
    return;
  }
  // The reply is copied first because a handler that takes the call may move it out of the call it
  // receives by reference.
  auto reply = call.reply;
  // A missing handler counts as declining.
  bool taken = invoke_handler_ && invoke_handler_(shared_from_this(), call);
  if (!taken) reply(korvane::fail("Command " + name + " not found"));
}

// ---------------------------------------------------------------------------------------

Builder& Builder::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler h) {
  invoke_handler_ = std::move(h);
  return *this;
}
Builder& Builder::setup(std::function<korvane::Result<void>(AppHandle)> hook) {
  setup_ = std::move(hook);
  return *this;
}

// Paths set beforehand through set_paths are kept; the defaults apply only while data_dir is
// empty. The plug-ins' setup runs in registration order after the context, core modules and
// handler are in place, and the application's setup hook runs last, with its result returned.
korvane::Result<void> Builder::build_into(const AppHandle& app, const Context& context) {
  // Read now, before an update can replace the file.
  (void)executable_path();
  if (app->paths_.data_dir.empty()) app->paths_ = default_paths(context.identifier);
  make_private_dir(app->paths_.data_dir);
  app->context_ = std::make_shared<const Context>(context);
  app->plugins_ = plugins_;
  app->core_modules_ = {core_event_module(), core_app_module()};
  app->invoke_handler_ = invoke_handler_;
  for (auto& p : app->plugins_)
    if (p.setup) p.setup(app);
  if (setup_) return setup_(app);
  return {};
}

}  // namespace fw

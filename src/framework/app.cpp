#include "framework/app.hpp"
#include "framework/file_writes.hpp"
#include "framework/log.hpp"
#include "framework/relaunch.hpp"
#include "framework/store_file.hpp"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fw {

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
  p.temp_dir = std::filesystem::temp_directory_path(ec);
  if (ec) p.temp_dir = "/tmp";
  return p;
}

// ---------------------------------------------------------------------------------------

void make_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);
  }
  // A directory of ours made by an earlier version with the default mode is closed too.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) != 0)
    ::chmod(dir.c_str(), 0700);
}

Store::Store(std::filesystem::path file) : file_(std::move(file)) {}

namespace {

constexpr const char* kStoreTarget = "korvane_app_lib::store";

// What opening a store file found.
struct StoreFileText {
  enum State { Missing, Read, NotRegular, Failed } state = Missing;
  std::string text;
};

StoreFileText read_store_file(const std::filesystem::path& file) {
  // Opened without blocking (a FIFO would wait for a writer here), then anything but a
  // regular file is refused: a FIFO or a device never ends, a directory is no text.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {errno == ENOENT || errno == ENOTDIR ? StoreFileText::Missing : StoreFileText::Failed, {}};
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {stated ? StoreFileText::NotRegular : StoreFileText::Failed, {}};
  }
  StoreFileText out{StoreFileText::Read, {}};
  char buf[64 * 1024];
  for (;;) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return {StoreFileText::Failed, {}};
    }
    if (n == 0) break;
    out.text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

std::string Store::temp_prefix() const { return "." + file_.filename().string() + ".tmp-"; }

void Store::sweep_locked() {
  if (swept_) return;
  swept_ = true;
  // A save killed between its write and its rename leaves its temporary file, with
  // whatever the store held (auth.json: the refresh token).
  for (const auto& f : remove_files_of_ended_processes(file_.parent_path(), temp_prefix()))
    klog::info(kStoreTarget, "Removed {}, left by a save that did not finish", f.string());
}

void Store::load_locked() {
  sweep_locked();
  if (loaded_) return;
  loaded_ = true;
  auto file = read_store_file(file_);
  if (file.state == StoreFileText::NotRegular) {
    klog::warn(kStoreTarget, "Store file {} is not a regular file; started empty", file_.string());
    return;
  }
  if (file.state != StoreFileText::Read) return;
  auto parsed = read_store_text(file.text);
  if (parsed) {
    values_ = std::move(*parsed);
    return;
  }
  if (file.text.find_first_not_of(" \t\r\n") == std::string::npos) return;  // empty: nothing to keep
  // A file we can't read as values would be overwritten by the next save: move it aside
  // first, so that whatever it holds is still there for the user, and go on empty.
  auto kept = file_;
  kept += ".unreadable-" + std::to_string(std::time(nullptr));
  std::error_code ec;
  std::filesystem::rename(file_, kept, ec);
  if (ec)
    klog::warn(kStoreTarget, "Store file {} {} and could not be moved aside: {}", file_.string(), parsed.error(),
               ec.message());
  else
    klog::warn(kStoreTarget, "Store file {} {}; kept it as {} and started empty", file_.string(), parsed.error(),
               kept.string());
}

std::optional<json> Store::get(const std::string& key) {
  std::lock_guard lk(mu_);
  load_locked();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}
void Store::set(const std::string& key, json value) {
  std::lock_guard lk(mu_);
  load_locked();
  values_[key] = std::move(value);
}
bool Store::erase(const std::string& key) {
  std::lock_guard lk(mu_);
  load_locked();
  return values_.erase(key) > 0;
}
bool Store::has(const std::string& key) {
  std::lock_guard lk(mu_);
  load_locked();
  return values_.contains(key);
}
std::vector<std::string> Store::keys() {
  std::lock_guard lk(mu_);
  load_locked();
  std::vector<std::string> out;
  for (auto it = values_.begin(); it != values_.end(); ++it) out.push_back(it.key());
  return out;
}
json Store::entries() {
  std::lock_guard lk(mu_);
  load_locked();
  return values_;
}
void Store::clear() {
  std::lock_guard lk(mu_);
  sweep_locked();
  loaded_ = true;
  values_ = json::object();
}
korvane::Result<void> Store::reload() {
  std::lock_guard lk(mu_);
  sweep_locked();
  auto file = read_store_file(file_);
  switch (file.state) {
    case StoreFileText::Missing:
      values_ = json::object();
      loaded_ = true;
      return {};
    case StoreFileText::NotRegular: return korvane::fail("Store file " + file_.string() + " is not a regular file");
    case StoreFileText::Failed: return korvane::fail("Failed to read store " + file_.string());
    case StoreFileText::Read: break;
  }
  auto parsed = read_store_text(file.text);
  if (!parsed) return korvane::fail("Store file " + file_.string() + " " + parsed.error());
  values_ = std::move(*parsed);
  loaded_ = true;
  return {};
}

awaitable<korvane::Result<void>> Store::save_async() {
  const std::uint64_t asked = ++saves_asked_;
  auto turn = co_await save_turn_.lock();
  // A write that started after this save was asked for has ended: it held these values.
  if (saves_written_ >= asked) co_return last_write_;
  // This write reads the values after every save asked for so far: it stands for them all.
  const std::uint64_t covered = saves_asked_.load();
  auto write = [this] { return save(); };
  auto written = co_await spawn_blocking(std::move(write));
  saves_written_ = covered;
  last_write_ = written;
  co_return written;
}

korvane::Result<void> Store::save() {
  // One save at a time: each writes the values as they are when its turn comes, so the
  // last save to finish leaves the newest values, never an older snapshot.
  std::lock_guard saving(save_mu_);
  std::string text;
  {
    std::lock_guard lk(mu_);
    load_locked();
    text = write_store_text(values_);
  }
  make_private_dir(file_.parent_path());
  // A temporary file of its own beside the store file (same directory: the rename stays on
  // one file system). Store files may hold secrets (auth.json holds the refresh token):
  // owner only, from the moment the file exists.
  auto created = create_exclusive_file(file_.parent_path(), temp_prefix());
  int fd = created.fd;
  const std::filesystem::path tmp = std::move(created.path);
  if (fd < 0) return korvane::fail("Failed to write store " + file_.string() + ": " + os_error(created.err));
  // Every error is taken before the clean-up, whose calls overwrite errno.
  auto failed = [&](const char* what, int e) -> korvane::Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return korvane::fail(std::string(what) + file_.string() + ": " + os_error(e));
  };
  if (int e = write_all(fd, text)) return failed("Failed to write store ", e);
  // On disk before the rename: a crash then leaves the old file or the new one, whole.
  if (::fsync(fd) != 0) return failed("Failed to write store ", errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return failed("Failed to write store ", errno);
  if (::rename(tmp.c_str(), file_.c_str()) != 0) return failed("Failed to replace store ", errno);
  // The rename itself reaches the disk with the directory. (The new file is in place by
  // now; a folder that cannot be synced does not undo that.)
  int dir = ::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

// ---------------------------------------------------------------------------------------

korvane::Result<void> App::emit(const std::string& event, const json& payload) {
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
    hooks = page_listen_hooks_;
  }
  for (auto& h : hooks) h(event);
}

Store& App::store(const std::string& file_name) {
  std::lock_guard lk(mu_);
  auto& slot = stores_[file_name];
  if (!slot) slot = std::make_unique<Store>(paths_.data_dir / file_name);
  return *slot;
}

bool App::has_store(const std::string& file_name) const {
  std::lock_guard lk(mu_);
  return stores_.contains(file_name);
}

const Plugin* App::plugin(const std::string& name) const {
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
  if (requested_exit_code_) return false;
  requested_exit_code_ = code;
  restart_requested_ = restart;
  return true;
}

void App::request_end(int code, bool restart) {
  if (!decide_end(code, restart)) return;
  ShutdownHook hook;
  {
    std::lock_guard lk(mu_);
    hook = shutdown_hook_;
  }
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
  if (call.origin.empty()) return std::shared_ptr<const permissions::CallScope>();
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
    auto r = app->emit(name, args.value("payload", json(nullptr)));
    if (!r) co_return korvane::fail(r.error());
    co_return json(nullptr);
  };
  p.commands["emit"] = emit;
  p.commands["emit_to"] = emit;
  // The page keeps its own listeners; every event reaches it.
  p.commands["listen"] = [](AppHandle app, json args) -> awaitable<korvane::Result<json>> {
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
  if (name.rfind("plugin:", 0) == 0) {
    // The permission list first: a page learns nothing about commands it may not call.
    auto scope = admit_plugin_call(call);
    if (!scope) {
      call.reply(korvane::fail(scope.error()));
      return;
    }
    auto bar = name.find('|');
    std::string plugin_name = bar == std::string::npos ? "" : name.substr(7, bar - 7);
    std::string command = bar == std::string::npos ? "" : name.substr(bar + 1);
    const Plugin* p = plugin(plugin_name);
    if (!p)
      for (const auto& m : core_modules_)
        if (m.name == plugin_name) p = &m;
    if (!p || !p->has_command(command)) {
      call.reply(korvane::fail("Command " + name + " not found"));
      return;
    }
    json args = std::holds_alternative<json>(call.args) ? std::get<json>(call.args) : json::object();
    auto self = shared_from_this();
    auto strand = p->in_order ? *p->in_order : make_strand();
    if (auto it = p->scoped_commands.find(command); it != p->scoped_commands.end()) {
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
  auto reply = call.reply;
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

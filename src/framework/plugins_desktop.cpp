// The plug-ins that reach the desktop and the network: opener, notification, HTTP,
// and the shell, dialog, file-system and upload plug-ins, whose page commands the
// permission list grants without any scope (so a page gets nothing through them).
#include <gio/gio.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "common/text.hpp"
#include "framework/http_fetch.hpp"
#include "framework/log.hpp"
#include "framework/opener.hpp"
#include "framework/plugin_args.hpp"
#include "framework/plugins.hpp"

namespace fw::plugins {
namespace {

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

constexpr std::string_view kTarget = "korvane_app_lib::framework::plugins";

using Scope = std::shared_ptr<const permissions::CallScope>;

Plugin named(std::string name) {
  Plugin p;
  p.name = std::move(name);
  return p;
}

korvane::Result<std::string> text_arg(const json& a, const char* key) {
  if (auto ok = args::object(a); !ok) return korvane::fail(ok.error());
  return args::string(a, key);
}

PluginCommand unsupported(std::string what) {
  return [what](AppHandle, json) -> awaitable<korvane::Result<json>> { co_return korvane::fail(what); };
}

// ---- notification ----

// org.freedesktop.Notifications on the session bus; without a bus the notice is logged.
korvane::Result<void> send_notification(const std::string& app_name, const std::string& title,
                                        const std::string& body) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::string msg = err ? err->message : "no session bus";
    if (err) g_error_free(err);
    return korvane::fail(msg);
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(), body.c_str(), nullptr, nullptr, -1),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    std::string msg = err ? err->message : "notification failed";
    if (err) g_error_free(err);
    return korvane::fail(msg);
  }
  g_variant_unref(reply);
  return {};
}

// Whether a notification service answers on the session bus (a service that is started
// on demand is started by the question).
bool notification_service_reachable() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    if (err) g_error_free(err);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                "org.freedesktop.Notifications", "GetServerInformation", nullptr,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    if (err) g_error_free(err);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

Plugin shell() {
  auto p = named("shell");
  // No program is in any scope: every page call is refused, and the agent itself starts
  // programs through its own process code.
  auto refuse = [](AppHandle, json args, Scope) -> awaitable<korvane::Result<json>> {
    std::string program = args.is_object() && args.contains("program") && args["program"].is_string()
                              ? args["program"].get<std::string>()
                              : "";
    co_return korvane::fail("program not allowed on the configured shell scope: " + program);
  };
  p.scoped_commands["execute"] = refuse;
  p.scoped_commands["spawn"] = refuse;
  p.scoped_commands["open"] = refuse;
  p.commands["kill"] = unsupported("no such child process");
  p.commands["stdin_write"] = unsupported("no such child process");
  return p;
}

Plugin notification() {
  auto p = named("notification");
  // The desktop asks for no permission: notifications can be shown exactly when a
  // notification service is there to show them.
  p.commands["is_permission_granted"] = [](AppHandle, json) -> awaitable<korvane::Result<json>> {
    auto job = [] { return notification_service_reachable(); };
    co_return json(co_await spawn_blocking(std::move(job)));
  };
  auto state = [](AppHandle, json) -> awaitable<korvane::Result<json>> {
    auto job = [] { return notification_service_reachable(); };
    bool reachable = co_await spawn_blocking(std::move(job));
    co_return json(reachable ? "granted" : "denied");
  };
  p.commands["request_permission"] = state;
  p.commands["permission_state"] = state;
  p.commands["check_permissions"] = state;
  auto notify = [](AppHandle app, json a) -> awaitable<korvane::Result<json>> {
    if (auto ok = args::object(a); !ok) co_return korvane::fail(ok.error());
    auto given_title = args::optional_string(a, "title");
    if (!given_title) co_return korvane::fail(given_title.error());
    auto given_body = args::optional_string(a, "body");
    if (!given_body) co_return korvane::fail(given_body.error());
    std::string title = given_title->value_or(app->context().product_name);
    std::string body = given_body->value_or("");
    std::string name = app->context().product_name;
    // (g++ 12 destroys a lambda temporary inside a co_await operand twice: bind it first.)
    auto job = [=] { return send_notification(name, title, body); };
    auto r = co_await spawn_blocking(std::move(job));
    // A notice that was not shown is reported as such; the caller decides what that means.
    if (!r) {
      klog::warn(kTarget, "Notification not shown: {}", r.error());
      co_return korvane::fail("Failed to show notification: " + r.error());
    }
    co_return json(nullptr);
  };
  p.commands["notify"] = notify;
  p.commands["show"] = notify;
  for (const char* c : {"batch", "cancel", "create_channel", "delete_channel", "register_action_types",
                        "register_listener", "remove_active"})
    p.commands[c] = [](AppHandle, json) -> awaitable<korvane::Result<json>> { co_return json(nullptr); };
  for (const char* c : {"get_active", "get_pending", "list_channels"})
    p.commands[c] = [](AppHandle, json) -> awaitable<korvane::Result<json>> { co_return json::array(); };
  return p;
}

Plugin dialog() {
  auto p = named("dialog");
  for (const char* c : {"ask", "confirm", "message", "open", "save"})
    p.commands[c] = unsupported("native dialogs are not available in this build");
  return p;
}

Plugin fs() {
  auto p = named("fs");
  // Nothing is in the file-system scope until a dialog admits a path, and this build has
  // no dialogs: every path is refused.
  auto refuse = [](AppHandle, json args, Scope) -> awaitable<korvane::Result<json>> {
    std::string path = args.is_object() && args.contains("path") && args["path"].is_string()
                           ? args["path"].get<std::string>()
                           : "";
    co_return korvane::fail("forbidden path: " + path);
  };
  for (const char* c : {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                        "read_text_file_lines_next", "write", "write_file", "write_text_file", "remove", "rename",
                        "copy_file"})
    p.scoped_commands[c] = refuse;
  return p;
}

Plugin upload() {
  auto p = named("upload");
  p.commands["upload"] = unsupported("uploads are not available in this build");
  p.commands["download"] = unsupported("downloads are not available in this build");
  return p;
}

namespace {

// The page's fetch requests that are running, by the id the page gave them, so that
// fetch_cancel can end the one it names. A cancel ends only the fetch it raced with: one
// for an id that has already run is ignored, and one that comes before its fetch waits
// for it a short while only.
class RunningFetches {
 public:
  using Task = TaskHandle<korvane::Result<http::Response>>;
  using Clock = std::chrono::steady_clock;
  explicit RunningFetches(HttpOptions options) : options_(std::move(options)) {
    if (!options_.now) options_.now = [] { return Clock::now(); };
  }

  enum class Claim { Taken, Running, Cancelled };
  // Takes the id for a fetch about to start, before anything is sent: Running when a
  // running request has it; Cancelled when its cancel came first (it then does not start).
  Claim claim(std::int64_t rid) {
    std::lock_guard lk(mu_);
    if (running_.contains(rid)) return Claim::Running;
    forget_expired_cancels();
    std::erase(ended_, rid);
    auto early = std::find_if(early_cancels_.begin(), early_cancels_.end(), [&](const auto& c) { return c.first == rid; });
    if (early != early_cancels_.end()) {
      early_cancels_.erase(early);
      note_ended(rid);
      return Claim::Cancelled;
    }
    running_.emplace(rid, Entry{});
    return Claim::Taken;
  }
  // The claimed id's request has started; a cancel that came since the claim ends it now.
  void started(std::int64_t rid, Task task) {
    std::lock_guard lk(mu_);
    auto it = running_.find(rid);
    if (it == running_.end()) return;
    if (it->second.cancelled) task.abort();
    it->second.task = std::move(task);
  }
  // The request has ended; true when it was cancelled (whatever its own outcome says: an
  // aborted read may still come back as an ordinary error).
  bool finish(std::int64_t rid) {
    std::lock_guard lk(mu_);
    auto it = running_.find(rid);
    if (it == running_.end()) return false;
    bool cancelled = it->second.cancelled;
    running_.erase(it);
    note_ended(rid);
    return cancelled;
  }
  void cancel(std::int64_t rid) {
    std::lock_guard lk(mu_);
    if (auto it = running_.find(rid); it != running_.end()) {
      it->second.cancelled = true;
      if (it->second.task) it->second.task->abort();
      return;
    }
    // Late: the fetch it meant is over.
    if (std::find(ended_.begin(), ended_.end(), rid) != ended_.end()) return;
    // Early: held for its fetch a while.
    forget_expired_cancels();
    std::erase_if(early_cancels_, [&](const auto& c) { return c.first == rid; });
    if (early_cancels_.size() >= kRemembered) early_cancels_.pop_front();
    early_cancels_.emplace_back(rid, options_.now());
  }

 private:
  struct Entry {
    std::optional<Task> task;
    bool cancelled = false;
  };
  // How many ids of each kind are remembered; past that the oldest goes.
  static constexpr std::size_t kRemembered = 256;

  void forget_expired_cancels() {
    auto now = options_.now();
    while (!early_cancels_.empty() && now - early_cancels_.front().second >= options_.early_cancel_hold)
      early_cancels_.pop_front();
  }
  void note_ended(std::int64_t rid) {
    if (ended_.size() >= kRemembered) ended_.pop_front();
    ended_.push_back(rid);
  }

  HttpOptions options_;
  std::mutex mu_;
  std::map<std::int64_t, Entry> running_;
  // Cancels that came before their fetch, oldest first, with the time each came.
  std::deque<std::pair<std::int64_t, Clock::time_point>> early_cancels_;
  // Ids whose fetch has run, oldest first.
  std::deque<std::int64_t> ended_;
};

// The request as the page describes it; a value of the wrong kind is an error.
korvane::Result<http::Request> read_fetch_args(const json& a) {
  if (auto ok = args::object(a); !ok) return korvane::fail(ok.error());
  http::Request req;
  auto url = args::string(a, "url");
  if (!url) return korvane::fail(url.error());
  req.url = std::move(*url);
  auto method = args::optional_string(a, "method");
  if (!method) return korvane::fail(method.error());
  if (*method) req.method = std::move(**method);
  if (a.contains("headers") && !a["headers"].is_null()) {
    const json& headers = a["headers"];
    if (!headers.is_array()) return korvane::fail(args::wrong("headers", "an array of [name, value] pairs", headers));
    for (const auto& h : headers) {
      if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
        return korvane::fail("invalid argument `headers`: every header must be a [name, value] pair of strings");
      req.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    }
  }
  auto body = args::optional_string(a, "body");
  if (!body) return korvane::fail(body.error());
  req.body = std::move(*body);
  auto redirects = args::optional_integer(a, "maxRedirections");
  if (!redirects) return korvane::fail(redirects.error());
  if (*redirects) req.max_redirections = static_cast<int>(std::clamp<std::int64_t>(**redirects, 0, 50));
  auto connect = args::optional_integer(a, "connectTimeout");
  if (!connect) return korvane::fail(connect.error());
  if (*connect) req.connect_timeout = std::chrono::milliseconds(std::clamp<std::int64_t>(**connect, 1, 300000));
  return req;
}

}  // namespace

Plugin http(HttpOptions options) {
  auto p = named("http");
  auto running = std::make_shared<RunningFetches>(std::move(options));
  p.scoped_commands["fetch"] = [running](AppHandle, json a, Scope scope) -> awaitable<korvane::Result<json>> {
    auto read = read_fetch_args(a);
    if (!read) co_return korvane::fail(read.error());
    http::Request req = std::move(*read);
    // The id that fetch_cancel names the request by (optional: a request without one
    // cannot be cancelled).
    auto rid = args::optional_integer(a, "rid");
    if (!rid) co_return korvane::fail(rid.error());
    // Page calls: the first URL and every redirect must lie in the granted scope.
    req.admit = [scope](const std::string& u) -> korvane::Result<void> {
      if (scope && !permissions::url_admitted(*scope, u)) return korvane::fail("url not allowed on the configured scope: " + u);
      return {};
    };
    // The id is taken before anything is sent.
    if (*rid) {
      auto claim = running->claim(**rid);
      if (claim == RunningFetches::Claim::Running)
        co_return korvane::fail("a request with id " + std::to_string(**rid) + " is already running");
      if (claim == RunningFetches::Claim::Cancelled) co_return korvane::fail("Request cancelled");
    }
    // The request runs as a task of its own, which a cancel aborts wherever it waits.
    auto task = spawn(http::fetch(std::move(req)));
    if (*rid) running->started(**rid, task);
    auto ended = co_await task.join();
    bool cancelled = *rid && running->finish(**rid);
    if (cancelled) co_return korvane::fail("Request cancelled");
    if (!ended) co_return korvane::fail("the request ended without an answer");
    auto& r = *ended;
    if (!r) co_return korvane::fail(r.error());
    json headers = json::array();
    for (const auto& [k, v] : r->headers) headers.push_back(json::array({k, v}));
    json out{{"status", r->status}, {"statusText", r->status_text}, {"headers", headers}, {"url", r->url}};
    // A JSON string can only carry text: bytes that are not UTF-8 travel as base64, marked
    // so that the page decodes them back to the same bytes.
    if (text::valid_utf8(r->body)) {
      out["body"] = std::move(r->body);
    } else {
      out["body"] = base64(r->body);
      out["bodyEncoding"] = "base64";
    }
    co_return out;
  };
  p.commands["fetch_cancel"] = [running](AppHandle, json a) -> awaitable<korvane::Result<json>> {
    if (auto ok = args::object(a); !ok) co_return korvane::fail(ok.error());
    auto rid = args::integer(a, "rid");
    if (!rid) co_return korvane::fail(rid.error());
    running->cancel(*rid);
    co_return json(nullptr);
  };
  p.commands["fetch_send"] = unsupported("use plugin:http|fetch");
  p.commands["fetch_read_body"] = unsupported("use plugin:http|fetch");
  return p;
}

Plugin opener() {
  auto p = named("opener");
  p.scoped_commands["open_url"] = [](AppHandle, json args, Scope scope) -> awaitable<korvane::Result<json>> {
    auto url = text_arg(args, "url");
    if (!url) co_return korvane::fail(url.error());
    if (scope && !permissions::url_admitted(*scope, *url)) co_return korvane::fail("Not allowed to open url " + *url);
    auto r = opener::open_external(*url);
    if (!r) co_return korvane::fail(r.error());
    co_return json(nullptr);
  };
  p.commands["reveal_item_in_dir"] = [](AppHandle, json args) -> awaitable<korvane::Result<json>> {
    auto path = text_arg(args, "path");
    if (!path) co_return korvane::fail(path.error());
    auto job = [p = *path] { return opener::reveal_in_file_manager(p); };
    auto r = co_await spawn_blocking(std::move(job));
    if (!r) co_return korvane::fail(r.error());
    co_return json(nullptr);
  };
  p.commands["open_path"] = [](AppHandle, json args) -> awaitable<korvane::Result<json>> {
    auto path = text_arg(args, "path");
    if (!path) co_return korvane::fail(path.error());
    auto r = opener::open_external(*path);
    if (!r) co_return korvane::fail(r.error());
    co_return json(nullptr);
  };
  return p;
}

}  // namespace fw::plugins

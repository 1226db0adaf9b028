/*
 * Builds the plug-ins that need no desktop or network access: process end, single instance, deep
 * links, logging and the key-value store. Each factory starts from a named Plugin and fills its
 * command table with coroutines that take the application handle and the page's JSON arguments,
 * check them through the args helpers, and answer with JSON or an error text. Every store command
 * first runs its arguments through store_path, and the key-based ones then through store_key,
 * before app->store opens the named store.
 */
#include "framework/plugins.hpp"

#include <mutex>

#include "framework/nesting.hpp"
#include "framework/plugin_args.hpp"

// shell, notification, dialog, fs, upload, http and opener: plugins_desktop.cpp; the
// updater: updater.cpp.

namespace fw::plugins {
namespace {

// Each factory in this file starts here, so the plug-in carries its name before any command or
// setup is added.
Plugin named(std::string name) {
  Plugin p;
  p.name = std::move(name);
  return p;
}


// The arguments must be an object holding a string "path". An absent or null path gives "missing
// store path", and a value of another kind gives the args error text. For example, "settings.json"
// passes, while "a/b", "..\x" and "" are refused before any store is touched.
korvane::Result<std::string> store_path(const json& a) {
  if (auto ok = args::object(a); !ok) return korvane::fail(ok.error());
  auto given = args::optional_string(a, "path");
  if (!given) return korvane::fail(given.error());
  if (!*given) return korvane::fail("missing store path");
  auto path = std::move(**given);
  // Store files are bare names inside the data directory.
  if (path.empty() || path.find('/') != std::string::npos || path.find('\\') != std::string::npos ||
      path == "." || path == ".." || path.find('\0') != std::string::npos)
    return korvane::fail("invalid store path: " + path);
  return path;
}

// This does not check that the arguments are an object itself: every caller runs store_path first,
// which does. Any string key is accepted; only an absent, null or non-string key is refused.
korvane::Result<std::string> store_key(const json& a) {
  auto key = args::optional_string(a, "key");
  if (!key) return korvane::fail(key.error());
  if (!*key) return korvane::fail("missing store key");
  return std::move(**key);
}

}  // namespace

Plugin process() {
  auto p = named("process");
  // The first exit or restart asked for is the one that decides how the application ends
  // (App::decide_end): they start in the order they came.
  p.in_order = make_strand();
  // Ignores its arguments and asks for an end with status 0 and the second flag set, which exit
  // leaves clear.
  p.commands["restart"] = [](AppHandle app, json) -> awaitable<korvane::Result<json>> {
    app->request_end(0, true);
    co_return json(nullptr);
  };
  p.commands["exit"] = [](AppHandle app, json a) -> awaitable<korvane::Result<json>> {
    if (auto ok = args::object(a); !ok) co_return korvane::fail(ok.error());
    auto code = args::optional_integer(a, "code");
    if (!code) co_return korvane::fail(code.error());
    // The code arrives as a 64-bit value and is refused outside the int range, so the cast below
    // cannot narrow. For example, 4294967296 is refused, -1 passes unchanged, and an absent code
    // ends with 0.
    if (*code && (**code < INT32_MIN || **code > INT32_MAX))
      co_return korvane::fail("invalid argument `code`: " + std::to_string(**code) + " is not an exit status");
    app->request_end(static_cast<int>(code->value_or(0)), false);
    co_return json(nullptr);
  };
  return p;
}

Plugin single_instance(std::function<void(AppHandle, std::vector<std::string>, std::string)> cb) {
  auto p = named("single-instance");
  // The lock and the hand-over socket are set up before the application is built (see
  // single_instance.cpp); the callback is kept for the back end to call.
  p.setup = [cb](AppHandle app) { app->manage(std::make_shared<decltype(cb)>(cb)); };
  return p;
}

Plugin deep_link() {
  auto p = named("deep-link");
  // rfind with position 0 is a starts-with test: only launch arguments beginning with the scheme
  // prefix count. The answer is null rather than an empty array when none do.
  p.commands["get_current"] = [](AppHandle app, json) -> awaitable<korvane::Result<json>> {
    json urls = json::array();
    for (const auto& a : app->launch_args())
      if (a.rfind("korvane://", 0) == 0) urls.push_back(a);
    co_return urls.empty() ? json(nullptr) : urls;
  };
  return p;
}

// Applies the same prefix filter as get_current and raises the event only when at least one link
// is left; the result of emit is discarded.
void deliver_deep_links(const AppHandle& app, const std::vector<std::string>& urls) {
  json list = json::array();
  for (const auto& u : urls)
    if (u.rfind("korvane://", 0) == 0) list.push_back(u);
  if (!list.empty()) (void)app->emit(kDeepLinkEvent, list);
}

Plugin log(LogOptions options) {
  auto p = named("log");
  // Logging is configured when the plug-in is set up. The product name gives the main file in the
  // log directory, and each extra name adds "<name>.log" beside it.
  p.setup = [options](AppHandle app) {
    klog::Config c;
    c.to_stdout = options.console;
    c.console_is_stderr = options.console_is_stderr;
    c.files.push_back(app->paths().log_dir / (app->context().product_name + ".log"));
    for (const auto& f : options.extra_file_names) c.files.push_back(app->paths().log_dir / (f + ".log"));
    c.max_level = options.level;
    c.target_levels = options.target_levels;
    klog::init(c);
  };
  p.commands["log"] = [](AppHandle, json a) -> awaitable<korvane::Result<json>> {
    if (auto ok = args::object(a); !ok) co_return korvane::fail(ok.error());
    auto given_level = args::optional_integer(a, "level");
    if (!given_level) co_return korvane::fail(given_level.error());
    auto given_message = args::optional_string(a, "message");
    if (!given_message) co_return korvane::fail(given_message.error());
    const std::int64_t level = given_level->value_or(3);
    const std::string message = given_message->value_or("");
    // Numeric page levels map as follows: 5 and above are Error, 4 is Warn, 3 is Info (also the
    // default when absent), 2 is Debug, and anything lower, negatives included, is Trace. For
    // example, 7 logs as Error and 0 as Trace.
    klog::Level l = level >= 5 ? klog::Level::Error
                    : level == 4 ? klog::Level::Warn
                    : level == 3 ? klog::Level::Info
                    : level == 2 ? klog::Level::Debug
                                 : klog::Level::Trace;
    klog::write(l, "webview", message);
    co_return json(nullptr);
  };
  return p;
}


Plugin store() {
  auto p = named("store");
  p.commands["get"] = [](AppHandle app, json args) -> awaitable<korvane::Result<json>> {
    auto path = store_path(args);
    if (!path) co_return korvane::fail(path.error());
    auto key = store_key(args);
    if (!key) co_return korvane::fail(key.error());
    // A missing key answers null, so the page cannot tell it from a key stored with a null value.
    auto v = app->store(*path).get(*key);
    co_return v ? *v : json(nullptr);
  };
  p.commands["set"] = [](AppHandle app, json args) -> awaitable<korvane::Result<json>> {
    auto path = store_path(args);
    if (!path) co_return korvane::fail(path.error());
    auto key = store_key(args);
    if (!key) co_return korvane::fail(key.error());
    auto value = args.value("value", json(nullptr));
    // Refused before it is stored: a save or a read of it would recurse once per level.
    if (value_nests_deeper(value, kMaxValueNesting))
      co_return korvane::fail("invalid argument `value`: it nests " + nesting_limit_text());
    app->store(*path).set(*key, std::move(value));
    co_return json(nullptr);
  };
  p.commands["delete"] = [](AppHandle app, json args) -> awaitable<korvane::Result<json>> {
    auto path = store_path(args);
    if (!path) co_return korvane::fail(path.error());
    auto key = store_key(args);
    if (!key) co_return korvane::fail(key.error());
    // The page receives erase's own result, converted to JSON.
    co_return json(app->store(*path).erase(*key));
  };
  p.commands["has"] = [](AppHandle app, json args) -> awaitable<korvane::Result<json>> {
    auto path = store_path(args);
    if (!path) co_return korvane::fail(path.error());
    auto key = store_key(args);
    if (!key) co_return korvane::fail(key.error());
    co_return json(app->store(*path).has(*key));
  };
  p.commands["keys"] = [](AppHandle app, json args) -> awaitable<korvane::Result<json>> {
    auto path = store_path(args);
    if (!path) co_return korvane::fail(path.error());
    co_return json(app->store(*path).keys());
  };
  p.commands["clear"] = [](AppHandle app, json args) -> awaitable<korvane::Result<json>> {
    auto path = store_path(args);
    if (!path) co_return korvane::fail(path.error());
    app->store(*path).clear();
    co_return json(nullptr);
  };
  p.commands["entries"] = [](AppHandle app, json args) -> awaitable<korvane::Result<json>> {
    auto path = store_path(args);
    if (!path) co_return korvane::fail(path.error());
    json out = json::array();
    const json all = app->store(*path).entries();
    // Each member of the entries object becomes a two-element [key, value] array, in the order the
    // object iterates.
    for (const auto& [k, v] : all.items()) out.push_back(json::array({k, v}));
    co_return out;
  };
  p.commands["values"] = [](AppHandle app, json args) -> awaitable<korvane::Result<json>> {
    auto path = store_path(args);
    if (!path) co_return korvane::fail(path.error());
    json out = json::array();
    const json all = app->store(*path).entries();
    for (const auto& [k, v] : all.items()) out.push_back(v);
    co_return out;
  };
  p.commands["length"] = [](AppHandle app, json args) -> awaitable<korvane::Result<json>> {
    auto path = store_path(args);
    if (!path) co_return korvane::fail(path.error());
    // The length is the number of keys, counted through keys().
    co_return json(app->store(*path).keys().size());
  };
  // Opening a store reads its file on first use; loading it is opening it.
  p.commands["load"] = [](AppHandle app, json args) -> awaitable<korvane::Result<json>> {
    auto path = store_path(args);
    if (!path) co_return korvane::fail(path.error());
    (void)app->store(*path).has("");
    co_return json(nullptr);
  };
  p.commands["get_store"] = [](AppHandle app, json args) -> awaitable<korvane::Result<json>> {
    auto path = store_path(args);
    if (!path) co_return korvane::fail(path.error());
    // Unlike the other commands, this one does not call store(). It answers the path when
    // has_store reports the store and null otherwise.
    co_return app->has_store(*path) ? json(*path) : json(nullptr);
  };
  // Drops the changes not yet saved and reads the file again.
  p.commands["reload"] = [](AppHandle app, json args) -> awaitable<korvane::Result<json>> {
    auto path = store_path(args);
    if (!path) co_return korvane::fail(path.error());
    // The job captures app and path by reference; both live in the coroutine frame, which stays
    // suspended until the blocking job's result comes back.
    auto reload = [&] { return app->store(*path).reload(); };
    auto r = co_await fw::spawn_blocking(std::move(reload));
    if (!r) co_return korvane::fail(r.error());
    co_return json(nullptr);
  };
  // No store here has defaults, so a reset empties it, as clear does.
  p.commands["reset"] = [](AppHandle app, json args) -> awaitable<korvane::Result<json>> {
    auto path = store_path(args);
    if (!path) co_return korvane::fail(path.error());
    app->store(*path).clear();
    co_return json(nullptr);
  };
  p.commands["save"] = [](AppHandle app, json args) -> awaitable<korvane::Result<json>> {
    auto path = store_path(args);
    if (!path) co_return korvane::fail(path.error());
    // Waits for the store's turn without holding a blocking-pool thread.
    auto r = co_await app->store(*path).save_async();
    if (!r) co_return korvane::fail(r.error());
    co_return json(nullptr);
  };
  return p;
}


}  // namespace fw::plugins

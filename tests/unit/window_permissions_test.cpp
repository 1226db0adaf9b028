// The window's permission list: globs, URL scopes, and which page calls get through.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "framework/app.hpp"
#include "framework/gtk_app.hpp"
#include "framework/headless_app.hpp"
#include "framework/nesting.hpp"
#include "framework/permissions.hpp"
#include "framework/plugins.hpp"
#include "shell/app_context.hpp"

namespace {

using namespace fw;
using permissions::url_pattern_match;

// * matches any run of characters, including none, and ? matches exactly one. The whole text must
// match, so "main" refuses "main2", and an empty pattern matches only empty text.
TEST(Glob, Patterns) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"main", "main", true},     {"main", "main2", false}, {"main*", "main-2", true}, {"*", "", true},
      {"m?in", "main", true},     {"m?in", "min", false},   {"*.co", "a.b.co", true}, {"a*b*c", "abxbc", true},
      {"a*b*c", "acb", false},    {"", "", true},            {"", "x", false},
  };
  for (auto [p, t, want] : cases) EXPECT_EQ(permissions::glob_match(p, t), want) << p << " / " << t;
}

// The scheme must be equal and the host is compared without letter case. Port 443 counts as no
// port for https, but any other port is refused when the pattern names none. A host merely
// containing the allowed one as a prefix, in userinfo or in the query does not match. "*."
// requires at least one label before the domain, "localhost:*" takes any port or none, and text
// that is not a URL with a host never matches.
TEST(UrlScope, PatternsOfTheOpenerAndHttpScopes) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      // https origin with and without a path pattern
      {"https://korvane.ai/*", "https://korvane.ai/pricing?x=1", true},
      {"https://korvane.ai", "https://korvane.ai", true},
      {"https://korvane.ai", "https://KORVANE.ai/", true},
      {"https://korvane.ai/*", "http://korvane.ai/", false},
      {"https://korvane.ai/*", "https://korvane.ai.evil.com/", false},
      {"https://korvane.ai/*", "https://korvane.ai:8443/", false},
      {"https://korvane.ai/*", "https://korvane.ai:443/x", true},
      {"https://korvane.ai/*", "https://evil.com/?https://korvane.ai/", false},
      {"https://korvane.ai/*", "https://korvane.ai@evil.com/", false},
      {"https://docs.korvane.ai/*", "https://docs.korvane.ai/guide/start", true},
      // any subdomain
      {"https://*.supabase.co/*", "https://abc.supabase.co/auth/v1", true},
      {"https://*.supabase.co/*", "https://supabase.co/", false},
      {"https://*.supabase.co/*", "https://abc.supabase.co.evil.com/", false},
      // the HTTP plug-in's scope
      {"http://localhost:*", "http://localhost:8000/api/v1/projects", true},
      {"http://localhost:*", "http://localhost/", true},
      {"http://localhost:*", "http://127.0.0.1:8000/", false},
      {"http://localhost:*", "http://localhost.evil.com:8000/", false},
      {"http://localhost:*", "https://localhost:8000/", false},
      {"https://*:*", "https://api.example.com:9443/x", true},
      {"https://*:*", "https://example.com/", true},
      {"https://*:*", "http://example.com/", false},
      // not URLs of any pattern
      {"https://*:*", "mailto:a@b.c", false},
      {"https://*:*", "not a url", false},
      {"https://*:*", "https:///path", false},
  };
  for (auto [p, u, want] : cases) EXPECT_EQ(url_pattern_match(p, u), want) << p << " / " << u;
}

TEST(UrlScope, DenyWinsOverAllow) {
  permissions::CallScope s;
  // One command scope entry: the first list allows and the second denies, each holding objects
  // with a "url" key.
  s.command.push_back({{{{"url", "https://*:*"}}}, {{{"url", "https://bad.example.com/*"}}}});
  // Deny takes precedence over allow for the bad host, and a scope with no entries admits nothing.
  EXPECT_TRUE(permissions::url_admitted(s, "https://good.example.com/"));
  EXPECT_FALSE(permissions::url_admitted(s, "https://bad.example.com/x"));
  EXPECT_FALSE(permissions::url_admitted(permissions::CallScope{}, "https://good.example.com/"));
}

// Scope identifiers such as the fs app-index entry are checked like commands. A bare plug-in name
// with no command, an unknown plug-in and an application command left off the list are all
// refused. Other windows get an error naming the window, and false as the third argument is
// refused even on main.
TEST(Authority, GrantsOfWindowMain) {
  auto ctx = build_app_context();
  const auto& a = *ctx.authority;
  for (const char* key : {"plugin:store|get", "plugin:store|save", "plugin:event|emit", "plugin:log|log",
                          "plugin:notification|notify", "plugin:process|restart", "plugin:updater|check",
                          "plugin:deep-link|get_current", "plugin:fs|write_file", "plugin:shell|spawn",
                          "plugin:fs|scope-app-index"})
    EXPECT_TRUE(a.check(key, "main", true)) << key;
  for (const char* key : {"plugin:opener|open_path", "plugin:shell|kill", "plugin:fs|remove", "plugin:window|close",
                          "plugin:store", "plugin:nope|x", "get_connection_status"})
    EXPECT_FALSE(a.check(key, "main", true)) << key;
  auto other = a.check("plugin:store|get", "settings", true);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "plugin:store|get not allowed on window \"settings\"");
  EXPECT_FALSE(a.check("plugin:store|get", "main", false));

  // The HTTP grant admits any https host and port and local http on any port, but not plain http
  // elsewhere.
  auto http = a.check("plugin:http|fetch", "main", true);
  ASSERT_TRUE(http);
  EXPECT_TRUE(permissions::url_admitted(*http, "https://any.host.example:4443/path"));
  EXPECT_TRUE(permissions::url_admitted(*http, "http://localhost:8000/api/v1/"));
  EXPECT_FALSE(permissions::url_admitted(*http, "http://example.com/"));

  // The opener grant carries one scope entry admitting only https addresses on the allowed domains
  // and their subdomains; other schemes are refused.
  auto open = a.check("plugin:opener|open_url", "main", true);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->command.size(), 1u);
  for (const char* ok : {"https://korvane.ai", "https://www.korvane.ai", "https://docs.korvane.ai/x",
                         "https://project.supabase.co/auth"})
    EXPECT_TRUE(permissions::url_admitted(*open, ok)) << ok;
  for (const char* bad : {"mailto:a@korvane.ai", "tel:123", "http://korvane.ai/", "https://example.com/"})
    EXPECT_FALSE(permissions::url_admitted(*open, bad)) << bad;
  // Plug-in commands without a scope carry none; fs has its empty global scope.
  auto fs = a.check("plugin:fs|read_file", "main", true);
  ASSERT_TRUE(fs);
  EXPECT_TRUE(fs->command.empty());
  ASSERT_TRUE(fs->global);
  EXPECT_TRUE(fs->global->allow.empty());
}

// What the page posts, as the window reads it before anything is dispatched: a call
// whose values nest deeper than the limit is refused with its own answer, however deep it
// goes (a copy of 100,000 levels would overflow the window thread's stack), and a text
// that is no call is refused as one.
TEST(PageCall, ReadWithinTheNestingLimit) {
  // arrays(n) and objects(n) each nest n levels; set places the value inside a store "set" call,
  // so only the value varies between rows.
  auto arrays = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  auto objects = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{\"a\":";
    return text + "1" + std::string(levels, '}');
  };
  auto set = [](const std::string& value) {
    return R"({"cmd":"plugin:store|set","args":{"path":"s.json","key":"k","value":)" + value + "}}";
  };
  // The exact texts read_page_call returns for each kind of refusal.
  const std::string too_deep = "the command nests its values deeper than 256 levels";
  const std::string not_a_call = "invalid invoke message";
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // empty: read
  };
  const int limit = kMaxValueNesting;
  // The limit is exact: at the limit passes, one more fails. Unclosed brackets are still reported
  // as too deep rather than as bad JSON, so depth is counted while reading. Brackets inside a
  // string do not count. A NUL byte makes the text no call even when deep brackets follow it.
  const Case cases[] = {
      {"a value nested to the limit", set(arrays(limit)), ""},
      {"objects nested to the limit", set(objects(limit)), ""},
      {"one level more", set(arrays(limit + 1)), too_deep},
      {"objects one level more", set(objects(limit + 1)), too_deep},
      {"100,000 levels", set(arrays(100000)), too_deep},
      {"100,000 levels of objects", set(objects(100000)), too_deep},
      {"100,000 levels left open", set(std::string(100000, '[')), too_deep},
      {"brackets inside a text do not nest", set('"' + std::string(100000, '[') + '"'), ""},
      {"no arguments", R"({"cmd":"get_connection_status"})", ""},
      {"not JSON", "{\"cmd\":", not_a_call},
      {"no command", R"({"args":{}})", not_a_call},
      {"a command that is not a text", R"({"cmd":5})", not_a_call},
      {"an array", R"(["get_connection_status"])", not_a_call},
      // A NUL byte is where the text stops being JSON, whatever follows it.
      {"a NUL byte after a call", R"({"cmd":"get_connection_status"})" + std::string(1, '\0'), not_a_call},
      {"a NUL byte, then deep", set("1") + std::string(1, '\0') + std::string(300, '['), not_a_call},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_page_call(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
      continue;
    }
    // Accepted texts must agree with a full parse: the command is the "cmd" value, and args is the
    // "args" object or {} when absent.
    ASSERT_TRUE(read) << read.error();
    const auto whole = json::parse(c.text);
    EXPECT_EQ(read->command, whole["cmd"]);
    EXPECT_EQ(read->args, whole.value("args", json::object()));
  }
  // Arguments that are not an object are none.
  auto odd = read_page_call(R"({"cmd":"ping","args":[1]})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->args, json::object());
}

// Dispatch of page calls: the permission list before the plug-in, the origin before the
// application's commands.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Data goes under the test temp directory so store files stay out of real data. Only the store
    // and opener plug-ins are registered. The handler answers "ping" alone and counts its calls;
    // returning false for any other command lets dispatch go on looking for it.
    app_ = std::make_shared<HeadlessApp>(nullptr, true);
    Paths p;
    p.data_dir = ::testing::TempDir() + "/korvane-dispatch-test";
    app_->set_paths(p);
    Builder b;
    b.plugin(plugins::store()).plugin(plugins::opener());
    b.invoke_handler([this](AppHandle, Invoke& call) {
      if (call.command != "ping") return false;
      ++app_commands_;
      call.reply(json("pong"));
      return true;
    });
    ASSERT_TRUE(b.build_into(app_, build_app_context()));
  }
  // Blocks until the reply arrives. The reply captures done by reference, which stays valid
  // because get() waits; replying twice would make set_value throw.
  korvane::Result<json> call(std::string cmd, json args, std::string origin, bool local, std::string window = "main") {
    std::promise<korvane::Result<json>> done;
    Invoke c;
    c.command = std::move(cmd);
    c.args = std::move(args);
    c.origin = std::move(origin);
    c.local_origin = local;
    c.window_label = std::move(window);
    c.reply = [&](korvane::Result<json> r) { done.set_value(std::move(r)); };
    app_->dispatch(std::move(c));
    return done.get_future().get();
  }
  std::shared_ptr<HeadlessApp> app_;
  std::atomic<int> app_commands_{0};
};

// Checks run before any handler. A remote origin never reaches the ping handler, so the counter
// stays at 1. Commands the list refuses fail with the window message even when no plug-in
// registers them. A granted but unregistered command reports not found. The opener applies its URL
// scope, and core modules answer from the built context.
TEST_F(DispatchTest, PageCallsAreCheckedNativeCallsAreNot) {
  const std::string local = "kvapp://localhost";
  EXPECT_EQ(call("ping", json::object(), local, true), json("pong"));
  auto remote = call("ping", json::object(), "https://evil.example.com", false);
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error(), "Command ping not allowed from origin https://evil.example.com");
  EXPECT_EQ(app_commands_, 1);

  EXPECT_EQ(call("plugin:store|get", {{"path", "a.json"}, {"key", "k"}}, local, true), json(nullptr));
  EXPECT_FALSE(call("plugin:store|get", {{"path", "a.json"}, {"key", "k"}}, "https://evil.example.com", false));
  EXPECT_FALSE(call("plugin:store|get", {{"path", "a.json"}, {"key", "k"}}, local, true, "other"));

  // Refused by the list before the plug-in is asked, whether or not the command exists.
  auto open_path = call("plugin:opener|open_path", {{"path", "/"}}, local, true);
  ASSERT_FALSE(open_path);
  EXPECT_EQ(open_path.error(), "plugin:opener|open_path not allowed on window \"main\"");
  EXPECT_EQ(call("plugin:window|close", json::object(), local, true).error(),
            "plugin:window|close not allowed on window \"main\"");
  // Granted but not registered here (the HTTP plug-in is not in this app).
  EXPECT_EQ(call("plugin:http|fetch", json::object(), local, true).error(), "Command plugin:http|fetch not found");
  // The opener's scope from the page.
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://evil.example.com/"}}, local, true).error(),
            "Not allowed to open url https://evil.example.com/");
  // Core modules answer from the context.
  EXPECT_EQ(call("plugin:app|version", json::object(), local, true), json("3.0.3"));
  EXPECT_EQ(call("plugin:event|emit", {{"event", "bad name!"}}, local, true).error(), "invalid event name: bad name!");
}

// The file is removed first so the run starts empty: get_store is null until load opens the store,
// then returns its path. Entries and values come back in key order. reload drops the unsaved "c",
// and reset empties the store.
TEST_F(DispatchTest, EveryGrantedStoreCommandAnswers) {
  const std::string local = "kvapp://localhost";
  auto store = [&](const std::string& cmd, json args = json::object()) {
    args["path"] = "s.json";
    return call("plugin:store|" + cmd, args, local, true);
  };
  std::filesystem::remove(app_->paths().data_dir / "s.json");
  EXPECT_EQ(store("get_store"), json(nullptr));  // not opened yet in this run
  EXPECT_EQ(store("load"), json(nullptr));
  EXPECT_EQ(store("get_store"), json("s.json"));
  ASSERT_TRUE(store("set", {{"key", "a"}, {"value", 1}}));
  ASSERT_TRUE(store("set", {{"key", "b"}, {"value", "two"}}));
  EXPECT_EQ(store("length"), json(2));
  EXPECT_EQ(store("entries"), json::parse(R"([["a",1],["b","two"]])"));
  EXPECT_EQ(store("values"), json::parse(R"([1,"two"])"));
  ASSERT_TRUE(store("save"));
  // Reload drops what was not saved; reset empties the store.
  ASSERT_TRUE(store("set", {{"key", "c"}, {"value", true}}));
  EXPECT_EQ(store("reload"), json(nullptr));
  EXPECT_EQ(store("keys"), json::parse(R"(["a","b"])"));
  EXPECT_EQ(store("reset"), json(nullptr));
  EXPECT_EQ(store("length"), json(0));
  // A file that is not a JSON object is reported, not taken as empty, and kept aside.
  const auto file = app_->paths().data_dir / "s.json";
  // Truncated JSON that is not an object. Only the message's prefix is compared (rfind at 0),
  // because the text after ".unreadable-" varies between runs.
  std::ofstream(file) << "[1,2";
  const auto reloaded = store("reload");
  ASSERT_FALSE(reloaded);
  EXPECT_EQ(reloaded.error().rfind("Store file " + file.string() + " is not a JSON object; kept it as " + file.string() +
                                       ".unreadable-",
                                   0),
            0u)
      << reloaded.error();
}

}  // namespace

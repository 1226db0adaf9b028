// Plug-in commands as the page calls them: concurrent saves of one store, arguments of the
// wrong kind, header values that would end a protocol line, cancelling a fetch, and what
// the opener inherits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/headless_app.hpp"
#include "framework/nesting.hpp"
#include "framework/plugins.hpp"

using namespace std::chrono_literals;

namespace {

using fw::json;

// The headless application with the plug-ins under test, called as a native caller (no
// origin: the permission list does not apply, the plug-ins' own checks do).
class PluginCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) / ("korvane-plugin-commands-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    app_ = std::make_shared<fw::HeadlessApp>(nullptr, false);
    fw::Paths p;
    p.data_dir = dir_;
    p.log_dir = dir_ / "logs";
    app_->set_paths(p);
    // The log plug-in's commands without its setup, which would take over the process's log.
    auto log = fw::plugins::log({});
    log.setup = nullptr;
    fw::Builder b;
    b.plugin(fw::plugins::process())
        .plugin(log)
        .plugin(fw::plugins::notification())
        .plugin(fw::plugins::http(http_options_))
        .plugin(fw::plugins::store())
        .plugin(fw::plugins::opener());
    fw::Context c;
    c.product_name = "Korvane Test";
    c.version = "1.0.0";
    c.identifier = "ai.korvane.plugin-test";
    ASSERT_TRUE(b.build_into(app_, c));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Sends one call and gives its future reply.
  std::future<korvane::Result<json>> send(const std::string& cmd, json args) {
    auto done = std::make_shared<std::promise<korvane::Result<json>>>();
    auto reply = done->get_future();
    fw::Invoke c;
    c.command = cmd;
    c.args = std::move(args);
    c.reply = [done](korvane::Result<json> r) { done->set_value(std::move(r)); };
    app_->dispatch(std::move(c));
    return reply;
  }
  // The reply within `limit`, or an error saying that none came.
  korvane::Result<json> call(const std::string& cmd, json args, std::chrono::milliseconds limit = 5000ms) {
    auto reply = send(cmd, std::move(args));
    if (reply.wait_for(limit) != std::future_status::ready) return korvane::fail("<no reply>");
    return reply.get();
  }

  fw::plugins::HttpOptions http_options_;
  std::filesystem::path dir_;
  std::shared_ptr<fw::HeadlessApp> app_;
};

// `levels` arrays inside each other.
json nested_arrays(int levels) {
  json v = json::array();
  for (int i = 1; i < levels; ++i) v = json::array({std::move(v)});
  return v;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The page saves a store after every change without waiting for the last save. Saves
// must follow each other: a reader always finds a whole JSON object, the file ends with
// the last state, and no save fails.
TEST_F(PluginCommands, ConcurrentSavesOfOneStoreLeaveTheLastStateWhole) {
  const auto file = dir_ / "settings.json";
  auto& store = app_->store("settings.json");
  std::atomic<bool> reading{true};
  std::atomic<int> reads{0};
  std::mutex bad_mu;
  std::vector<std::string> bad;
  std::thread reader([&] {
    while (reading) {
      if (!std::filesystem::exists(file)) continue;
      auto text = read_file(file);
      ++reads;
      if (!json::parse(text, nullptr, false).is_object()) {
        std::lock_guard lk(bad_mu);
        if (bad.size() < 5) bad.push_back(text.size() > 200 ? text.substr(0, 100) + "…" + text.substr(text.size() - 100) : text);
      }
    }
  });

  std::vector<std::future<korvane::Result<json>>> saves;
  for (int round = 0; round < 300; ++round) {
    // Dumps of different lengths, so that a shorter one written over a longer one shows.
    store.set("round", round);
    store.set("notes", std::string(static_cast<std::size_t>((round * 7919) % 3000), 'n'));
    saves.push_back(send("plugin:store|save", {{"path", "settings.json"}}));
  }
  std::vector<std::string> failures;
  for (auto& s : saves) {
    if (s.wait_for(30s) != std::future_status::ready) {
      failures.push_back("<no reply>");
      continue;
    }
    auto r = s.get();
    if (!r) failures.push_back(r.error());
  }
  reading = false;
  reader.join();

  EXPECT_TRUE(failures.empty()) << failures.size() << " saves failed, the first: " << failures.front();
  EXPECT_TRUE(bad.empty()) << bad.size() << " reads were not a JSON object, e.g. \"" << bad.front() << "\"";
  EXPECT_GT(reads.load(), 0);
  const auto saved = json::parse(read_file(file), nullptr, false);
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["round"], 299);
  EXPECT_EQ(saved, store.entries());
  // Every temporary file went into the store file or away.
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_TRUE(e.path().filename() == "settings.json" || e.path().filename() == "logs") << e.path();
}

// One change and its save, as the page asks for them.
fw::awaitable<korvane::Result<json>> set_and_save(fw::PluginCommand save, fw::AppHandle app, fw::Store* store, int i) {
  store->set("k" + std::to_string(i), i);
  json args = {{"path", "s.json"}};
  co_return co_await save(std::move(app), std::move(args));
}

// A save waiting for its store's turn holds no blocking-pool thread: blocking work queued
// behind a burst of saves of one store starts while at most the save that has the turn
// has begun its write, not once the burst has been written. Every save's values reach
// the file.
TEST_F(PluginCommands, ABurstOfSavesLeavesTheBlockingPoolToOtherWork) {
  std::filesystem::create_directories(dir_);
  // The saves' temporary files, as the file system reports their creation.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
  auto writes_begun = [watch] {
    int n = 0;
    alignas(inotify_event) char buf[64 * 1024];
    for (ssize_t got; (got = ::read(watch, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + got;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len && std::string(e->name).rfind(".s.json.tmp-", 0) == 0) ++n;
        p += sizeof(inotify_event) + e->len;
      }
    return n;
  };

  // More saves than the blocking pool has threads (max(4, cores)), each started on one
  // strand in turn, so that all have been asked for (and each has queued whatever it
  // queues on the blocking pool) before the other work is queued. That strand then
  // waits until the other work has started: no save moves on in the meantime.
  const int burst = 3 * static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
  const auto save = app_->plugin("store")->commands.at("save");
  auto& store = app_->store("s.json");
  const auto strand = fw::make_strand();
  std::vector<std::future<korvane::Result<json>>> answers;
  for (int i = 0; i < burst; ++i)
    answers.push_back(boost::asio::co_spawn(strand, set_and_save(save, app_, &store, i), boost::asio::use_future));
  std::promise<int> started;
  std::shared_future<int> begun = started.get_future().share();
  boost::asio::post(strand, [&started, begun, &writes_begun] {
    boost::asio::post(fw::blocking_pool(), [&started, &writes_begun] { started.set_value(writes_begun()); });
    begun.wait_for(60s);
  });
  ASSERT_EQ(begun.wait_for(60s), std::future_status::ready) << "the other work never started";
  EXPECT_LE(begun.get(), 1) << "the other work waited for " << begun.get() << " writes of the burst";

  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(30s), std::future_status::ready) << "a save was not answered";
    auto r = a.get();
    EXPECT_TRUE(r) << r.error();
  }
  ::close(watch);
  const auto saved = json::parse(read_file(dir_ / "s.json"), nullptr, false);
  ASSERT_TRUE(saved.is_object());
  for (int i = 0; i < burst; ++i) EXPECT_EQ(saved.value("k" + std::to_string(i), json()), json(i)) << i;
}

// A value of the wrong kind gets an error reply that names it; nothing panics and every
// call is answered.
TEST_F(PluginCommands, WrongTypedArgumentsAreAnsweredWithAnError) {
  const std::string url = "http://127.0.0.1:9/";
  struct Case {
    const char* cmd;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {"plugin:log|log", {{"level", "info"}, {"message", "m"}}, "invalid argument `level`: expected an integer, found a string"},
      {"plugin:log|log", {{"level", 2.5}, {"message", "m"}}, "invalid argument `level`: expected an integer"},
      {"plugin:log|log", {{"level", 3}, {"message", 7}}, "invalid argument `message`: expected a string, found an integer"},
      {"plugin:log|log", json::array({3, "m"}), "invalid arguments: expected an object, found an array"},
      {"plugin:process|exit", {{"code", "1"}}, "invalid argument `code`: expected an integer, found a string"},
      {"plugin:process|exit", {{"code", 1e12}}, "invalid argument `code`"},
      {"plugin:store|get", {{"path", 5}, {"key", "k"}}, "invalid argument `path`: expected a string, found an integer"},
      {"plugin:store|set", {{"path", "s.json"}, {"key", json::array()}}, "invalid argument `key`: expected a string, found an array"},
      {"plugin:store|save", "s.json", "invalid arguments: expected an object, found a string"},
      {"plugin:store|set", {{"path", "s.json"}, {"key", "deep"}, {"value", nested_arrays(fw::kMaxValueNesting + 1)}},
       "invalid argument `value`: it nests deeper than 256 levels"},
      {"plugin:notification|notify", {{"title", 1}}, "invalid argument `title`: expected a string"},
      {"plugin:notification|notify", {{"title", "t"}, {"body", json::object()}}, "invalid argument `body`: expected a string"},
      {"plugin:http|fetch", {{"url", 80}}, "invalid argument `url`: expected a string"},
      {"plugin:http|fetch", {{"url", url}, {"method", 1}}, "invalid argument `method`: expected a string"},
      {"plugin:http|fetch", {{"url", url}, {"headers", "a: b"}}, "invalid argument `headers`: expected an array"},
      {"plugin:http|fetch", {{"url", url}, {"headers", json::array({json::array({"a"})})}}, "every header must be a [name, value] pair of strings"},
      {"plugin:http|fetch", {{"url", url}, {"headers", json::array({json::array({"a", 1})})}}, "every header must be a [name, value] pair of strings"},
      {"plugin:http|fetch", {{"url", url}, {"body", json::array({1, 2})}}, "invalid argument `body`: expected a string"},
      {"plugin:http|fetch", {{"url", url}, {"maxRedirections", "3"}}, "invalid argument `maxRedirections`: expected an integer"},
      {"plugin:http|fetch", {{"url", url}, {"connectTimeout", true}}, "invalid argument `connectTimeout`: expected an integer"},
      {"plugin:http|fetch", {{"url", url}, {"rid", "r"}}, "invalid argument `rid`: expected an integer"},
      {"plugin:http|fetch_cancel", {{"rid", "r"}}, "invalid argument `rid`: expected an integer"},
      {"plugin:http|fetch_cancel", json::object(), "missing argument `rid`"},
      {"plugin:opener|open_url", {{"url", json::array()}}, "invalid argument `url`: expected a string"},
      {"plugin:opener|reveal_item_in_dir", {{"path", 3}}, "invalid argument `path`: expected a string"},
  };
  for (const auto& c : cases) {
    auto r = call(c.cmd, c.args);
    ASSERT_FALSE(r) << c.cmd << " " << c.args.dump() << " answered " << r->dump();
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.cmd << " " << c.args.dump() << ": " << r.error();
  }
  // Right values still pass (the log plug-in writes through the process's log).
  EXPECT_EQ(call("plugin:log|log", {{"level", 1}, {"message", "trace from the page"}}), json(nullptr));
  EXPECT_EQ(call("plugin:store|set", {{"path", "s.json"}, {"key", "k"}, {"value", {1, 2}}}), json(nullptr));
  const json at_the_limit = {{"path", "s.json"}, {"key", "limit"}, {"value", nested_arrays(fw::kMaxValueNesting)}};
  EXPECT_EQ(call("plugin:store|set", at_the_limit), json(nullptr));
  // A refused value was not stored.
  EXPECT_EQ(call("plugin:store|keys", {{"path", "s.json"}}), json::parse(R"(["k","limit"])"));
}

// A loopback peer that takes connections and keeps what each sent: a request for a path
// under /ok is answered (200, "ok") and its connection closed; any other is never answered.
class LoopbackPeer {
 public:
  LoopbackPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string got;
        char buf[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          got.append(buf, static_cast<std::size_t>(n));
        }
        std::lock_guard lk(mu_);
        received_.push_back(got);
        cv_.notify_all();
        if (got.find(" /ok") != std::string::npos && got.find(" /ok") < got.find("\r\n")) {
          const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
          (void)!::write(c, answer.data(), answer.size());
          ::close(c);
        } else {
          held_.push_back(c);
        }
      }
    });
  }
  ~LoopbackPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : held_) ::close(c);
  }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::size_t connections() {
    std::lock_guard lk(mu_);
    return received_.size();
  }
  // How many requests for this path came.
  std::size_t requests_for(const std::string& path) {
    std::lock_guard lk(mu_);
    return static_cast<std::size_t>(std::count_if(received_.begin(), received_.end(), [&](const std::string& r) {
      return r.rfind("GET " + path + " ", 0) == 0;
    }));
  }
  bool wait_for_request(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return !received_.empty(); });
  }
  bool wait_for_request(const std::string& path, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (requests_for(path) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> received_;
  std::vector<int> held_;
};

// A header value holding CR or LF would arrive as headers of its own: such names, values
// and methods are refused before anything is sent.
TEST_F(PluginCommands, FetchRefusesValuesThatWouldEndAProtocolLine) {
  LoopbackPeer peer;
  auto header = [](std::string name, std::string value) {
    return json{{"headers", json::array({json::array({std::move(name), std::move(value)})})}};
  };
  struct Case {
    json args;
    const char* error;
  };
  const Case cases[] = {
      {header("X-Test", "v\r\nX-Injected: yes"), "invalid value for header X-Test: it holds CR, LF or NUL"},
      {header("X-Test", "v\nX-Injected: yes"), "invalid value for header X-Test: it holds CR, LF or NUL"},
      {header("X-Test", std::string("v\0w", 3)), "invalid value for header X-Test: it holds CR, LF or NUL"},
      {header("X-Test\r\nX-Injected", "yes"), "invalid header name \"X-Test\\r\\nX-Injected\": it is not a token"},
      {header("X Test", "v"), "invalid header name \"X Test\": it is not a token"},
      {header("", "v"), "invalid header name \"\": it is not a token"},
      {{{"method", "GET / HTTP/1.1\r\nX-Injected: yes\r\n"}}, "invalid HTTP method \"GET / HTTP/1.1\\r\\nX-Injected: yes\\r\\n\": it is not a token"},
      {{{"method", "PO ST"}}, "invalid HTTP method \"PO ST\": it is not a token"},
  };
  for (auto c : cases) {
    c.args["url"] = peer.url("/x");
    auto r = call("plugin:http|fetch", c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error(), c.error) << c.args.dump();
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(peer.connections(), 0u) << "a refused request reached the server";
}

// fetch_cancel ends the request it names; the fetch then fails as cancelled.
TEST_F(PluginCommands, FetchCancelEndsTheRequestItNames) {
  LoopbackPeer peer;
  auto fetch = send("plugin:http|fetch", {{"url", peer.url("/slow")}, {"rid", 7}});
  ASSERT_TRUE(peer.wait_for_request(5s));
  // Another id cancels nothing.
  EXPECT_EQ(call("plugin:http|fetch_cancel", {{"rid", 8}}), json(nullptr));
  EXPECT_EQ(fetch.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(call("plugin:http|fetch_cancel", {{"rid", 7}}), json(nullptr));
  ASSERT_EQ(fetch.wait_for(3s), std::future_status::ready) << "the cancelled fetch is still waiting";
  auto r = fetch.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Request cancelled");

  // A cancel that overtakes its fetch still ends it.
  EXPECT_EQ(call("plugin:http|fetch_cancel", {{"rid", 9}}), json(nullptr));
  auto early = call("plugin:http|fetch", {{"url", peer.url("/early")}, {"rid", 9}});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "Request cancelled");
}

// The fetch plug-in with a clock of the test's own for the hold of early cancels.
class FetchCancels : public PluginCommands {
 protected:
  FetchCancels() {
    http_options_.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock_ms_.load())); };
  }
  std::atomic<std::int64_t> clock_ms_{0};
};

// A cancel ends only the fetch it raced with: one for an id that has already run is
// ignored, one that comes before its fetch holds for a second only (the oldest giving way
// when too many wait), and a fetch refused or cancelled before it started is never sent.
TEST_F(FetchCancels, ACancelEndsOnlyTheFetchItRacedWith) {
  LoopbackPeer peer;
  struct Step {
    enum Kind { Fetch, Cancel, Hold, Advance } kind;
    std::int64_t rid = 0;
    std::string error;  // Fetch: the error expected, or empty for an answered fetch
    std::chrono::milliseconds by{0};
  };
  auto fetch = [](std::int64_t rid, std::string error = "") { return Step{Step::Fetch, rid, std::move(error), 0ms}; };
  auto cancel = [](std::int64_t rid) { return Step{Step::Cancel, rid, "", 0ms}; };
  auto hold = [](std::int64_t rid) { return Step{Step::Hold, rid, "", 0ms}; };
  auto advance = [](std::chrono::milliseconds by) { return Step{Step::Advance, 0, "", by}; };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  std::vector<Step> crowd = {cancel(9999)};
  for (std::int64_t rid = 1000; rid < 1256; ++rid) crowd.push_back(cancel(rid));
  crowd.push_back(fetch(9999));
  crowd.push_back(fetch(1000, "Request cancelled"));
  const Case cases[] = {
      {"a cancel after its fetch has run is ignored", {fetch(4), cancel(4), fetch(4)}},
      {"a cancel of an id not used yet waits a second only", {cancel(20), advance(10s), fetch(20)}},
      {"a cancel just before its fetch ends it, once", {cancel(30), advance(100ms), fetch(30, "Request cancelled"), fetch(30)}},
      {"the id of a running fetch is refused",
       {hold(40), fetch(40, "a request with id 40 is already running"), cancel(40)}},
      {"the oldest waiting cancel gives way, not the smallest id", crowd},
  };
  auto run = [&](const Case& c, std::size_t index) {
    clock_ms_ += 60000;  // what earlier cases left waiting has expired
    std::vector<std::string> unsent;
    std::vector<std::future<korvane::Result<json>>> held;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      const std::string path =
          std::string(step.kind == Step::Hold ? "/held/" : "/ok/") + std::to_string(index) + "/" + std::to_string(i);
      SCOPED_TRACE(path);
      switch (step.kind) {
        case Step::Advance: clock_ms_ += step.by.count(); break;
        case Step::Cancel: EXPECT_EQ(call("plugin:http|fetch_cancel", {{"rid", step.rid}}), json(nullptr)); break;
        case Step::Hold:
          held.push_back(send("plugin:http|fetch", {{"url", peer.url(path)}, {"rid", step.rid}}));
          ASSERT_TRUE(peer.wait_for_request(path, 5s));
          break;
        case Step::Fetch: {
          auto r = call("plugin:http|fetch", {{"url", peer.url(path)}, {"rid", step.rid}});
          if (step.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ((*r)["status"], 200);
            EXPECT_EQ(peer.requests_for(path), 1u);
          } else {
            ASSERT_FALSE(r) << r->dump();
            EXPECT_EQ(r.error(), step.error);
            unsent.push_back(path);
          }
          break;
        }
      }
    }
    // The fetches held open were cancelled by their steps.
    for (auto& h : held) {
      ASSERT_EQ(h.wait_for(5s), std::future_status::ready);
      auto r = h.get();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "Request cancelled");
    }
    std::this_thread::sleep_for(100ms);
    for (const auto& path : unsent) EXPECT_EQ(peer.requests_for(path), 0u) << path << " was sent";
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    run(cases[i], i);
  }
}

// The agent ignores SIGPIPE, and an ignored signal stays ignored across exec: the opener
// it starts must not inherit that.
TEST_F(PluginCommands, TheOpenerStartsWithSigpipeAtItsDefault) {
  const auto bin = dir_ / "bin";
  std::filesystem::create_directories(bin);
  const auto seen = dir_ / "opened.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status > '" << seen.string() << ".part'\nmv '" << seen.string()
           << ".part' '" << seen.string() << "'\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  auto r = call("plugin:opener|open_url", {{"url", "https://example.com/"}});
  ::sigaction(SIGPIPE, &before, nullptr);
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(r) << r.error();
  for (int i = 0; i < 500 && !std::filesystem::exists(seen); ++i) std::this_thread::sleep_for(10ms);
  auto line = read_file(seen);
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  auto ignored = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

}  // namespace

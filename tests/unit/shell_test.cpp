// Start-up pieces of the shell: configuration banner, build id, duration and timestamp
// forms, the panic banner, log lines and the log size rule, command argument reading,
// and the shared state's operations.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/log.hpp"
#include "framework/runtime.hpp"
#include "framework/termination.hpp"
#include "shell/commands.hpp"
#include "shell/lib.hpp"
#include "state/config.hpp"
#include "state/state.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Stores level, target and message for each record, under a mutex because records may come from
// other threads. messages() returns, in order, the messages whose target matches exactly.
struct Captured {
  std::mutex mu;
  std::vector<std::tuple<klog::Level, std::string, std::string>> records;
  static void sink(klog::Level l, std::string_view target, std::string_view msg, void* self) {
    auto* c = static_cast<Captured*>(self);
    std::lock_guard lk(c->mu);
    c->records.emplace_back(l, std::string(target), std::string(msg));
  }
  std::vector<std::string> messages(std::string_view target) {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (auto& [l, t, m] : records)
      if (t == target) out.push_back(m);
    return out;
  }
};

// Installs the sink for the lifetime of the object and clears it on destruction.
struct CaptureLog {
  Captured c;
  CaptureLog() { klog::set_capture(&Captured::sink, &c); }
  ~CaptureLog() { klog::set_capture(nullptr, nullptr); }
};

// A null value unsets the variable; "" sets it to empty, which is a different case. The destructor
// restores the earlier value, or unsets the variable if it had none.
struct EnvVar {
  std::string name;
  std::optional<std::string> old;
  EnvVar(std::string n, const char* value) : name(std::move(n)) {
    if (const char* o = std::getenv(name.c_str())) old = o;
    if (value)
      setenv(name.c_str(), value, 1);
    else
      unsetenv(name.c_str());
  }
  ~EnvVar() {
    if (old)
      setenv(name.c_str(), old->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

}  // namespace

// Whole seconds stay in seconds even when large (32700s). Under a second, milliseconds are used.
// Fractions are trimmed: 1250ms gives "1.25s" and 2500us gives "2.5ms".
TEST(Config, DebugDurationForms) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  } cases[] = {{1500ms, "1.5s"}, {100ms, "100ms"}, {30s, "30s"}, {1s, "1s"},       {300ms, "300ms"},
               {32700s, "32700s"}, {1250ms, "1.25s"}, {2500us, "2.5ms"}, {999ms, "999ms"}};
  for (const auto& c : cases) EXPECT_EQ(config::debug_duration(c.d), c.text);
}

// Unset or not valid UTF-8 gives the built-in default. An empty value is kept as empty and does
// not fall back.
TEST(Config, BuildIdFromTheEnvironment) {
  {
    EnvVar v("CHROME_BUILD_ID", nullptr);
    EXPECT_EQ(config::get_chrome_build_id(), "142.0.7444.59");
  }
  {
    EnvVar v("CHROME_BUILD_ID", "131.0.6778.85");
    EXPECT_EQ(config::get_chrome_build_id(), "131.0.6778.85");
  }
  {
    EnvVar v("CHROME_BUILD_ID", "");
    EXPECT_EQ(config::get_chrome_build_id(), "");
  }
  {
    EnvVar v("CHROME_BUILD_ID", "\xff\xfe");  // not valid text: treated as not set
    EXPECT_EQ(config::get_chrome_build_id(), "142.0.7444.59");
  }
}

// log_config writes exactly 23 messages on the config target. The last is a rule of 42 '='
// characters.
TEST(Config, BannerHasTwentyThreeLinesWithTheBuildId) {
  EnvVar v("CHROME_BUILD_ID", "999.0.0.1");
  CaptureLog log;
  config::log_config();
  auto lines = log.c.messages("korvane_app_lib::config");
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[0], "=== Korvane QA Agent Configuration ===");
  EXPECT_EQ(lines[2], "  Process exit wait: 1.5s");
  EXPECT_EQ(lines[3], "  Chrome spawn retry base: 100ms");
  EXPECT_EQ(lines[10], "  Chrome build ID: 999.0.0.1");
  EXPECT_EQ(lines[11], "  Download timeout: 600s");
  EXPECT_EQ(lines[18], "  Max test process age: 32700s");
  EXPECT_EQ(lines[21], "  Completed test grace period: 30s");
  EXPECT_EQ(lines[22], std::string(42, '='));
}

TEST(Timestamp, Rfc3339LocalWithFractionOnlyAsNeeded) {
  // In POSIX TZ syntax the sign is inverted, so "UTC-02:30" is 2h30 east and gives +02:30. tzset()
  // makes the C library read the new TZ.
  EnvVar tz("TZ", "UTC-02:30");
  tzset();
  EXPECT_EQ(lib::rfc3339_local(0, 0), "1970-01-01T02:30:00+02:30");
  // The fraction is 3, 6 or 9 digits, whichever is the shortest exact form. 120000000 ns gives
  // .120, 7000 gives .000007, 1500 needs all nine digits, and 0 gives no fraction.
  EXPECT_EQ(lib::rfc3339_local(0, 120'000'000), "1970-01-01T02:30:00.120+02:30");
  EXPECT_EQ(lib::rfc3339_local(0, 1'500), "1970-01-01T02:30:00.000001500+02:30");
  EXPECT_EQ(lib::rfc3339_local(0, 7'000), "1970-01-01T02:30:00.000007+02:30");
  EnvVar tz2("TZ", "UTC+05");
  tzset();
  // 86400 seconds is midnight of 2 January UTC. At UTC-5 that is 19:00 on 1 January.
  EXPECT_EQ(lib::rfc3339_local(3600 * 24, 0), "1970-01-01T19:00:00-05:00");
}

TEST(Panic, BannerLinesAndThreadNames) {
  std::string msg = "index out of range";
  // The message is passed as a pointer, and null stands for a payload with no text. The thread
  // name goes through debug_string, so it appears quoted.
  auto banner = lib::panic_banner(&msg, "src/x.cpp:10:5", lib::debug_string("worker"), "T");
  const auto rule = lib::banner_rule();
  EXPECT_EQ(banner, "\n" + rule + "\nPANIC DETECTED - APPLICATION CRASH IMMINENT\n" + rule +
                        "\nMessage: index out of range\nLocation: src/x.cpp:10:5\nThread: \"worker\"\nTimestamp: T\n" +
                        rule + "\n");
  auto unknown = lib::panic_banner(nullptr, "l", lib::debug_string("unnamed"), "T");
  EXPECT_NE(unknown.find("Message: Unknown panic payload\n"), std::string::npos);
  EXPECT_NE(unknown.find("Thread: \"unnamed\"\n"), std::string::npos);
  // debug_string quotes the text and escapes the quote, backslash and newline.
  EXPECT_EQ(lib::debug_string("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
}

TEST(Panic, HookWritesBannerAndLogsIt) {
  CaptureLog log;
  // The hook reads the current thread's name, so it has to be set before the call.
  fw::set_thread_name("worker");
  std::string msg = "boom";
  testing::internal::CaptureStderr();
  lib::panic_hook(&msg, "f.cpp:1:2");
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.substr(0, 1), "\n");
  // stderr gets one line feed more than the banner itself.
  EXPECT_EQ(err.substr(err.size() - 2), "\n\n");  // banner ends with a line feed, then one more
  EXPECT_NE(err.find("Thread: \"worker\"\n"), std::string::npos);
  auto logged = log.c.messages("korvane_app_lib");
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back() + "\n", err);  // the record is the banner without the extra line feed
}

// Throws out of a noexcept function, so that std::terminate runs with the exception.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
constexpr int kPanicLine = __LINE__ + 2;
[[noreturn]] void escape_from_noexcept(bool agent_error) noexcept {
  if (agent_error) throw fw::Panic("context broken");
  throw std::runtime_error("from a library");
}
#pragma GCC diagnostic pop

TEST(PanicDeathTest, UncaughtErrorOnTheMainThreadNamesThreadAndThrowSite) {
  // "threadsafe" re-runs the test binary in the child and runs only this test there. Threads that
  // other tests started in the parent therefore do not affect the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto site = std::string(__FILE__) + ":" + std::to_string(kPanicLine) + ":";
  // Expects exit code 101 and the banner on stderr. The location is file:line:column, and any
  // column is accepted.
  EXPECT_EXIT(
      {
        lib::name_main_thread();
        lib::install_panic_hook();
        escape_from_noexcept(true);
      },
      testing::ExitedWithCode(101),
      "Message: context broken\nLocation: " + site + "[0-9]+\nThread: \"main\"\n");
  // A foreign exception has no known throw site.
  EXPECT_EXIT(
      {
        lib::name_main_thread();
        lib::install_panic_hook();
        escape_from_noexcept(false);
      },
      testing::ExitedWithCode(101), "Message: from a library\nLocation: unknown\nThread: \"main\"\n");
}

TEST(Log, LineFormat) {
  // The date and time come only from the given seconds, so the line is the same on every run.
  EXPECT_EQ(klog::format_line(klog::Level::Info, "korvane_app_lib", "Application state initialized", 1740820502),
            "[2025-03-01][09:15:02][INFO][korvane_app_lib] Application state initialized");
  EXPECT_EQ(klog::format_line(klog::Level::Warn, "t", "m", 0), "[1970-01-01][00:00:00][WARN][t] m");
}

// A file of exactly 40000 bytes is left alone. At 40001 bytes the file is deleted, not truncated.
// The folder name uses the pid to keep runs apart.
TEST(Log, FileOver40000BytesIsBegunAnew) {
  auto dir = fs::temp_directory_path() / ("korvane-log-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto small = dir / "a.log", big = dir / "b.log";
  std::ofstream(small) << std::string(40000, 'x');
  std::ofstream(big) << std::string(40001, 'x');
  klog::reset_oversized(small);
  klog::reset_oversized(big);
  EXPECT_EQ(fs::file_size(small), 40000u);
  EXPECT_FALSE(fs::exists(big));
  fs::remove_all(dir);
}

// Records are held for a moment and written in batches: a warning or an error takes every
// record before it along at once, a flush writes all, and the rest follow on their own.
TEST(Log, HeldRecordsReachTheFileInOrderAtAWarningAFlushOrSoonAfter) {
  auto dir = fs::temp_directory_path() / ("korvane-log-held-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto file = dir / "held.log";
  klog::Config c;
  c.to_stdout = false;
  c.files = {file};
  // init replaces the global log set-up with a single file and no stdout.
  klog::init(c);
  auto text = [&] {
    std::ifstream f(file);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  klog::info("t", "first");
  klog::debug("t", "below the level");
  klog::info("t", "second");
  klog::warn("t", "third");
  auto after_warn = text();
  auto at = [&](const std::string& s, const char* m) { return s.find(std::string("[t] ") + m + "\n"); };
  ASSERT_NE(at(after_warn, "third"), std::string::npos) << after_warn;
  // The warning writes the held records in the order they were logged, and the debug record, being
  // below the level, is dropped.
  EXPECT_LT(at(after_warn, "first"), at(after_warn, "second"));
  EXPECT_LT(at(after_warn, "second"), at(after_warn, "third"));
  EXPECT_EQ(after_warn.find("below the level"), std::string::npos);

  klog::info("t", "fourth");
  klog::flush();
  EXPECT_NE(at(text(), "fourth"), std::string::npos);

  klog::info("t", "fifth");
  // Polls for up to 1000 × 10 ms, that is ten seconds, until the background write of the held
  // record lands.
  for (int i = 0; i < 1000 && at(text(), "fifth") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(at(text(), "fifth"), std::string::npos) << "a held record was never written";
  auto all = text();
  // Exactly five lines, first to fifth, shows nothing was written twice and the debug record never
  // reached the file.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 5) << all;
  fs::remove_all(dir);
}

namespace {

// Recurses until the calling thread's stack is gone.
[[gnu::noinline]] void exhaust_stack(volatile char* previous) {
  volatile char frame[1024];
  frame[0] = previous[0];
  if (frame[0] == 0) return;
  exhaust_stack(frame);
  frame[1] = frame[0];  // the frame outlives the call: no tail call
}

// Runs a stack overflow on a thread of the run time and waits for it.
void overflow_stack_on(fw::Executor ex) {
  boost::asio::post(ex, [] {
    volatile char start = 1;
    exhaust_stack(&start);
  });
  for (;;) ::pause();
}

}  // namespace

// A crash comes without a flush: the records still held for batching are the last ones
// before it and must be in the file all the same, and the process still dies of its signal.
// A stack overflow on any thread the agent started has a stack left for that.
TEST(Log, CrashSignalsWriteTheHeldRecordsFirst) {
  // The child re-runs the test from the start, with its own pid. The folder is set in the parent's
  // environment, which the child inherits, so both use the parent's folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying process runs this test anew as a process of its own: it finds the folder in
  // its environment.
  if (!std::getenv("KORVANE_CRASH_LOG_DIR"))
    ::setenv("KORVANE_CRASH_LOG_DIR", (fs::temp_directory_path() / ("korvane-log-crash-" + std::to_string(::getpid()))).c_str(), 1);
  const fs::path dir = std::getenv("KORVANE_CRASH_LOG_DIR");
  struct Case {
    const char* name;
    int signo;
    void (*crash)();
  };
  const Case cases[] = {
      {"bad access", SIGSEGV, [] { *static_cast<volatile int*>(nullptr) = 1; }},
      {"SIGSEGV sent", SIGSEGV, [] { ::kill(::getpid(), SIGSEGV); }},
      {"abort", SIGABRT, [] { std::abort(); }},
      {"SIGBUS sent", SIGBUS, [] { ::raise(SIGBUS); }},
      {"SIGILL sent", SIGILL, [] { ::raise(SIGILL); }},
      {"SIGFPE sent", SIGFPE, [] { ::raise(SIGFPE); }},
      {"stack overflow on a run-time thread", SIGSEGV, [] { overflow_stack_on(fw::pool().get_executor()); }},
      {"stack overflow on a blocking-pool thread", SIGSEGV,
       [] { overflow_stack_on(fw::blocking_pool().get_executor()); }},
      {"stack overflow on the relay thread", SIGSEGV, [] { overflow_stack_on(fw::make_relay_strand()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty folder, so records from an earlier case cannot satisfy the
    // checks.
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto file = dir / "crash.log";
    auto crash_after_records = [&] {
      // A core limit of zero keeps the crashes from writing core files.
      rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      klog::Config cfg;
      cfg.to_stdout = false;
      cfg.files = {file};
      klog::init(cfg);
      // Installed after init, so the handler has the configured file to write the two held info
      // records to.
      fw::on_crash_signal_write_logs();
      klog::info("t", "before the crash 1");
      klog::info("t", "before the crash 2");
      c.crash();
      std::_Exit(0);  // not reached
    };
    // The child must die of the same signal the crash raised, so the handler writes the records
    // and then lets that signal end the process. The empty regex accepts any stderr.
    EXPECT_EXIT(crash_after_records(), ::testing::KilledBySignal(c.signo), "");
    // The parent reads the file only after the child is dead, so everything the handler wrote is
    // already there.
    std::ifstream f(file);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_NE(ss.str().find("[INFO][t] before the crash 1\n"), std::string::npos) << ss.str();
    EXPECT_NE(ss.str().find("[INFO][t] before the crash 2\n"), std::string::npos) << ss.str();
  }
  fs::remove_all(dir);
}

TEST(Log, WebSocketClientTargetsPassOnlyFromWarn) {
  klog::Config c;
  c.to_stdout = false;
  c.max_level = klog::Level::Info;
  // Only the two named targets are raised to Warn. Every other target keeps the Info maximum.
  c.target_levels = {{"ws_client", klog::Level::Warn}, {"ws_client::tls", klog::Level::Warn}};
  klog::init(c);
  EXPECT_FALSE(klog::would_log(klog::Level::Info, "ws_client"));
  EXPECT_FALSE(klog::would_log(klog::Level::Info, "ws_client::tls"));
  EXPECT_TRUE(klog::would_log(klog::Level::Warn, "ws_client"));
  // A target that is not named is not held to the ws_client levels.
  EXPECT_TRUE(klog::would_log(klog::Level::Info, "korvane_app_lib::state"));
  EXPECT_FALSE(klog::would_log(klog::Level::Debug, "korvane_app_lib"));
}

TEST(CommandArgs, ReadingRules) {
  using commands::CommandArgs;
  using fw::json;
  struct Case {
    const char* what;
    json args;
    std::string expect_err;
  };
  // Returns an empty string on success, so one EXPECT_EQ covers both outcomes.
  auto text_err = [](json args, const std::string& key) {
    CommandArgs a("connect_control_channel", std::move(args));
    auto r = a.text(key);
    return r ? std::string() : r.error();
  };
  // Every error has the form "invalid args `key` for command `name`: …", followed by the specific
  // reason.
  EXPECT_EQ(text_err(json::object({{"serverUrl", "x"}}), "token"),
            "invalid args `token` for command `connect_control_channel`: command connect_control_channel missing "
            "required key token");
  EXPECT_EQ(text_err(json::object({{"token", 5}}), "token"),
            "invalid args `token` for command `connect_control_channel`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(text_err(json::object({{"token", "t"}}), "token"), "");

  auto int_case = [](json v) {
    CommandArgs a("start_screencast", json::object({{"maxWidth", v}}));
    return a.opt_int("maxWidth");
  };
  EXPECT_EQ(int_case(json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(int_case(json(640)).value(), 640);
  EXPECT_EQ(int_case(json(-5)).value(), -5);
  EXPECT_EQ(int_case(json(640.5)).error(),
            "invalid args `maxWidth` for command `start_screencast`: invalid type: floating point `640.5`, expected i64");
  // The JSON library stores 1e3 as a floating-point number, so it is rejected like 640.5 even
  // though its value is whole.
  EXPECT_FALSE(int_case(json::parse("1e3")).has_value());
  // The rejected float is printed in full with ".0", not in exponent form.
  EXPECT_EQ(int_case(json::parse("1e20")).error(),
            "invalid args `maxWidth` for command `start_screencast`: invalid type: floating point "
            "`100000000000000000000.0`, expected i64");
  EXPECT_EQ(int_case(json::parse("9223372036854775807")).value(), INT64_MAX);
  // This value fits only an unsigned 64-bit integer. It is therefore reported as an invalid value
  // rather than an invalid type.
  EXPECT_EQ(int_case(json::parse("9223372036854775808")).error(),
            "invalid args `maxWidth` for command `start_screencast`: invalid value: integer `9223372036854775808`, "
            "expected i64");
  // The library parses a number beyond the 64-bit range as a float, so it is rejected too.
  EXPECT_FALSE(int_case(json::parse("123456789012345678901234567890")).has_value());
  CommandArgs absent("start_screencast", json::object());
  EXPECT_EQ(absent.opt_int("maxHeight").value(), std::nullopt);

  // A command sent with a bytes payload cannot yield a keyed value.
  CommandArgs bytes("force_close_test", std::vector<std::uint8_t>{1, 2});
  EXPECT_EQ(bytes.text("testId").error(),
            "invalid args `testId` for command `force_close_test`: command force_close_test expected a value for key "
            "testId but the IPC call used a bytes payload");
  CommandArgs null_profile("set_selected_browser_profile", json::object({{"profileId", nullptr}}));
  // An explicit null reads as absent, not as an error.
  EXPECT_EQ(null_profile.opt_text("profileId").value(), std::nullopt);
}

TEST(CommandTable, NamesMatchWholeAndExactly) {
  // Declined names never reach the application, so a null pointer is enough here.
  auto app = std::shared_ptr<fw::App>();  // the matching needs no application for declined names
  for (const char* name : {"Get_connection_status", "get_connection_status ", "get_connection", "x",
                           "get_connection_status_and_more_text_here"}) {
    fw::Invoke call;
    call.command = name;
    EXPECT_FALSE(commands::command_dispatcher(app, call)) << name;
  }
}

TEST(State, OperationsAndTheirLogLines) {
  CaptureLog log;
  auto st = state::AppState::new_();
  // st is passed as a parameter, so the coroutine frame holds its own copy of the pointer.
  fw::block_on([](std::shared_ptr<state::AppState> st) -> fw::awaitable<void> {
    EXPECT_TRUE((co_await st->get_active_sessions()).empty());
    auto s1 = state::TestSession::new_("a", state::SessionContext::Discovery, 10, "/tmp/a", "ws://x");
    auto s2 = state::TestSession::new_("a", state::SessionContext::Fuzzing, 11, "/tmp/a2", "ws://y");
    auto s3 = state::TestSession::new_("b", state::SessionContext::Execution, 12, "/tmp/b", "ws://z");
    co_await st->add_test_session("a", std::move(s1));
    // Adding an id that is already present replaces that session, so "a" ends up with the Fuzzing
    // context and the count is 2.
    co_await st->add_test_session("a", std::move(s2));
    co_await st->add_test_session("b", std::move(s3));
    auto sessions = co_await st->get_active_sessions();
    EXPECT_EQ(sessions.size(), 2u);
    for (auto& s : sessions) {
      EXPECT_EQ(s.status, "running");
      EXPECT_GT(s.started_at, 1700000000);
      if (s.session_id == "a") {
        EXPECT_EQ(s.context, state::SessionContext::Fuzzing);
      }
    }
    EXPECT_TRUE(co_await st->remove_test_session("a"));
    // Removal reports whether the id was present, so a second removal returns false.
    EXPECT_FALSE(co_await st->remove_test_session("a"));
    // Markers on an unknown id change nothing and log nothing.
    co_await st->update_test_activity("zzz");
    co_await st->mark_close_requested("zzz");
    co_await st->mark_test_completed("zzz");
    co_await st->remove_test_metadata("zzz");
    auto md = std::make_shared<state::TestProcessMetadata>(42, "/tmp/b");
    // New metadata has last activity equal to its creation time and no close request.
    EXPECT_EQ(*co_await md->last_activity.read(), md->created_at);
    EXPECT_FALSE(*co_await md->close_requested_at.read());
    co_await st->register_test_metadata("b", md);
    co_await st->mark_close_requested("b");
    EXPECT_TRUE(*co_await md->close_requested_at.read());
    co_await st->remove_test_metadata("b");
    co_await st->add_profile_browser(7, "p1");
    EXPECT_EQ((co_await st->get_profile_browsers()).size(), 1u);
    // Reading the profile browsers twice gives the same count, so reading does not remove entries.
    EXPECT_EQ((co_await st->get_profile_browsers()).size(), 1u);
    co_await st->set_selected_profile(std::string("p1"));
    EXPECT_EQ(co_await st->get_selected_profile(), "p1");
    co_await st->set_selected_profile(std::nullopt);
    EXPECT_EQ(co_await st->get_selected_profile(), std::nullopt);
  }(st));
  auto lines = log.c.messages("korvane_app_lib::state");
  // Only these four lines, in this order, reach the state target. Session changes, profile
  // selection and the unknown-id markers add none.
  EXPECT_EQ(lines, (std::vector<std::string>{"Registered test metadata for zombie monitoring: b",
                                             "Marked close requested for test: b", "Removed test metadata for: b",
                                             "Registered profile browser: p1 (PID 7)"}));
}

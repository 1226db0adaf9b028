// The control channel's own rules: token mask, channel URL, message preview, log value
// forms, event payloads, and the dispatch of commands against a recording writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "channel/control_channel.hpp"
#include "framework/headless_app.hpp"
#include "framework/log.hpp"
#include "state/state.hpp"

namespace cc = websocket::control_channel;
using websocket::ControlCommand;
using websocket::message_types::parse_control_command;

namespace {

// ---- pure helpers ----

TEST(ControlChannelHelpers, TokenMask) {
  // Eight characters or fewer become "***". From nine on, the first four and last four characters
  // are kept around the ellipsis. Counting is by characters, not bytes: the last case is eleven
  // bytes but nine characters, so it is split with each two-byte character kept whole.
  struct Case {
    std::string token, masked;
  } cases[] = {
      {"", "***"},
      {"12345678", "***"},
      {"123456789", "1234\xE2\x80\xA6" "6789"},
      {"dt_abcdefghijklmnop", "dt_a\xE2\x80\xA6mnop"},
      // Eight characters in sixteen bytes would show whole between the two halves.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "***"},
      {"\xC3\xA9" "bcdefgh" "\xC3\xA9", "\xC3\xA9" "bcd\xE2\x80\xA6" "fgh\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(cc::mask_token(c.token), c.masked) << c.token;
}

// The "http" in the server text becomes "ws" wherever it stands and only in lower case, so "https"
// becomes "wss". Then "/ws/desktop/" and the token are appended without trimming a trailing slash,
// which gives the doubled slash in the third case.
TEST(ControlChannelHelpers, ChannelUrl) {
  struct Case {
    std::string server, url;
  } cases[] = {
      {"https://cloud.example", "wss://cloud.example/ws/desktop/T"},
      {"http://127.0.0.1:8000", "ws://127.0.0.1:8000/ws/desktop/T"},
      {"http://h/", "ws://h//ws/desktop/T"},
      {"ws://h", "ws://h/ws/desktop/T"},
      {"wss://h", "wss://h/ws/desktop/T"},
      {"HTTP://h", "HTTP://h/ws/desktop/T"},  // case-sensitive
      {"x http://h", "x ws://h/ws/desktop/T"},  // anywhere in the text
      {"h", "h/ws/desktop/T"},
  };
  for (const auto& c : cases) EXPECT_EQ(cc::channel_url(c.server, "T"), c.url) << c.server;
}

TEST(ControlChannelHelpers, PreviewCutsOnCharacterBoundaries) {
  const std::string ellipsis = "\xE2\x80\xA6";
  // The preview keeps at most 1024 bytes: exactly 1024 passes unchanged, and 1025 is cut to 1024
  // with the ellipsis added.
  std::string exact(1024, 'a');
  EXPECT_EQ(cc::message_preview(exact), exact);
  std::string longer(1025, 'a');
  EXPECT_EQ(cc::message_preview(longer), std::string(1024, 'a') + ellipsis);
  // "é" (two bytes) straddling byte 1024: the cut falls before it.
  std::string straddle = std::string(1023, 'a') + "\xC3\xA9" + "bbb";
  // With 1023 bytes before it, the two-byte character would end at byte 1025, past the limit, so
  // only the 1023 'a's remain before the ellipsis.
  EXPECT_EQ(cc::message_preview(straddle), std::string(1023, 'a') + ellipsis);
}

// Every member whose key reads "token" once JSON escapes are resolved has its value masked, at any
// depth. Text and numbers go through mask_token, so the seventeen characters of
// "bridge-secret-123" keep "brid" and "-123", while objects and arrays become a bare ***. Scanning
// goes on after a masked value, and text that is not JSON passes unchanged.
TEST(ControlChannelHelpers, PreviewMasksEveryTokenMember) {
  struct Case {
    std::string text, preview;
  } cases[] = {
      {R"({"type":"launch_browser","bridge":{"url":"ws://b","token":"bridge-secret-123"}})",
       "{\"type\":\"launch_browser\",\"bridge\":{\"url\":\"ws://b\",\"token\":\"brid\xE2\x80\xA6-123\"}}"},
      {R"({"token" : "short"})", R"({"token" : "***"})"},
      {R"({"\u0074oken":"abcdefghijkl"})", "{\"\\u0074oken\":\"abcd\xE2\x80\xA6ijkl\"}"},
      {R"({"token":123456789012})", "{\"token\":1234\xE2\x80\xA6" "9012}"},
      // Cut off in the middle of the token: what arrived is still masked.
      {R"({"token":"abcdefghijklmnop)", "{\"token\":\"abcd\xE2\x80\xA6mnop\""},
      // "token" as a value, not a key, leaves the next member alone.
      {R"({"message":"token","id":"abcdefghijkl"})", R"({"message":"token","id":"abcdefghijkl"})"},
      {"not json at all", "not json at all"},
      // An object or array as the token's value is replaced as a whole, whatever it holds.
      {R"({"type":"launch_browser","bridge":{"url":"ws://b","token":{"v":"s3cret"}},"headless":true})",
       R"({"type":"launch_browser","bridge":{"url":"ws://b","token":***},"headless":true})"},
      {R"({"token":["abc","s3cret"],"id":"x"})", R"({"token":***,"id":"x"})"},
      {R"({"token" : [ 1, [2, "s3cret"] ] , "a":"b"})", R"({"token" : *** , "a":"b"})"},
      {R"({"token":{"token":{"v":"s3cret"},"w":["s3cret2"]},"next":1})", R"({"token":***,"next":1})"},
      {R"({"token":{},"x":{"token":"abcdefghijkl"}})", "{\"token\":***,\"x\":{\"token\":\"abcd\xE2\x80\xA6ijkl\"}}"},
      // Brackets and quotes inside its strings do not end the value early.
      {R"({"token":{"v":"}]\"}s3cret{","w":"]"},"id":"x"})", R"({"token":***,"id":"x"})"},
      // Cut off inside the value: the rest of the text is the value.
      {R"({"token":{"v":"s3cret)", R"({"token":***)"},
      {R"({"token":[{"a":"b"},"s3cret")", R"({"token":***)"},
  };
  for (const auto& c : cases) EXPECT_EQ(cc::message_preview(c.text), c.preview) << c.text;
}

TEST(ControlChannelHelpers, LogValueForms) {
  // debug_opt writes None for an empty optional and Some(...) otherwise, quoting text with its
  // quote, backslash and newline escaped and leaving numbers bare.
  EXPECT_EQ(cc::debug_opt(std::optional<std::string>{}), "None");
  EXPECT_EQ(cc::debug_opt(std::optional<std::string>("a\"b\\c\n")), R"(Some("a\"b\\c\n"))");
  EXPECT_EQ(cc::debug_opt(std::optional<std::uint32_t>(7)), "Some(7)");
  EXPECT_EQ(cc::debug_opt(std::optional<std::uint32_t>{}), "None");
  struct Case {
    double v;
    std::string text;
  } cases[] = {{2.0, "2"}, {1.5, "1.5"}, {0.1, "0.1"}, {2.625, "2.625"}, {1e21, "1000000000000000000000"}};
  // format_scale drops a zero fraction, keeps 0.1 and 2.625 as written, and spells out 1e21 in
  // full rather than in exponent form.
  for (const auto& c : cases) EXPECT_EQ(cc::format_scale(c.v), c.text);
}

// ---- payloads ----

std::string emitted_form(const nlohmann::json& j) { return fw::json(j).dump(); }

// Emitted payloads list every field, with absent ones as null and keys in sorted order. An empty
// details object is expanded to its full set of null members.
TEST(ControlChannelPayloads, AbsentValuesAreNullAndKeysSorted) {
  auto status = parse_control_command(R"({"type":"status","session_id":"S"})");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(emitted_form(cc::status_payload(*status->get_if<ControlCommand::Status>())),
            R"({"message":null,"percentage":null,"session_id":"S","status":null,"type":"status"})");

  auto disc = parse_control_command(
      R"({"type":"discovery:progress","session_id":"D","status":"running","message":"m","percentage":3,"details":{}})");
  ASSERT_TRUE(disc) << disc.error();
  EXPECT_EQ(emitted_form(cc::discovery_event_payload(*disc->discovery_payload(), "discovery:progress")),
            R"({"data":null,"details":{"action_display":null,"actions":null,"agent_step_count":null,)"
            R"("agent_thoughts":null,"context":null,"current_url":null,"evaluation_previous_goal":null,)"
            R"("memory":null,"next_goal":null},"message":"m","percentage":3,"phase":null,"session_id":"D",)"
            R"("status":"running","type":"discovery:progress"})");

  // The shared members are written without braces so the two commands differ only in whether plan
  // and data are present.
  const char* exec_base = R"("type":"execution:start","execution_id":"E","status":"s","message":"m","percentage":1)";
  auto no_plan = parse_control_command(std::string("{") + exec_base + "}");
  auto empty_plan = parse_control_command(std::string("{") + exec_base + R"(,"plan":[],"data":{"k":[1]}})");
  ASSERT_TRUE(no_plan && empty_plan);
  auto a = cc::execution_event_payload(*no_plan->execution_payload(), "execution:start");
  auto b = cc::execution_event_payload(*empty_plan->execution_payload(), "execution:start");
  // An absent plan comes out as null while an empty plan stays an empty array, so the two cases
  // remain distinct.
  EXPECT_TRUE(a["plan"].is_null());
  EXPECT_TRUE(a["flow_id"].is_null() && a["step"].is_null() && a["total_steps"].is_null());
  EXPECT_EQ(b["plan"], nlohmann::json::array());
  EXPECT_EQ(b["data"], nlohmann::json::parse(R"({"k":[1]})"));
}

// ---- dispatch ----

struct Logs {
  std::mutex mu;
  std::vector<std::string> lines;
  // The capture hook is set through a free function and cleared on destruction, so the lines go to
  // the Logs created last. Each line is formatted as "[LEVEL][target] message" to match the
  // expected strings.
  Logs() { klog::set_capture(&Logs::capture, this); }
  ~Logs() { klog::set_capture(nullptr, nullptr); }
  // Runs on whichever thread logs, so the append happens under the mutex. user is the Logs passed
  // at registration.
  static void capture(klog::Level level, std::string_view target, std::string_view message, void* user) {
    auto* self = static_cast<Logs*>(user);
    std::lock_guard lk(self->mu);
    self->lines.push_back(fmt::format("[{}][{}] {}", klog::level_name(level), target, message));
  }
  std::size_t count(const std::string& line) {
    std::lock_guard lk(mu);
    return std::count(lines.begin(), lines.end(), line);
  }
  // Polls every 10 ms until some line starts with prefix or the limit passes (15 s by default).
  // The lock is dropped before each sleep so logging threads can append meanwhile, and rfind at
  // position 0 checks only the start of each line.
  bool wait_for_prefix(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lk(mu);
        for (const auto& l : lines)
          if (l.rfind(prefix, 0) == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// Records what the agent would send to the cloud.
struct RecordingSink : fw::WsSink {
  std::mutex mu;
  std::vector<std::string> frames;
  // Every text frame is recorded in order, while binary frames and close succeed without being
  // recorded.
  fw::awaitable<korvane::Result<void>> send_text(std::string text) override {
    std::lock_guard lk(mu);
    frames.push_back(std::move(text));
    co_return korvane::Result<void>{};
  }
  fw::awaitable<korvane::Result<void>> send_binary(std::string) override { co_return korvane::Result<void>{}; }
  fw::awaitable<korvane::Result<void>> close(std::optional<std::uint16_t>) override {
    co_return korvane::Result<void>{};
  }
  std::vector<std::string> sent() {
    std::lock_guard lk(mu);
    // A copy is returned so callers can compare it while other threads keep appending.
    return frames;
  }
};

// A clock the test steps by hand, to tell whether an activity mark happened.
struct SteppedClock : browser::zombie_monitor::MonotonicClock {
  // Starts at 1000 seconds and is atomic because the test thread steps it while other code may
  // read now().
  std::atomic<std::int64_t> seconds{1000};
  browser::zombie_monitor::Instant now() const override {
    return browser::zombie_monitor::Instant(std::chrono::seconds(seconds.load()));
  }
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stepped clock is installed before the app and state exist, and the activity test expects
    // a freshly tracked test to read 1000 from it. TearDown removes it again.
    clock_ = std::make_shared<SteppedClock>();
    browser::zombie_monitor::set_clock(clock_);
    app_ = std::make_shared<fw::HeadlessApp>(
        [this](const std::string& event, const fw::json& payload) {
          std::lock_guard lk(mu_);
          events_.emplace_back(event, payload.dump());
        },
        false);
    st_ = state::AppState::new_();
    app_->manage(st_);
  }
  void TearDown() override { browser::zombie_monitor::set_clock(nullptr); }

  // A command that does not parse fails the test and is returned as a failure. Otherwise
  // handle_command is driven to completion by block_on.
  korvane::Result<void> run(const std::string& text) {
    auto command = parse_control_command(text);
    EXPECT_TRUE(command) << command.error();
    if (!command) return korvane::fail(command.error());
    return fw::block_on(cc::handle_command(std::move(*command), app_, st_));
  }
  // Stands in for a connected channel by storing the recorder in the state's control_sink slot
  // under its write guard. Without it, commands that answer the cloud find no writer.
  std::shared_ptr<RecordingSink> attach_writer() {
    auto sink = std::make_shared<RecordingSink>();
    fw::block_on([](std::shared_ptr<state::AppState> st, fw::SharedWsSink s) -> fw::awaitable<void> {
      auto slot = co_await st->control_sink.write();
      *slot = std::move(s);
    }(st_, fw::make_shared_sink(sink)));
    return sink;
  }
  // Registers metadata under id so commands naming that test can mark its activity. The returned
  // pointer lets the test read the mark back.
  std::shared_ptr<browser::zombie_monitor::TestProcessMetadata> track(const std::string& id) {
    auto meta = std::make_shared<browser::zombie_monitor::TestProcessMetadata>(0, "");
    fw::block_on(st_->register_test_metadata(id, meta));
    return meta;
  }
  static std::int64_t last_activity(const std::shared_ptr<browser::zombie_monitor::TestProcessMetadata>& m) {
    auto t = fw::block_on([](std::shared_ptr<browser::zombie_monitor::TestProcessMetadata> m)
                              -> fw::awaitable<browser::zombie_monitor::Instant> {
      auto g = co_await m->last_activity.read();
      co_return *g;
    }(m));
    // Seconds since the clock's epoch, so the value compares directly with SteppedClock::seconds.
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lk(mu_);
    return events_;
  }

  std::shared_ptr<SteppedClock> clock_;
  std::shared_ptr<fw::HeadlessApp> app_;
  std::shared_ptr<state::AppState> st_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Log target that the channel's lines carry in the captured "[LEVEL][target]" form.
constexpr const char* kTarget = "korvane_app_lib::websocket::control_channel";

TEST_F(Dispatch, PingAnswersPongOrReportsNoWriter) {
  // With no writer in the slot the ping fails with this error. Once a writer is attached, the only
  // frame sent is the pong.
  auto none = run(R"({"type":"ping"})");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Control channel not connected");
  auto sink = attach_writer();
  ASSERT_TRUE(run(R"({"type":"ping"})"));
  EXPECT_EQ(sink->sent(), std::vector<std::string>{R"({"type":"pong"})"});
}

TEST_F(Dispatch, StatusWithoutSessionIsOnlyLogged) {
  Logs logs;
  // A status without session_id emits no event and is only logged, with absent fields as None and
  // the message as Some("hello").
  ASSERT_TRUE(run(R"({"type":"status","message":"hello"})"));
  EXPECT_EQ(logs.count(fmt::format("[INFO][{}] Received status: session_id=None, status=None, "
                                   "message=Some(\"hello\"), percentage=None",
                                   kTarget)),
            1u);
  EXPECT_TRUE(events().empty());
}

TEST_F(Dispatch, ActivityMarksFollowTheCommandsThatNameATest) {
  auto meta = track("E1");
  // The test was tracked at 1000 seconds. Stepping to 2000 makes any later activity mark read
  // 2000, so an unchanged 1000 shows no mark happened.
  clock_->seconds = 2000;
  ASSERT_TRUE(run(R"({"type":"report_status_update","report_id":"R","execution_id":"E1","status":"ready",)"
                  R"("title":"t","message":"m","details":{"report_format":"pdf"}})"));
  EXPECT_EQ(last_activity(meta), 1000) << "a report touches no test";
  ASSERT_TRUE(run(R"({"type":"generation:progress","task_id":"E1","status":"s","message":"m","percentage":1})"));
  EXPECT_EQ(last_activity(meta), 1000) << "a task event touches no test";
  // Only plan_update among the three marks activity, although the report also carries execution_id
  // E1.
  ASSERT_TRUE(run(R"({"type":"plan_update","execution_id":"E1","status":"s","message":"m","percentage":2})"));
  EXPECT_EQ(last_activity(meta), 2000);

  auto evs = events();
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].first, "report:status");
  // Absent report details are emitted as null members beside the given report_format.
  EXPECT_EQ(evs[0].second,
            R"({"details":{"download_url":null,"error_details":null,"file_size_bytes":null,"report_format":"pdf"},)"
            R"("execution_id":"E1","message":"m","report_id":"R","status":"ready","title":"t",)"
            R"("type":"report_status_update"})");
  EXPECT_EQ(evs[1].first, "test:status");
  EXPECT_EQ(evs[2].second,
            R"({"execution_id":"E1","message":"m","percentage":2,"phase":null,"plan":null,"status":"s",)"
            R"("step":null,"total_steps":null,"type":"plan_update"})");
}

TEST_F(Dispatch, PlanStepsAreLoggedUpToThree) {
  Logs logs;
  std::string steps;
  // Four steps, one more than the three that get their own debug line.
  for (int i = 0; i < 4; ++i) {
    if (i) steps += ",";
    // Doubled braces are fmt's escape for literal braces in the step object.
    steps += fmt::format(R"({{"step_index":{},"description":"d{}","test_module":"m","url":"u"}})", i, i);
  }
  ASSERT_TRUE(run(R"({"type":"plan_update","execution_id":"E","status":"s","message":"m","percentage":5,)"
                  R"("step":1,"plan":[)" +
                  steps + "]}"));
  // The summary prints step and total_steps as Some(1)/None and counts all four plan steps.
  EXPECT_EQ(logs.count(fmt::format("[INFO][{}] Received plan_update: execution_id=E, status=s, pct=5, phase=None, "
                                   "step=Some(1)/None, plan_steps=4",
                                   kTarget)),
            1u);
  EXPECT_EQ(logs.count(fmt::format("[DEBUG][{}] Plan step[2]: index=2, desc=d2, module=m, url=u, device_type=None",
                                   kTarget)),
            1u);
  EXPECT_EQ(logs.count(fmt::format("[DEBUG][{}] Plan step[3]: index=3, desc=d3, module=m, url=u, device_type=None",
                                   kTarget)),
            0u);
  // Steps past the third are summed up in one line instead, here 4 − 3 = 1.
  EXPECT_EQ(logs.count(fmt::format("[DEBUG][{}] \xE2\x80\xA6 and 1 more steps", kTarget)), 1u);
}

TEST_F(Dispatch, ViewportOfAnUnknownSessionIsAnsweredWithItsError) {
  Logs logs;
  auto sink = attach_writer();
  // The session is unknown, so the viewport change fails, and request_ack makes the failure go
  // back to the cloud as a viewport_changed frame.
  ASSERT_TRUE(run(R"({"type":"set_viewport","session_id":"S-none","device_type":"mobile","request_ack":true,)"
                  R"("viewport":{"width":390,"height":844,"device_scale_factor":3,"mobile":true}})"));
  // The viewport is logged before the attempt, with the scale 3 in the @3 form and an empty user
  // agent after ua=.
  EXPECT_EQ(logs.count(fmt::format("[INFO][{}] Received set_viewport: session_id=S-none, device_type=mobile, "
                                   "390x844@3 mobile=true ua=",
                                   kTarget)),
            1u);
  // The failure is logged after run returns, hence the wait. The frame is polled for up to 200 ×
  // 10 ms = 2 s for the same reason.
  ASSERT_TRUE(logs.wait_for_prefix(fmt::format("[ERROR][{}] Failed to set viewport: Test session S-none not found",
                                               kTarget)));
  for (int i = 0; i < 200 && sink->sent().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sink->sent(), std::vector<std::string>{R"({"type":"viewport_changed","session_id":"S-none",)"
                                                   R"("device_type":"mobile","success":false,)"
                                                   R"("error":"Test session S-none not found"})"});
}

TEST_F(Dispatch, TerminalDiscoveryOfAGoneBrowserStillRunsItsWholeSequence) {
  Logs logs;
  auto meta = track("D1");
  // The completed mark is counted without waiting, so it is logged before run returns. The
  // screencast stop, the cleanup and its failure for the browser that is gone come later and are
  // waited for.
  ASSERT_TRUE(run(R"({"type":"discovery:complete","session_id":"D1","status":"done","message":"m","percentage":100})"));
  EXPECT_EQ(logs.count("[INFO][korvane_app_lib::state] Marked test completed for: D1"), 1u);
  EXPECT_TRUE(logs.wait_for_prefix(
      fmt::format("[DEBUG][{}] \xF0\x9F\x8E\xAC [SCREENCAST] Could not stop screencast for discovery D1: ", kTarget)));
  EXPECT_TRUE(logs.wait_for_prefix(
      fmt::format("[INFO][{}] \xF0\x9F\x94\x84 [DISCOVERY] Cleanup initiated for session D1 after discovery:complete",
                  kTarget)));
  EXPECT_TRUE(logs.wait_for_prefix(
      fmt::format("[WARN][{}] \xE2\x9A\xA0\xEF\xB8\x8F  [DISCOVERY] Cleanup failed for session D1: ", kTarget)));
  auto evs = events();
  ASSERT_FALSE(evs.empty());
  // The first app event is still test:status even though the cleanup fails.
  EXPECT_EQ(evs[0].first, "test:status");
}

TEST_F(Dispatch, CloseOfAnUntrackedSessionFallsBackToAZombieCheck) {
  Logs logs;
  // C-none was never tracked, so no close-requested mark is logged. The failed close is followed
  // by a fallback zombie check, both after run returns.
  ASSERT_TRUE(run(R"({"type":"close_browser","session_id":"C-none"})"));
  EXPECT_EQ(logs.count("[INFO][korvane_app_lib::state] Marked close requested for test: C-none"), 0u);
  EXPECT_TRUE(logs.wait_for_prefix(
      fmt::format("[ERROR][{}] \xE2\x9D\x8C [CLEANUP] Failed to close browser for session C-none: ", kTarget)));
  EXPECT_TRUE(logs.wait_for_prefix(
      fmt::format("[WARN][{}] \xF0\x9F\x94\x84 [CLEANUP] Triggering fallback zombie check for session C-none", kTarget)));
}

}  // namespace

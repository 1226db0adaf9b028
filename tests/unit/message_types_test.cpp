// The control-channel message model: reading every command the cloud sends
// (exact error texts and positions), and the exact bytes of every writer.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "messages/message_types.hpp"

namespace mt = websocket::message_types;
using mt::ControlCommand;
using mt::ControlResponse;
using mt::SessionContext;

namespace {

// "error: <text>" for a rejected message, else the command as compact JSON.
std::string read(std::string_view text) {
  // Turns either outcome into one string so each case compares a single value. Rejected input
  // becomes "error: " plus the reader's text. Accepted input is written back through
  // command_to_json and dumped without spaces. That output shows every field the record holds,
  // defaults included, in the record's own order rather than the input's.
  auto c = mt::parse_control_command(text);
  if (!c) return "error: " + c.error();
  return mt::command_to_json(*c).dump();
}

struct Case {
  std::string input;
  std::string expected;
};

// GoogleTest prints a failing parameter through this overload, so a failure shows the raw input
// rather than the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }

// A case's name: its number and the first words of its input, short enough to keep
// ctest's lines readable (a failure prints the whole input).
std::string CaseLabel(const ::testing::TestParamInfo<Case>& info) {
  std::string label = std::to_string(info.index);
  bool gap = true;
  for (char ch : info.param.input) {
    if (label.size() >= 28) break;
    if (std::isalnum(static_cast<unsigned char>(ch)) == 0) {
      gap = true;
      continue;
    }
    if (gap) label += '_';
    label += ch;
    gap = false;
  }
  return label;
}

// The 34 tags in the order that unknown-variant errors list them. The eight commands with records
// of their own come first, then the job tags grouped by context. Only discovery and execution have
// a stopped tag.
const std::string kAllTags =
    "one of `ping`, `launch_browser`, `set_viewport`, `close_browser`, `status`, `plan_update`, "
    "`static_scan_progress`, `report_status_update`, `discovery:start`, `discovery:progress`, "
    "`discovery:complete`, `discovery:error`, `discovery:stopped`, `generation:start`, `generation:progress`, "
    "`generation:complete`, `generation:error`, `refinement:start`, `refinement:progress`, "
    "`refinement:complete`, `refinement:error`, `fuzzing:start`, `fuzzing:progress`, `fuzzing:complete`, "
    "`fuzzing:error`, `persona_generation:start`, `persona_generation:progress`, "
    "`persona_generation:complete`, `persona_generation:error`, `execution:start`, `execution:progress`, "
    "`execution:complete`, `execution:error`, `execution:stopped`";

// The seven session contexts, in the order of the SessionContext values checked in
// WireTextsAndDiagnosticNames.
const std::string kContexts =
    "one of `discovery`, `generation`, `refinement`, `fuzzing`, `persona_generation`, `execution`, `unknown`";

// A minimal valid bridge member, spliced into launch_browser cases that test some other field.
const std::string kBridge = R"("bridge":{"url":"wss://b","token":"t"})";

// Gives depth openers followed by depth closers, so nested(2) is "[[]]". With braces, the text is
// invalid past the first level, because an object needs a string key.
std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

}  // namespace

// ---------------------------------------------------------------------------
// Session context, connection status, session list

TEST(SessionContextTest, WireTextsAndDiagnosticNames) {
  // Rows follow the enum's order, so row i must also be the context whose underlying value is i.
  const std::vector<std::tuple<SessionContext, std::string, std::string>> table{
      {SessionContext::Discovery, "discovery", "Discovery"},
      {SessionContext::Generation, "generation", "Generation"},
      {SessionContext::Refinement, "refinement", "Refinement"},
      {SessionContext::Fuzzing, "fuzzing", "Fuzzing"},
      {SessionContext::PersonaGeneration, "persona_generation", "PersonaGeneration"},
      {SessionContext::Execution, "execution", "Execution"},
      {SessionContext::Unknown, "unknown", "Unknown"},
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto [ctx, wire, diag] = table[i];
    EXPECT_EQ(static_cast<std::size_t>(ctx), i);
    EXPECT_EQ(mt::to_wire(ctx), wire);
    EXPECT_EQ(mt::diagnostic_name(ctx), diag);
    // Each wire text reads back to its context, and the JSON conversion writes that same text as a
    // quoted string.
    EXPECT_EQ(mt::session_context_from_wire(wire), ctx);
    EXPECT_EQ(nlohmann::json(ctx).dump(), "\"" + wire + "\"");
  }
  // Lookup needs the exact lower-case wire text, so both the diagnostic name and the numeric value
  // are refused.
  EXPECT_EQ(mt::session_context_from_wire("Discovery"), std::nullopt);
  EXPECT_EQ(mt::session_context_from_wire("0"), std::nullopt);
}

TEST(ConnectionStatusTest, WireTexts) {
  EXPECT_EQ(mt::write_connection_status(mt::ConnectionStatus::Disconnected), "\"disconnected\"");
  EXPECT_EQ(mt::write_connection_status(mt::ConnectionStatus::Connecting), "\"connecting\"");
  EXPECT_EQ(mt::write_connection_status(mt::ConnectionStatus::Connected), "\"connected\"");
  EXPECT_EQ(mt::write_connection_status(mt::ConnectionStatus::Error), "\"error\"");
  // A value-initialised status is Disconnected, the enum's zero value.
  EXPECT_EQ(mt::to_wire(mt::ConnectionStatus{}), "disconnected");
}

TEST(ActiveSessionInfoTest, WriterBytes) {
  // An empty list writes as "[]". The second entry checks that a quote, backslash and newline in a
  // session id are escaped, and that a negative started_at is written unchanged.
  EXPECT_EQ(mt::write_active_sessions({}), "[]");
  std::vector<mt::ActiveSessionInfo> list{
      {"s-1", SessionContext::PersonaGeneration, "running", 1700000000},
      {"q\"\\\n", SessionContext::Unknown, "running", -5},
  };
  EXPECT_EQ(mt::write_active_sessions(list),
            R"([{"session_id":"s-1","context":"persona_generation","status":"running","started_at":1700000000},)"
            R"({"session_id":"q\"\\\n","context":"unknown","status":"running","started_at":-5}])");
  // ordered_json keeps insertion order, so the generic conversion compares equal only if it emits
  // the fields in the same order as the dedicated writer.
  nlohmann::ordered_json j = list[0];
  EXPECT_EQ(j.dump(), mt::write_active_session(list[0]));
}

// ---------------------------------------------------------------------------
// The envelope: errors found while the text is read carry a position.

class EnvelopeErrors : public ::testing::TestWithParam<Case> {};

// Positions count lines from 1 and point at the last character read when the problem was found.
// Example: in {"type":null} the null ends at column 12. In {"type":"PING"} the unknown tag is
// reported at its closing quote, column 14. The tag is checked as soon as it is read, so
// {"type":"PING","x":tru reports the tag and never reaches the broken value.
TEST_P(EnvelopeErrors, ExactText) { EXPECT_EQ(read(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Reader, EnvelopeErrors,
    ::testing::Values(
        Case{R"({"session_id":"s1"})", "error: missing field `type` at line 1 column 19"},
        Case{"{}", "error: missing field `type` at line 1 column 2"},
        Case{"[]", "error: missing field `type` at line 1 column 2"},
        Case{"[ \n ]", "error: missing field `type` at line 2 column 2"},
        Case{R"({"type":"PING"})", "error: unknown variant `PING`, expected " + kAllTags + " at line 1 column 14"},
        Case{R"(["Ping"])", "error: unknown variant `Ping`, expected " + kAllTags + " at line 1 column 7"},
        Case{R"({"type":5})", "error: invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        Case{R"({"type":null})", "error: invalid type: null, expected variant identifier at line 1 column 12"},
        Case{R"({"type":-1.5})",
             "error: invalid type: floating point `-1.5`, expected variant identifier at line 1 column 12"},
        Case{R"({"type":["ping"]})", "error: invalid type: sequence, expected variant identifier at line 1 column 16"},
        Case{R"({"type":{}})", "error: invalid type: map, expected variant identifier at line 1 column 10"},
        Case{R"([true])", "error: invalid type: boolean `true`, expected variant identifier at line 1 column 5"},
        Case{R"({"type":"ping","type":"ping"})", "error: duplicate field `type` at line 1 column 21"},
        Case{R"({"type":"ping","type" : 1})", "error: duplicate field `type` at line 1 column 22"},
        Case{"\"ping\"",
             "error: invalid type: string \"ping\", expected internally tagged enum ControlCommand at line 1 column 6"},
        Case{"null", "error: invalid type: null, expected internally tagged enum ControlCommand at line 1 column 4"},
        Case{"-5", "error: invalid type: integer `-5`, expected internally tagged enum ControlCommand at line 1 column 2"},
        Case{" 50.0 ",
             "error: invalid type: floating point `50.0`, expected internally tagged enum ControlCommand at line 1 "
             "column 5"},
        Case{"false",
             "error: invalid type: boolean `false`, expected internally tagged enum ControlCommand at line 1 column 5"},
        Case{R"({"type":"ping"}{"type":"ping"})", "error: trailing characters at line 1 column 16"},
        Case{"{\"type\":\"ping\"} \n x", "error: trailing characters at line 2 column 2"},
        Case{"", "error: EOF while parsing a value at line 1 column 0"},
        Case{"  ", "error: EOF while parsing a value at line 1 column 2"},
        Case{"\n", "error: EOF while parsing a value at line 2 column 0"},
        // the first problem met from the left is the one reported
        Case{R"({"x":tru,"type":"PING"})", "error: expected ident at line 1 column 9"},
        Case{R"({"type":"PING","x":tru)", "error: unknown variant `PING`, expected " + kAllTags + " at line 1 column 14"},
        Case{R"({"type":"close_browser"} x)", "error: trailing characters at line 1 column 26"}),
    CaseLabel);

// Syntax errors, wherever they are, with the reader's own texts.
class SyntaxErrors : public ::testing::TestWithParam<Case> {};

// Keys the record ignores are still fully parsed, so every malformed value under "x" is reported.
TEST_P(SyntaxErrors, ExactText) { EXPECT_EQ(read(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Reader, SyntaxErrors,
    ::testing::Values(
        Case{R"({"type":"ping")", "error: EOF while parsing an object at line 1 column 14"},
        Case{R"(["ping")", "error: EOF while parsing a list at line 1 column 7"},
        Case{R"({"type":"ping","x":[1,2)", "error: EOF while parsing a list at line 1 column 23"},
        Case{R"({"type":"ping","x":)", "error: EOF while parsing a value at line 1 column 19"},
        Case{R"({"type":"pi)", "error: EOF while parsing a string at line 1 column 11"},
        Case{R"({"type":"ping",})", "error: trailing comma at line 1 column 16"},
        Case{R"(["ping",])", "error: trailing comma at line 1 column 9"},
        Case{R"({"type":"ping","x":[1,]})", "error: trailing comma at line 1 column 23"},
        Case{R"({"type":"ping" "x":1})", "error: expected `,` or `}` at line 1 column 16"},
        Case{R"({"type":"ping","x":[1 2]})", "error: expected `,` or `]` at line 1 column 23"},
        Case{R"({"type" "ping"})", "error: expected `:` at line 1 column 9"},
        Case{R"({"type":"ping",1:2})", "error: key must be a string at line 1 column 16"},
        Case{R"({,})", "error: key must be a string at line 1 column 2"},
        Case{R"({"type":"ping","x":tru})", "error: expected ident at line 1 column 23"},
        Case{R"({"type":"ping","x":nul)", "error: EOF while parsing a value at line 1 column 22"},
        Case{R"({"type":"ping","x":@})", "error: expected value at line 1 column 20"},
        Case{"\f{\"type\":\"ping\"}", "error: expected value at line 1 column 1"},
        Case{"{\n\"type\":\"ping\",\n\"x\": @}", "error: expected value at line 3 column 6"},
        Case{R"({"type":"ping","x":"a\q"})", "error: invalid escape at line 1 column 23"},
        Case{R"({"type":"ping","x":"\u12G4"})", "error: invalid escape at line 1 column 26"},
        Case{R"({"type":"ping","x":"\u12)", "error: EOF while parsing a string at line 1 column 24"},
        Case{R"({"type":"ping","x":"\uDC00"})", "error: lone leading surrogate in hex escape at line 1 column 26"},
        Case{R"({"type":"ping","x":"\uD800"})", "error: unexpected end of hex escape at line 1 column 27"},
        Case{R"({"type":"ping","x":"\uD800\n"})", "error: unexpected end of hex escape at line 1 column 28"},
        Case{R"({"type":"ping","x":"\uD800\u0041"})",
             "error: lone leading surrogate in hex escape at line 1 column 32"},
        Case{"{\"type\":\"ping\",\"x\":\"a\x01\"}",
             "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22"},
        Case{"{\"type\":\"ping\",\"x\":\"a\nb\"}",
             "error: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        Case{R"({"type":"ping","x":01})", "error: invalid number at line 1 column 21"},
        Case{R"({"type":"ping","x":1.})", "error: invalid number at line 1 column 22"},
        Case{R"({"type":"ping","x":1.)", "error: EOF while parsing a value at line 1 column 21"},
        Case{R"({"type":"ping","x":-})", "error: invalid number at line 1 column 21"},
        Case{R"({"type":"ping","x":-)", "error: EOF while parsing a value at line 1 column 20"},
        Case{R"({"type":"ping","x":1e})", "error: invalid number at line 1 column 22"},
        Case{R"({"type":"ping","x":+1})", "error: expected value at line 1 column 20"},
        Case{R"({"type":"ping","x":1e400})", "error: number out of range at line 1 column 24"},
        Case{R"({"type":"ping","x":-1e400})", "error: number out of range at line 1 column 25"},
        // the exponent overflows at its tenth digit
        Case{R"({"type":"ping","x":1e99999999999})", "error: number out of range at line 1 column 31"},
        Case{R"({"type":"ping","x":1e-99999999999})", R"({"type":"ping"})"},
        Case{R"({"type":"ping","x":0e99999999999})", R"({"type":"ping"})"},
        Case{"[" + std::string(400, '9') + "]", "error: number out of range at line 1 column 401"}),
    CaseLabel);

// The outer object is level 1. With the 19-character prefix, nested(126) reaches level 127 and
// passes, while nested(127) opens level 128 with the bracket at column 19 + 127 = 146. A bare
// nested(128) fails at its 128th bracket, column 128, before the tag position is checked. The
// brace version fails at column 21 on the missing key, before the limit is reached. With 127 {"a":
// groups of 5 characters, the 127th brace, at column 19 + 126 × 5 + 1 = 650, opens level 128.
TEST(ReaderDepth, LimitIs127Levels) {
  // 127 levels, the outer object counting as the first
  EXPECT_EQ(read(R"({"type":"ping","x":)" + nested(126) + "}"), R"({"type":"ping"})");
  EXPECT_EQ(read(R"({"type":"ping","x":)" + nested(127) + "}"),
            "error: recursion limit exceeded at line 1 column 146");
  // 128 nested arrays: the tag position is a sequence, but the limit is met first
  EXPECT_EQ(read(nested(128)), "error: recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(read(R"({"type":"ping","x":)" + nested(127, '{', '}') + "}"),
            "error: key must be a string at line 1 column 21");
  std::string objects = R"({"type":"ping","x":)";
  for (int i = 0; i < 127; ++i) objects += R"({"a":)";
  EXPECT_EQ(read(objects), "error: recursion limit exceeded at line 1 column 650");
}

// ---------------------------------------------------------------------------
// Record readers: errors after the whole text was read carry no position.

class RecordErrors : public ::testing::TestWithParam<Case> {};

// No position is given because these errors come from building the record once the whole text has
// parsed. A field's value is checked when its key is read. So a viewport of {} fails on width
// before the outer record reports device_type missing. Likewise, a string percentage fails before
// plan_update's missing fields are reported. A bridge token of another type is shown masked:
// 123456789012345 appears as its first and last four characters, and true as ***.
TEST_P(RecordErrors, ExactText) { EXPECT_EQ(read(GetParam().input), GetParam().expected); }

// In array form the tag is element 0, and counts exclude it. A short array fails at the first
// missing element without a default. launch_browser fills in context and headless, so
// ["launch_browser","s"] fails at bridge, index 3, while optional fields such as user_agent must
// still be present. A null session_id fails as a type error before its repeat is seen. For u32
// fields only integer tokens pass: 1e3 and -0 are floats, 4294967296 is 2^32, and
// 18446744073709551616 exceeds u64 so it becomes a double.
INSTANTIATE_TEST_SUITE_P(
    Reader, RecordErrors,
    ::testing::Values(
        Case{R"(["ping",1])", "error: invalid length 1, expected 0 elements in sequence"},
        Case{R"(["ping",1,{}])", "error: invalid length 2, expected 0 elements in sequence"},
        Case{R"({"type":"close_browser"})", "error: missing field `session_id`"},
        Case{R"({"type":"close_browser","session_id":"a","session_id":"b"})", "error: duplicate field `session_id`"},
        Case{R"({"type":"close_browser","session_id":null,"session_id":"b"})",
             "error: invalid type: null, expected a string"},
        Case{R"(["close_browser"])",
             "error: invalid length 0, expected struct variant ControlCommand::CloseBrowser with 1 element"},
        Case{R"(["close_browser","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
        Case{R"({"type":"close_browser","session_id":7})", "error: invalid type: integer `7`, expected a string"},
        // launch_browser
        Case{R"({"type":"launch_browser","session_id":"s"})", "error: missing field `bridge`"},
        Case{R"({"type":"launch_browser"})", "error: missing field `session_id`"},
        Case{R"({"type":"launch_browser","session_id":"s",)" + kBridge + R"(,"profile_id":"a","profileId":"b"})",
             "error: duplicate field `profile_id`"},
        Case{R"({"type":"launch_browser","session_id":"s",)" + kBridge + R"(,"profileId":"a","profile_id":null})",
             "error: duplicate field `profile_id`"},
        Case{R"({"type":"launch_browser","session_id":"s",)" + kBridge + R"(,"headless":null})",
             "error: invalid type: null, expected a boolean"},
        Case{R"({"type":"launch_browser","session_id":"s",)" + kBridge + R"(,"headless":"true"})",
             "error: invalid type: string \"true\", expected a boolean"},
        Case{R"({"type":"launch_browser","session_id":"s","bridge":"wss://b"})",
             "error: invalid type: string \"wss://b\", expected struct BridgeConfig"},
        Case{R"({"type":"launch_browser","session_id":"s","bridge":{"token":"t"}})", "error: missing field `url`"},
        // A token of another type shows masked, as in the message previews.
        Case{R"({"type":"launch_browser","session_id":"s","bridge":{"url":"u","token":123456789012345}})",
             "error: invalid type: integer `1234…2345`, expected a string"},
        Case{R"(["launch_browser","s","fuzzing",true,["u",-987654321987]])",
             "error: invalid type: integer `-987…1987`, expected a string"},
        Case{R"({"type":"launch_browser","session_id":"s","bridge":{"url":"u","token":1234.5678901}})",
             "error: invalid type: floating point `1234…8901`, expected a string"},
        Case{R"({"type":"launch_browser","session_id":"s","bridge":{"url":"u","token":true}})",
             "error: invalid type: boolean `***`, expected a string"},
        Case{R"({"type":"launch_browser","session_id":"s","bridge":{}})", "error: missing field `url`"},
        Case{R"({"type":"launch_browser","session_id":"s","bridge":["u"]})",
             "error: invalid length 1, expected struct BridgeConfig with 2 elements"},
        Case{R"({"type":"launch_browser","session_id":"s","bridge":["u","t",1]})",
             "error: invalid length 3, expected 2 elements in sequence"},
        Case{R"(["launch_browser","s"])",
             "error: invalid length 3, expected struct variant ControlCommand::LaunchBrowser with 5 elements"},
        Case{R"(["launch_browser","s","fuzzing",true,{"url":"u","token":"t"}])",
             "error: invalid length 4, expected struct variant ControlCommand::LaunchBrowser with 5 elements"},
        Case{R"(["launch_browser","s","fuzzing",true,{"url":"u","token":"t"},null,1])",
             "error: invalid length 6, expected 5 elements in sequence"},
        // the context value
        Case{R"({"type":"launch_browser","session_id":"s",)" + kBridge + R"(,"context":"Discovery"})",
             "error: unknown variant `Discovery`, expected " + kContexts},
        Case{R"({"type":"launch_browser","session_id":"s",)" + kBridge + R"(,"context":"DISCOVERY"})",
             "error: unknown variant `DISCOVERY`, expected " + kContexts},
        Case{R"({"type":"launch_browser","session_id":"s",)" + kBridge + R"(,"context":null})",
             "error: invalid type: null, expected string or map"},
        Case{R"({"type":"launch_browser","session_id":"s",)" + kBridge + R"(,"context":3})",
             "error: invalid type: integer `3`, expected string or map"},
        Case{R"({"type":"launch_browser","session_id":"s",)" + kBridge + R"(,"context":["fuzzing"]})",
             "error: invalid type: sequence, expected string or map"},
        Case{R"({"type":"launch_browser","session_id":"s",)" + kBridge + R"(,"context":{}})",
             "error: invalid value: map, expected map with a single key"},
        Case{R"({"type":"launch_browser","session_id":"s",)" + kBridge +
                 R"(,"context":{"discovery":null,"execution":null}})",
             "error: invalid value: map, expected map with a single key"},
        Case{R"({"type":"launch_browser","session_id":"s",)" + kBridge + R"(,"context":{"discovery":1}})",
             "error: invalid type: integer `1`, expected unit"},
        Case{R"({"type":"launch_browser","session_id":"s",)" + kBridge + R"(,"context":{"discovery":[]}})",
             "error: invalid type: sequence, expected unit"},
        // set_viewport
        Case{R"({"type":"set_viewport","session_id":"s","device_type":"d","viewport":{"width":-1,"height":10}})",
             "error: invalid value: integer `-1`, expected u32"},
        Case{R"({"type":"set_viewport","session_id":"s","device_type":"d","viewport":{"width":1280.0,"height":1}})",
             "error: invalid type: floating point `1280.0`, expected u32"},
        Case{R"({"type":"set_viewport","session_id":"s","device_type":"d","viewport":{"width":1e3,"height":1}})",
             "error: invalid type: floating point `1000.0`, expected u32"},
        Case{R"({"type":"set_viewport","session_id":"s","device_type":"d","viewport":{"width":-0,"height":1}})",
             "error: invalid type: floating point `-0.0`, expected u32"},
        Case{R"({"type":"set_viewport","session_id":"s","device_type":"d","viewport":{"width":4294967296,"height":1}})",
             "error: invalid value: integer `4294967296`, expected u32"},
        Case{R"({"type":"set_viewport","session_id":"s","device_type":"d",)"
             R"("viewport":{"width":18446744073709551616,"height":1}})",
             "error: invalid type: floating point `18446744073709552000.0`, expected u32"},
        Case{R"({"type":"set_viewport","session_id":"s","device_type":"d","viewport":{"height":1}})",
             "error: missing field `width`"},
        Case{R"({"type":"set_viewport","session_id":"s","viewport":{"width":1,"height":1}})",
             "error: missing field `device_type`"},
        // a nested record is read when its key arrives
        Case{R"({"type":"set_viewport","session_id":"s","viewport":{}})", "error: missing field `width`"},
        Case{R"({"type":"set_viewport","session_id":"s","device_type":"d",)"
             R"("viewport":{"width":1,"height":1,"device_scale_factor":null}})",
             "error: invalid type: null, expected f64"},
        Case{R"({"type":"set_viewport","session_id":"s","device_type":"d",)"
             R"("viewport":{"width":1,"height":1,"device_scale_factor":"2"}})",
             "error: invalid type: string \"2\", expected f64"},
        Case{R"({"type":"set_viewport","session_id":"s","device_type":"d","viewport":[1,2]})",
             "error: invalid length 4, expected struct ViewportConfig with 5 elements"},
        Case{R"({"type":"set_viewport","session_id":"s","device_type":"d","viewport":null})",
             "error: invalid type: null, expected struct ViewportConfig"},
        Case{R"(["set_viewport","s","d"])",
             "error: invalid length 2, expected struct variant ControlCommand::SetViewport with 4 elements"},
        // status and report
        Case{R"({"type":"status","percentage":"50"})", "error: invalid type: string \"50\", expected u32"},
        Case{R"({"type":"status","percentage":50.5})", "error: invalid type: floating point `50.5`, expected u32"},
        Case{R"({"type":"status","percentage":50.0})", "error: invalid type: floating point `50.0`, expected u32"},
        Case{R"({"type":"status","percentage":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
        Case{R"({"type":"status","message":"a\"b\\c\u0001"})", R"({"type":"status","session_id":null,"message":"a\"b\\c\u0001","status":null,"percentage":null})"},
        Case{R"({"type":"status","percentage":true})", "error: invalid type: boolean `true`, expected u32"},
        Case{R"({"type":"status","session_id":{}})", "error: invalid type: map, expected a string"},
        Case{R"(["status"])", "error: invalid length 0, expected struct variant ControlCommand::Status with 4 elements"},
        Case{R"(["status",null,null,null])",
             "error: invalid length 3, expected struct variant ControlCommand::Status with 4 elements"},
        Case{R"({"type":"report_status_update","reportId":"r","execution_id":"e","status":"s","title":"t","message":"m"})",
             "error: missing field `details`"},
        Case{R"({"type":"report_status_update","reportId":"r","execution_id":"e","status":"s","title":"t",)"
             R"("message":"m","details":{"report_format":"pdf","file_size_bytes":-1}})",
             "error: invalid value: integer `-1`, expected u64"},
        Case{R"({"type":"report_status_update","report_id":"r","reportId":"r"})", "error: duplicate field `report_id`"},
        Case{R"({"type":"report_status_update","reportId":"r","executionId":"e","status":"s","title":"t",)"
             R"("message":"m","details":{"report_format":"pdf"}})",
             "error: missing field `execution_id`"},
        Case{R"({"type":"report_status_update","status":"s"})", "error: missing field `report_id`"},
        Case{R"({"type":"report_status_update","reportId":"r","execution_id":"e","status":"s","title":"t",)"
             R"("message":"m","details":{}})",
             "error: missing field `report_format`"},
        Case{R"({"type":"report_status_update","reportId":"r","execution_id":"e","status":"s","title":"t",)"
             R"("message":"m","details":"pdf"})",
             "error: invalid type: string \"pdf\", expected struct ReportProgressDetails"},
        Case{R"(["report_status_update","r","e","s","t","m",["pdf",1,null]])",
             "error: invalid length 3, expected struct ReportProgressDetails with 4 elements"},
        // plan and static scan
        Case{R"({"type":"plan_update","execution_id":"e","percentage":1})", "error: missing field `status`"},
        Case{R"({"type":"plan_update","execution_id":"e","status":"s","message":"m","percentage":1,"plan":{}})",
             "error: invalid type: map, expected a sequence"},
        Case{R"({"type":"plan_update","execution_id":"e","status":"s","message":"m","percentage":1,"plan":[null]})",
             "error: invalid type: null, expected struct PlanStep"},
        Case{R"({"type":"plan_update","execution_id":"e","status":"s","message":"m","percentage":1,)"
             R"("plan":[[0,"d","t","u"]]})",
             "error: invalid length 4, expected struct PlanStep with 5 elements"},
        Case{R"({"type":"plan_update","execution_id":"e","status":"s","message":"m","percentage":1,)"
             R"("plan":[[0,"d","t","u",null,null]]})",
             "error: invalid length 6, expected 5 elements in sequence"},
        Case{R"({"type":"plan_update","execution_id":"e","status":"s","message":"m","percentage":1,)"
             R"("plan":[{"step_index":0,"description":"d","test_module":"t","Url":"u"}]})",
             "error: missing field `url`"},
        Case{R"({"type":"plan_update","execution_id":"e","status":"s","message":"m","percentage":1,)"
             R"("plan":[{"url":"u","url":"u"}]})",
             "error: duplicate field `url`"},
        Case{R"({"type":"plan_update","execution_id":"e","status":"s","message":"m","percentage":1,)"
             R"("plan":[{"step_index":-1}]})",
             "error: invalid value: integer `-1`, expected u32"},
        Case{R"({"type":"plan_update","execution_id":"e","status":"s","message":"m","percentage":4294967296})",
             "error: invalid value: integer `4294967296`, expected u32"},
        Case{R"({"type":"plan_update","execution_id":"e","status":"s","message":"m","percentage":50.0})",
             "error: invalid type: floating point `50.0`, expected u32"},
        Case{R"({"type":"static_scan_progress","session_id":"s","status":"s","message":"m"})",
             "error: missing field `details`"},
        Case{R"({"type":"static_scan_progress","session_id":"s","status":"s","message":"m","details":null})",
             "error: invalid type: null, expected struct StaticScanProgressDetails"},
        Case{R"({"type":"static_scan_progress","session_id":"s","status":"s","message":"m",)"
             R"("details":{"phase":"p","urls_found_in_step":1}})",
             "error: missing field `total_urls_found`"},
        // job payloads
        Case{R"({"type":"generation:progress","session_id":"s","status":"s","message":"m","percentage":1})",
             "error: missing field `task_id`"},
        Case{R"(["discovery:start"])", "error: invalid length 0, expected struct DiscoveryPayload with 7 elements"},
        Case{R"(["generation:error","t","s","m",1,null,null])",
             "error: invalid length 6, expected struct TaskPayload with 7 elements"},
        Case{R"(["execution:progress","e",null,"s","m",40,null,null,null,null,null])",
             "error: invalid length 10, expected struct ExecutionPayload with 11 elements"},
        Case{R"(["execution:progress","e",null,"s","m",40,null,null,null,null,null,null,null])",
             "error: invalid length 12, expected 11 elements in sequence"},
        Case{R"({"type":"discovery:progress","session_id":"s","status":"s","message":"m","percentage":1,"details":[]})",
             "error: invalid length 0, expected struct ProgressUpdateDetails with 9 elements"},
        Case{R"({"type":"discovery:progress","session_id":"s","status":"s","message":"m","percentage":1,)"
             R"("details":"x"})",
             "error: invalid type: string \"x\", expected struct ProgressUpdateDetails"},
        Case{R"({"type":"fuzzing:start","task_id":"t","status":"s","message":"m","percentage":1,)"
             R"("details":{"agent_step_count":3.0}})",
             "error: invalid type: floating point `3.0`, expected u32"},
        Case{R"({"type":"fuzzing:start","task_id":"t","status":"s","message":"m","percentage":1,)"
             R"("details":{"actions":{}}})",
             "error: invalid type: map, expected a sequence"},
        Case{R"({"type":"execution:error","execution_id":"e","status":"s","message":"m","percentage":1,)"
             R"("plan":[{"step_index":1}]})",
             "error: missing field `description`"},
        // errors inside a field stop the reading before any missing field
        Case{R"({"type":"plan_update","percentage":"x"})", "error: invalid type: string \"x\", expected u32"}),
    CaseLabel);

// ---------------------------------------------------------------------------
// Valid messages and the records they give.

class ValidMessages : public ::testing::TestWithParam<Case> {};

TEST_P(ValidMessages, Record) { EXPECT_EQ(read(GetParam().input), GetParam().expected); }

// Untyped data and actions are written back with sorted keys, and for a key given twice the later
// value stays: {"z":0,"a":[],"m":{},"e":"","a":-7} comes out as {"a":-7,"e":"","m":{},"z":0}. A
// context may also be a one-key map whose value is null or an empty object. A height of 2^32 − 1
// and a file size of 2^64 − 1 are the largest values their fields take.
INSTANTIATE_TEST_SUITE_P(
    Reader, ValidMessages,
    ::testing::Values(
        Case{R"({"type":"ping"})", R"({"type":"ping"})"},
        Case{R"({"type":"ping","anything":[1,{"a":null}],"anything":1})", R"({"type":"ping"})"},
        Case{R"(["ping"])", R"({"type":"ping"})"},
        Case{" \t\r\n{\"type\" : \"ping\"}\n\n", R"({"type":"ping"})"},
        Case{R"({"typ\u0065":"p\u0069ng"})", R"({"type":"ping"})"},
        Case{R"({"session_id":"a","type":"close_browser"})", R"({"type":"close_browser","session_id":"a"})"},
        Case{R"(["close_browser","a"])", R"({"type":"close_browser","session_id":"a"})"},
        Case{R"({"type":"close_browser","session_id":""})", R"({"type":"close_browser","session_id":""})"},
        Case{R"({"type":"launch_browser","session_id":"s",)" + kBridge + "}",
             R"({"type":"launch_browser","session_id":"s","context":"unknown","headless":false,)"
             R"("bridge":{"url":"wss://b","token":"t"},"profile_id":null})"},
        Case{R"({"type":"launch_browser","session_id":"s","bridge":{"url":"","token":"","expires":1},)"
             R"("profileId":"p1","context":"persona_generation","headless":true})",
             R"({"type":"launch_browser","session_id":"s","context":"persona_generation","headless":true,)"
             R"("bridge":{"url":"","token":""},"profile_id":"p1"})"},
        Case{R"({"type":"launch_browser","session_id":"s",)" + kBridge + R"(,"profile_id":null,"context":{"fuzzing":null}})",
             R"({"type":"launch_browser","session_id":"s","context":"fuzzing","headless":false,)"
             R"("bridge":{"url":"wss://b","token":"t"},"profile_id":null})"},
        Case{R"({"type":"launch_browser","session_id":"s",)" + kBridge + R"(,"context":{"execution":{}}})",
             R"({"type":"launch_browser","session_id":"s","context":"execution","headless":false,)"
             R"("bridge":{"url":"wss://b","token":"t"},"profile_id":null})"},
        Case{R"(["launch_browser","s","discovery",false,["u","t"],"p"])",
             R"({"type":"launch_browser","session_id":"s","context":"discovery","headless":false,)"
             R"("bridge":{"url":"u","token":"t"},"profile_id":"p"})"},
        Case{R"({"type":"set_viewport","session_id":"s","device_type":"mobile","viewport":{"width":0,"height":4294967295}})",
             R"({"type":"set_viewport","session_id":"s","device_type":"mobile","viewport":{"width":0,)"
             R"("height":4294967295,"device_scale_factor":1.0,"mobile":false,"user_agent":null},"request_ack":false})"},
        Case{R"(["set_viewport","s","d",[390,844,3,true,"UA"],true])",
             R"({"type":"set_viewport","session_id":"s","device_type":"d","viewport":{"width":390,)"
             R"("height":844,"device_scale_factor":3.0,"mobile":true,"user_agent":"UA"},"request_ack":true})"},
        Case{R"(["set_viewport","s","d",{"width":1,"height":2,"device_scale_factor":-1.5}])",
             R"({"type":"set_viewport","session_id":"s","device_type":"d","viewport":{"width":1,)"
             R"("height":2,"device_scale_factor":-1.5,"mobile":false,"user_agent":null},"request_ack":false})"},
        Case{R"({"type":"status"})",
             R"({"type":"status","session_id":null,"message":null,"status":null,"percentage":null})"},
        Case{R"({"type":"status","session_id":null,"percentage":null})",
             R"({"type":"status","session_id":null,"message":null,"status":null,"percentage":null})"},
        Case{R"(["status",null,null,null,null])",
             R"({"type":"status","session_id":null,"message":null,"status":null,"percentage":null})"},
        Case{R"({"type":"status","session_id":"s","message":"héllo","status":"x","percentage":150})",
             R"({"type":"status","session_id":"s","message":"héllo","status":"x","percentage":150})"},
        Case{R"({"type":"report_status_update","reportId":"r","execution_id":"e","status":"s","title":"t",)"
             R"("message":"m","details":{"report_format":"pdf","file_size_bytes":18446744073709551615}})",
             R"({"type":"report_status_update","report_id":"r","execution_id":"e","status":"s","title":"t",)"
             R"("message":"m","details":{"report_format":"pdf","file_size_bytes":18446744073709551615,)"
             R"("download_url":null,"error_details":null}})"},
        Case{R"({"type":"plan_update","execution_id":"e","status":"s","message":"m","percentage":4294967295,)"
             R"("session_id":"ignored"})",
             R"({"type":"plan_update","execution_id":"e","status":"s","message":"m","percentage":4294967295,)"
             R"("phase":null,"step":null,"total_steps":null,"plan":null})"},
        Case{R"({"type":"plan_update","execution_id":"e","status":"s","message":"m","percentage":250,"plan":[],)"
             R"("phase":"p","step":1,"total_steps":2})",
             R"({"type":"plan_update","execution_id":"e","status":"s","message":"m","percentage":250,)"
             R"("phase":"p","step":1,"total_steps":2,"plan":[]})"},
        Case{R"({"type":"plan_update","execution_id":"e","status":"s","message":"m","percentage":1,)"
             R"("plan":[[0,"d","t","u",null],{"url":"u2","test_module":"t2","description":"d2","step_index":1,)"
             R"("device_type":"mobile"}]})",
             R"({"type":"plan_update","execution_id":"e","status":"s","message":"m","percentage":1,"phase":null,)"
             R"("step":null,"total_steps":null,"plan":[{"step_index":0,"description":"d","test_module":"t",)"
             R"("url":"u","device_type":null},{"step_index":1,"description":"d2","test_module":"t2","url":"u2",)"
             R"("device_type":"mobile"}]})"},
        Case{R"(["static_scan_progress","s","st","m",["p",null,3,10]])",
             R"({"type":"static_scan_progress","session_id":"s","status":"st","message":"m",)"
             R"("details":{"phase":"p","target":null,"urls_found_in_step":3,"total_urls_found":10}})"},
        Case{R"({"type":"discovery:progress","session_id":"s","status":"s","message":"m","percentage":5})",
             R"({"type":"discovery:progress","session_id":"s","status":"s","message":"m","percentage":5,)"
             R"("phase":null,"details":null,"data":null})"},
        Case{R"({"type":"discovery:stopped","session_id":"s","status":"s","message":"m","percentage":5,)"
             R"("details":null,"data":null})",
             R"({"type":"discovery:stopped","session_id":"s","status":"s","message":"m","percentage":5,)"
             R"("phase":null,"details":null,"data":null})"},
        Case{R"({"type":"persona_generation:complete","task_id":"t","session_id":"x","status":"s","message":"m",)"
             R"("percentage":100,"details":{},"data":{"z":0,"a":[],"m":{},"e":"","a":-7}})",
             R"({"type":"persona_generation:complete","task_id":"t","status":"s","message":"m","percentage":100,)"
             R"("phase":null,"details":{"current_url":null,"action_display":null,"context":null,)"
             R"("agent_thoughts":null,"agent_step_count":null,"evaluation_previous_goal":null,"next_goal":null,)"
             R"("memory":null,"actions":null},"data":{"a":-7,"e":"","m":{},"z":0}})"},
        Case{R"(["execution:progress","e",null,"s","m",40,null,null,null,null,null,null])",
             R"({"type":"execution:progress","execution_id":"e","flow_id":null,"status":"s","message":"m",)"
             R"("percentage":40,"phase":null,"step":null,"total_steps":null,"details":null,"data":null,"plan":null})"},
        Case{R"({"type":"execution:complete","execution_id":"e","status":"s","message":"m","percentage":1,)"
             R"("data":0,"details":{"actions":[{"b":1,"a":2},null,"t"],"agent_step_count":3}})",
             R"({"type":"execution:complete","execution_id":"e","flow_id":null,"status":"s","message":"m",)"
             R"("percentage":1,"phase":null,"step":null,"total_steps":null,"details":{"current_url":null,)"
             R"("action_display":null,"context":null,"agent_thoughts":null,"agent_step_count":3,)"
             R"("evaluation_previous_goal":null,"next_goal":null,"memory":null,"actions":[{"a":2,"b":1},null,"t"]},)"
             R"("data":0,"plan":null})"}),
    CaseLabel);

// Kinds from index 8 on are the job tags. Each gets the smallest message its payload accepts:
// discovery tags are keyed by session_id, execution tags by execution_id, and the rest by task_id.
// Exactly one payload accessor must return non-null, the one matching the tag's prefix.
TEST(ReaderRecords, EveryTagGivesItsVariant) {
  const std::string discovery = R"("session_id":"s","status":"s","message":"m","percentage":1)";
  const std::string task = R"("task_id":"t","status":"s","message":"m","percentage":1)";
  const std::string execution = R"("execution_id":"e","status":"s","message":"m","percentage":1)";
  for (std::size_t i = 8; i < ControlCommand::kKindCount; ++i) {
    auto kind = static_cast<ControlCommand::Kind>(i);
    std::string tag(mt::tag_of(kind));
    std::string fields = tag.starts_with("discovery:") ? discovery : tag.starts_with("execution:") ? execution : task;
    auto c = mt::parse_control_command(R"({"type":")" + tag + "\"," + fields + "}");
    ASSERT_TRUE(c.has_value()) << tag << ": " << c.error();
    EXPECT_EQ(c->kind(), kind);
    EXPECT_EQ(c->tag(), tag);
    EXPECT_EQ(c->discovery_payload() != nullptr, tag.starts_with("discovery:")) << tag;
    EXPECT_EQ(c->execution_payload() != nullptr, tag.starts_with("execution:")) << tag;
    EXPECT_EQ(c->task_payload() != nullptr, !tag.starts_with("discovery:") && !tag.starts_with("execution:")) << tag;
  }
  // Only discovery and execution have a stopped tag, so generation:stopped finds no kind.
  EXPECT_EQ(mt::kind_from_tag("discovery:stopped"), ControlCommand::Kind::DiscoveryStopped);
  EXPECT_EQ(mt::kind_from_tag("generation:stopped"), std::nullopt);
  EXPECT_EQ(mt::tag_of(ControlCommand::Kind::ExecutionStopped), "execution:stopped");
}

TEST(ReaderRecords, TypedFields) {
  auto c = mt::parse_control_command(
      R"({"type":"launch_browser","session_id":"s",)" + kBridge + R"(,"profileId":"p1","context":"fuzzing"})");
  ASSERT_TRUE(c.has_value()) << c.error();
  // The pointer is checked non-null before its fields are read, so a wrong alternative ends the
  // test instead of dereferencing null.
  const auto* launch = c->get_if<ControlCommand::LaunchBrowser>();
  ASSERT_NE(launch, nullptr);
  EXPECT_EQ(launch->context, SessionContext::Fuzzing);
  EXPECT_FALSE(launch->headless);
  EXPECT_EQ(launch->bridge, (mt::BridgeConfig{"wss://b", "t"}));
  EXPECT_EQ(launch->profile_id, "p1");

  auto v = mt::parse_control_command(
      R"({"type":"set_viewport","session_id":"s","device_type":"d","viewport":{"width":2,"height":3,"device_scale_factor":2}})");
  ASSERT_TRUE(v.has_value()) << v.error();
  const auto* sv = v->get_if<ControlCommand::SetViewport>();
  ASSERT_NE(sv, nullptr);
  EXPECT_EQ(sv->viewport.device_scale_factor, 2.0);
  EXPECT_FALSE(sv->request_ack);

  // untyped data: integers stay integers, other numbers are doubles
  auto d = mt::parse_control_command(
      R"({"type":"discovery:start","session_id":"s","status":"s","message":"m","percentage":1,)"
      R"("data":[18446744073709551615,-9223372036854775808,-9223372036854775809,1.0,"x",true,null]})");
  // 18446744073709551615 is the largest u64 and stays unsigned, and INT64_MIN stays signed. One
  // below INT64_MIN fits neither integer type, so it becomes a double, as does 1.0.
  ASSERT_TRUE(d.has_value()) << d.error();
  const auto& data = *d->discovery_payload()->data;
  EXPECT_TRUE(data[0].is_number_unsigned());
  EXPECT_EQ(data[0].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(data[1].is_number_integer() && !data[1].is_number_unsigned());
  EXPECT_EQ(data[1].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(data[2].is_number_float());
  EXPECT_TRUE(data[3].is_number_float());
  EXPECT_TRUE(data[6].is_null());
}

// Reading the same bad text twice, with a good one in between, gives the same texts each time, so
// no state from one parse carries into the next.
TEST(ReaderRecords, SameTextSameResult) {
  const std::string bad = R"({"type":"close_browser","session_id":1})";
  const std::string good = R"({"type":"close_browser","session_id":"x"})";
  EXPECT_EQ(read(bad), read(bad));
  EXPECT_EQ(read(good), R"({"type":"close_browser","session_id":"x"})");
  EXPECT_EQ(read(bad), "error: invalid type: integer `1`, expected a string");
  EXPECT_EQ(read(good), R"({"type":"close_browser","session_id":"x"})");
}

// ---------------------------------------------------------------------------
// Bad input of any size or shape: an error text, never a crash or a hang.

TEST(ReaderLimits, DeepNestingIsRefused) {
  // For each opener, 100000 levels must give an error text rather than exhaust the stack. The
  // limit is checked as the text is read, so the 100000-deep array under "x" fails at the same
  // column 146 as the 127-level case. Without a prefix, 100000 {"a": groups fail at the 128th
  // brace, column 127 × 5 + 1 = 636.
  for (char open : {'[', '{'}) {
    std::string deep(100000, open);
    // A run of braces fails on the missing key and a run of brackets fails on depth, so only the
    // "error: " prefix is checked.
    EXPECT_EQ(read(deep).rfind("error: ", 0), 0u);
    EXPECT_EQ(read(R"({"type":"ping","x":)" + nested(100000)), "error: recursion limit exceeded at line 1 column 146");
  }
  EXPECT_EQ(read(nested(100000)), "error: recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  EXPECT_EQ(read(objects), "error: recursion limit exceeded at line 1 column 636");
}

TEST(ReaderLimits, TenMegabyteMessages) {
  // a 10 MB text field is read whole
  std::string big(10 * 1024 * 1024, 'x');
  // The message field holds 10 MiB of x, and the string read back must keep its full length.
  auto c = mt::parse_control_command(R"({"type":"status","message":")" + big + "\"}");
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->get_if<ControlCommand::Status>()->message->size(), big.size());

  // 10 MB of small values in an unknown key
  std::string many = R"({"type":"ping","x":[)";
  while (many.size() < 10 * 1024 * 1024) many += "0,";
  // The loop leaves a trailing "0,", which the final "0]}" closes into a valid array.
  many += "0]}";
  EXPECT_EQ(read(many), R"({"type":"ping"})");

  // and the same in untyped data
  std::string data = R"({"type":"discovery:start","session_id":"s","status":"s","message":"m","percentage":1,"data":[)";
  while (data.size() < 10 * 1024 * 1024) data += R"({"k":[1,"v",null]},)";
  data += "0]}";
  // Each {"k":[1,"v",null]}, element is 19 bytes, so about 550000 fit in 10 MiB; the test asks
  // only for more than 400000.
  auto d = mt::parse_control_command(data);
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_GT(d->discovery_payload()->data->size(), 400000u);

  // a 10 MB message that breaks at its end
  many.pop_back();
  // Dropping the final brace leaves the array closed but the object open. Only the error's prefix
  // is checked, since the column depends on the padded length.
  EXPECT_EQ(read(many).rfind("error: EOF while parsing an object at line 1 column ", 0), 0u);
}

// Columns count bytes, and a bad sequence inside a string is reported at the string's closing
// quote. The value opens at column 20, so a single bad byte at 21 gives 22, and a four-byte
// sequence at 21–24 gives 25. A byte-order mark is not skipped, and a stray byte after the message
// counts as trailing text. Valid multi-byte text passes through, and an escaped surrogate pair
// becomes one four-byte character in the output.
TEST(ReaderLimits, InvalidUtf8) {
  const std::vector<Case> table{
      {"{\"type\":\"ping\",\"x\":\"\xff\"}", "error: invalid unicode code point at line 1 column 22"},
      {"{\"type\":\"ping\",\"x\":\"a\xc3\"}", "error: invalid unicode code point at line 1 column 23"},
      {"{\"type\":\"ping\",\"x\":\"\xc0\xaf\"}", "error: invalid unicode code point at line 1 column 23"},
      {"{\"type\":\"ping\",\"x\":\"\xed\xa0\x80\"}", "error: invalid unicode code point at line 1 column 24"},
      {"{\"type\":\"ping\",\"x\":\"\xf4\x90\x80\x80\"}", "error: invalid unicode code point at line 1 column 25"},
      {"{\"type\":\"ping\",\"\xfe\":1}", "error: invalid unicode code point at line 1 column 18"},
      {"{\"type\":\"ping\xff\"}", "error: invalid unicode code point at line 1 column 15"},
      {"{\"type\":\"ping\"}\xff", "error: trailing characters at line 1 column 16"},
      {"\xef\xbb\xbf{\"type\":\"ping\"}", "error: expected value at line 1 column 1"},
      {"{\"type\":\"ping\",\"x\":\xff}", "error: expected value at line 1 column 20"},
      // valid multi-byte text and escapes pass
      {"{\"type\":\"status\",\"message\":\"\xe2\x9c\x93 \\uD83D\\uDE00 \\u00e9\"}",
       "{\"type\":\"status\",\"session_id\":null,\"message\":\"\xe2\x9c\x93 \xf0\x9f\x98\x80 \xc3\xa9\",\"status\":null,"
       "\"percentage\":null}"},
  };
  for (const auto& c : table) EXPECT_EQ(read(c.input), c.expected) << c.input;
}

// Every proper prefix, from the empty string up to one character short, must be rejected, so no
// cut-off message reads as complete. The full text is checked first, so the loop starts from an
// accepted message.
TEST(ReaderLimits, EveryPrefixOfAMessageIsAnError) {
  const std::string text =
      R"({"type":"execution:progress","execution_id":"e","status":"s","message":"m\u00e9\n","percentage":40,)"
      R"("details":{"actions":[{"a":[1.5e3,-2,true,false,null]}]},"plan":[[0,"d","t","u",null]]})";
  ASSERT_EQ(read(text).rfind("{\"type\":\"execution:progress\"", 0), 0u);
  for (std::size_t n = 0; n < text.size(); ++n) {
    EXPECT_EQ(read(text.substr(0, n)).rfind("error: ", 0), 0u) << n;
  }
}

// ---------------------------------------------------------------------------
// Writers

TEST(ControlResponseWriter, ExactBytes) {
  // The writer emits compact JSON with the type first: 15 bytes is exactly {"type":"pong"} with no
  // spacing.
  EXPECT_EQ(mt::write_control_response({ControlResponse::Pong{}}), R"({"type":"pong"})");
  EXPECT_EQ(mt::write_control_response({ControlResponse::Pong{}}).size(), 15u);
  EXPECT_EQ(mt::write_control_response({ControlResponse::BrowserReady{"s-1"}}),
            R"({"type":"browser_ready","session_id":"s-1"})");
  // An empty optional error is written as null rather than left out.
  EXPECT_EQ(mt::write_control_response({ControlResponse::ViewportChanged{"s", "mobile", true, std::nullopt}}),
            R"({"type":"viewport_changed","session_id":"s","device_type":"mobile","success":true,"error":null})");
  EXPECT_EQ(mt::write_control_response({ControlResponse::ViewportChanged{"s", "d", false, "boom \"x\"\n\\"}}),
            R"({"type":"viewport_changed","session_id":"s","device_type":"d","success":false,"error":"boom \"x\"\n\\"})");
  // a bad byte in an error text is replaced, never thrown
  EXPECT_EQ(mt::write_control_response({ControlResponse::ViewportChanged{"s", "d", false, std::string("a\xff")}}),
            "{\"type\":\"viewport_changed\",\"session_id\":\"s\",\"device_type\":\"d\",\"success\":false,"
            "\"error\":\"a\xef\xbf\xbd\"}");
}

// These writers return nlohmann::json objects, whose default object type keeps keys sorted. Every
// field is present, with null for an empty optional.
TEST(DetailWriters, SortedKeysEveryKeyPresent) {
  EXPECT_EQ(mt::write_report_progress_details({"pdf", 2048, std::nullopt, std::nullopt}).dump(),
            R"({"download_url":null,"error_details":null,"file_size_bytes":2048,"report_format":"pdf"})");
  EXPECT_EQ(mt::write_report_progress_details({"pdf", std::nullopt, "https://r/x", "e"}).dump(),
            R"({"download_url":"https://r/x","error_details":"e","file_size_bytes":null,"report_format":"pdf"})");
  EXPECT_EQ(mt::write_static_scan_progress_details({"p", std::nullopt, 3, 10}).dump(),
            R"({"phase":"p","target":null,"total_urls_found":10,"urls_found_in_step":3})");
  EXPECT_EQ(mt::write_plan_step({0, "d", "t", "u", std::nullopt}).dump(),
            R"({"description":"d","device_type":null,"step_index":0,"test_module":"t","url":"u"})");
  EXPECT_EQ(mt::write_plan_steps({}).dump(), "[]");
  EXPECT_EQ(mt::write_plan_steps({{1, "a", "b", "c", "mobile"}, {2, "d", "e", "f", std::nullopt}}).dump(),
            R"([{"description":"a","device_type":"mobile","step_index":1,"test_module":"b","url":"c"},)"
            R"({"description":"d","device_type":null,"step_index":2,"test_module":"e","url":"f"}])");

  mt::ProgressUpdateDetails only_url;
  only_url.current_url = "https://x";
  EXPECT_EQ(mt::write_progress_update_details(only_url).dump(),
            R"({"action_display":null,"actions":null,"agent_step_count":null,"agent_thoughts":null,"context":null,)"
            R"("current_url":"https://x","evaluation_previous_goal":null,"memory":null,"next_goal":null})");
  EXPECT_EQ(mt::write_progress_update_details({}).dump(),
            R"({"action_display":null,"actions":null,"agent_step_count":null,"agent_thoughts":null,"context":null,)"
            R"("current_url":null,"evaluation_previous_goal":null,"memory":null,"next_goal":null})");
  // PlanStep also converts to json implicitly, with the same field names.
  nlohmann::json j = mt::PlanStep{5, "d", "t", "u", "tablet"};
  EXPECT_EQ(j["step_index"], 5);
}

// Records read from messages write back through the detail writers, with fields absent from the
// input written as null.
TEST(DetailWriters, ReadThenWrite) {
  auto c = mt::parse_control_command(
      R"({"type":"refinement:progress","task_id":"t","status":"s","message":"m","percentage":1,)"
      R"("details":{"agent_step_count":3,"actions":[],"memory":"note"}})");
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(mt::write_progress_update_details(*c->task_payload()->details).dump(),
            R"({"action_display":null,"actions":[],"agent_step_count":3,"agent_thoughts":null,"context":null,)"
            R"("current_url":null,"evaluation_previous_goal":null,"memory":"note","next_goal":null})");

  auto r = mt::parse_control_command(
      R"({"type":"report_status_update","reportId":"r","execution_id":"e","status":"s","title":"t","message":"m",)"
      R"("details":{"report_format":"pdf"}})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(mt::write_report_progress_details(r->get_if<ControlCommand::ReportStatusUpdate>()->details).dump(),
            R"({"download_url":null,"error_details":null,"file_size_bytes":null,"report_format":"pdf"})");

  auto s = mt::parse_control_command(
      R"({"type":"static_scan_progress","session_id":"s","status":"s","message":"m",)"
      R"("details":{"phase":"crawl","urls_found_in_step":3,"total_urls_found":10}})");
  auto a = mt::parse_control_command(R"(["static_scan_progress","s","s","m",["crawl",null,3,10]])");
  ASSERT_TRUE(s.has_value() && a.has_value());
  // The map form and the array form of the same static_scan_progress message produce equal
  // commands.
  EXPECT_EQ(*s, *a);
  EXPECT_EQ(mt::write_static_scan_progress_details(s->get_if<ControlCommand::StaticScanProgress>()->details).dump(),
            R"({"phase":"crawl","target":null,"total_urls_found":10,"urls_found_in_step":3})");
}

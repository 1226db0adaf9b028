// The reader of the cloud's commands: the envelope (strict_json::parse_tagged)
// and one field table per record.
#include <array>
#include <utility>

#include "messages/message_types.hpp"
#include "messages/strict_json.hpp"
#include "messages/token_mask.hpp"

namespace websocket::message_types {

namespace sj = korvane::strict_json;

// ---------------------------------------------------------------------------
// SessionContext: a string naming the variant, or a map with one key naming
// it whose value is null or an empty map.

static sj::Status read_value(const sj::ReadContext& ctx, sj::Value v, SessionContext& out) {
  // Only feeds the error text for an unknown name; the lookup itself goes through
  // session_context_from_wire, so this list must stay in step with kContextNames in
  // message_types.cpp, same seven names in the same order.
  static const std::vector<std::string_view> names{"discovery", "generation",         "refinement", "fuzzing",
                                                   "persona_generation", "execution", "unknown"};
  std::string_view name;
  std::optional<sj::Value> unit;
  // String form, e.g. "fuzzing"; no unit value follows.
  if (v.kind() == sj::Kind::String) {
    name = v.as_string();
  } else if (v.kind() == sj::Kind::Object) {
    // Map form needs exactly one key: {"fuzzing": null} passes, while a map with two keys fails
    // here with its size before any name is looked up.
    if (v.size() != 1) return ctx.value_error(v, "map", "map with a single key");
    // The single key is the variant name and the entry after it is kept as its unit value, checked
    // below.
    name = v.first().as_string();
    unit = v.first().next();
  } else {
    // Any other kind (number, bool, array, null) is a type error.
    return ctx.type_error(v, "string or map");
  }
  auto context = session_context_from_wire(name);
  // The name is checked before the unit, so {"bogus": 5} reports the unknown variant, with the
  // accepted names listed, at the end of the value.
  if (!context) return ctx.fail(sj::unknown_variant(name, names), v.end());
  // Only null or an empty map counts as a unit: {"execution": {}} passes, {"execution": 1} or
  // {"execution": {"a": 1}} fails.
  if (unit && !(unit->is_null() || (unit->kind() == sj::Kind::Object && unit->size() == 0))) {
    return ctx.type_error(*unit, "unit");
  }
  // `out` is written only on success; on every failure path above it keeps its previous value.
  out = *context;
  return {};
}

// ---------------------------------------------------------------------------
// Field tables, in declaration order.

// A token of the wrong type must not reach a log through the error text that describes
// it ("invalid type: integer `123456789012345`, ..."): the value shows masked there.
static sj::Status read_token(const sj::ReadContext& ctx, sj::Value v, BridgeConfig& out) {
  // The ordinary string read; on success the token is returned untouched and no masking work is
  // done.
  auto r = sj::read_value(ctx, v, out.token);
  if (r) return r;
  auto shown = v.describe();
  auto open = shown.find('`');
  auto close = shown.rfind('`');
  // The text between the first and last backtick is masked, e.g. "integer `X`" becomes "integer `"
  // + mask_token("X") + "`"; with no backtick pair the description is left as it is.
  std::string masked = open != std::string::npos && close > open
                           ? shown.substr(0, open + 1) +
                                 control_channel::mask_token(shown.substr(open + 1, close - open - 1)) + "`"
                           : shown;
  auto& text = r.error().text;
  // Every copy of the description in the error text is replaced; the search resumes after the
  // inserted masked text so that a masked text which itself contains `shown` cannot be matched
  // again and loop.
  for (auto at = text.find(shown); at != std::string::npos; at = text.find(shown, at + masked.size()))
    text.replace(at, shown.size(), masked);
  return r;
}

// Each spec is built once, on the first call, as a function-local static and then shared by
// reference. In every spec here the number after the name equals the count of fields listed after
// it (2 here); keep the two in step when a field is added or removed.
static const sj::RecordSpec<BridgeConfig>& record_spec(std::type_identity<BridgeConfig>) {
  static const auto spec = sj::RecordSpec<BridgeConfig>("struct BridgeConfig", 2)
                               .required("url", &BridgeConfig::url)
                               .required_with("token", &read_token);
  return spec;
}

static const sj::RecordSpec<ViewportConfig>& record_spec(std::type_identity<ViewportConfig>) {
  // Only width and height must be present; a missing device_scale_factor reads as 1.0, a missing
  // mobile as false, and user_agent may be absent.
  static const auto spec = sj::RecordSpec<ViewportConfig>("struct ViewportConfig", 5)
                               .required("width", &ViewportConfig::width)
                               .required("height", &ViewportConfig::height)
                               .defaulted("device_scale_factor", &ViewportConfig::device_scale_factor, 1.0)
                               .defaulted("mobile", &ViewportConfig::mobile, false)
                               .optional("user_agent", &ViewportConfig::user_agent);
  return spec;
}

static const sj::RecordSpec<ReportProgressDetails>& record_spec(std::type_identity<ReportProgressDetails>) {
  // Only report_format is required; the other three fields may be left out.
  static const auto spec = sj::RecordSpec<ReportProgressDetails>("struct ReportProgressDetails", 4)
                               .required("report_format", &ReportProgressDetails::report_format)
                               .optional("file_size_bytes", &ReportProgressDetails::file_size_bytes)
                               .optional("download_url", &ReportProgressDetails::download_url)
                               .optional("error_details", &ReportProgressDetails::error_details);
  return spec;
}

static const sj::RecordSpec<StaticScanProgressDetails>& record_spec(std::type_identity<StaticScanProgressDetails>) {
  // Fields follow declaration order, not required-first: the optional target sits between the
  // required phase and the two URL counts.
  static const auto spec = sj::RecordSpec<StaticScanProgressDetails>("struct StaticScanProgressDetails", 4)
                               .required("phase", &StaticScanProgressDetails::phase)
                               .optional("target", &StaticScanProgressDetails::target)
                               .required("urls_found_in_step", &StaticScanProgressDetails::urls_found_in_step)
                               .required("total_urls_found", &StaticScanProgressDetails::total_urls_found);
  return spec;
}

static const sj::RecordSpec<PlanStep>& record_spec(std::type_identity<PlanStep>) {
  // device_type is the one field a step may omit.
  static const auto spec = sj::RecordSpec<PlanStep>("struct PlanStep", 5)
                               .required("step_index", &PlanStep::step_index)
                               .required("description", &PlanStep::description)
                               .required("test_module", &PlanStep::test_module)
                               .required("url", &PlanStep::url)
                               .optional("device_type", &PlanStep::device_type);
  return spec;
}

static const sj::RecordSpec<ProgressUpdateDetails>& record_spec(std::type_identity<ProgressUpdateDetails>) {
  using P = ProgressUpdateDetails;
  // All nine fields are optional; actions is read as a list whose elements are kept as JSON
  // values.
  static const auto spec = sj::RecordSpec<P>("struct ProgressUpdateDetails", 9)
                               .optional("current_url", &P::current_url)
                               .optional("action_display", &P::action_display)
                               .optional("context", &P::context)
                               .optional("agent_thoughts", &P::agent_thoughts)
                               .optional("agent_step_count", &P::agent_step_count)
                               .optional("evaluation_previous_goal", &P::evaluation_previous_goal)
                               .optional("next_goal", &P::next_goal)
                               .optional("memory", &P::memory)
                               .optional("actions", &P::actions);
  return spec;
}

static const sj::RecordSpec<DiscoveryPayload>& record_spec(std::type_identity<DiscoveryPayload>) {
  using P = DiscoveryPayload;
  // Same shape as TaskPayload below except for the identifier key, session_id here against task_id
  // there.
  static const auto spec = sj::RecordSpec<P>("struct DiscoveryPayload", 7)
                               .required("session_id", &P::session_id)
                               .required("status", &P::status)
                               .required("message", &P::message)
                               .required("percentage", &P::percentage)
                               .optional("phase", &P::phase)
                               .optional("details", &P::details)
                               .optional("data", &P::data);
  return spec;
}

static const sj::RecordSpec<TaskPayload>& record_spec(std::type_identity<TaskPayload>) {
  using P = TaskPayload;
  static const auto spec = sj::RecordSpec<P>("struct TaskPayload", 7)
                               .required("task_id", &P::task_id)
                               .required("status", &P::status)
                               .required("message", &P::message)
                               .required("percentage", &P::percentage)
                               .optional("phase", &P::phase)
                               .optional("details", &P::details)
                               .optional("data", &P::data);
  return spec;
}

static const sj::RecordSpec<ExecutionPayload>& record_spec(std::type_identity<ExecutionPayload>) {
  using P = ExecutionPayload;
  // The execution payload extends the task shape with flow_id, step, total_steps and plan, all
  // optional.
  static const auto spec = sj::RecordSpec<P>("struct ExecutionPayload", 11)
                               .required("execution_id", &P::execution_id)
                               .optional("flow_id", &P::flow_id)
                               .required("status", &P::status)
                               .required("message", &P::message)
                               .required("percentage", &P::percentage)
                               .optional("phase", &P::phase)
                               .optional("step", &P::step)
                               .optional("total_steps", &P::total_steps)
                               .optional("details", &P::details)
                               .optional("data", &P::data)
                               .optional("plan", &P::plan);
  return spec;
}

// The variants that carry their own fields.

static const sj::RecordSpec<ControlCommand::LaunchBrowser>& record_spec(
    std::type_identity<ControlCommand::LaunchBrowser>) {
  using C = ControlCommand::LaunchBrowser;
  // Only session_id and bridge are required; a missing context reads as SessionContext::Unknown
  // and a missing headless as false. profile_id is listed together with the name profileId.
  static const auto spec = sj::RecordSpec<C>("struct variant ControlCommand::LaunchBrowser", 5)
                               .required("session_id", &C::session_id)
                               .defaulted("context", &C::context, SessionContext::Unknown)
                               .defaulted("headless", &C::headless, false)
                               .required("bridge", &C::bridge)
                               .optional("profile_id", &C::profile_id, {"profileId"});
  return spec;
}

static const sj::RecordSpec<ControlCommand::SetViewport>& record_spec(std::type_identity<ControlCommand::SetViewport>) {
  using C = ControlCommand::SetViewport;
  // request_ack is the only field with a default, false when absent.
  static const auto spec = sj::RecordSpec<C>("struct variant ControlCommand::SetViewport", 4)
                               .required("session_id", &C::session_id)
                               .required("device_type", &C::device_type)
                               .required("viewport", &C::viewport)
                               .defaulted("request_ack", &C::request_ack, false);
  return spec;
}

static const sj::RecordSpec<ControlCommand::CloseBrowser>& record_spec(
    std::type_identity<ControlCommand::CloseBrowser>) {
  using C = ControlCommand::CloseBrowser;
  // A close command carries nothing but the session it closes.
  static const auto spec = sj::RecordSpec<C>("struct variant ControlCommand::CloseBrowser", 1)
                               .required("session_id", &C::session_id);
  return spec;
}

static const sj::RecordSpec<ControlCommand::Status>& record_spec(std::type_identity<ControlCommand::Status>) {
  using C = ControlCommand::Status;
  // Every field is optional, so a status command with no fields besides its tag is accepted.
  static const auto spec = sj::RecordSpec<C>("struct variant ControlCommand::Status", 4)
                               .optional("session_id", &C::session_id)
                               .optional("message", &C::message)
                               .optional("status", &C::status)
                               .optional("percentage", &C::percentage);
  return spec;
}

static const sj::RecordSpec<ControlCommand::PlanUpdate>& record_spec(std::type_identity<ControlCommand::PlanUpdate>) {
  using C = ControlCommand::PlanUpdate;
  // Same fields as ExecutionPayload less flow_id, details and data.
  static const auto spec = sj::RecordSpec<C>("struct variant ControlCommand::PlanUpdate", 8)
                               .required("execution_id", &C::execution_id)
                               .required("status", &C::status)
                               .required("message", &C::message)
                               .required("percentage", &C::percentage)
                               .optional("phase", &C::phase)
                               .optional("step", &C::step)
                               .optional("total_steps", &C::total_steps)
                               .optional("plan", &C::plan);
  return spec;
}

static const sj::RecordSpec<ControlCommand::StaticScanProgress>& record_spec(
    std::type_identity<ControlCommand::StaticScanProgress>) {
  using C = ControlCommand::StaticScanProgress;
  // details is required here and is read with the StaticScanProgressDetails spec above.
  static const auto spec = sj::RecordSpec<C>("struct variant ControlCommand::StaticScanProgress", 4)
                               .required("session_id", &C::session_id)
                               .required("status", &C::status)
                               .required("message", &C::message)
                               .required("details", &C::details);
  return spec;
}

static const sj::RecordSpec<ControlCommand::ReportStatusUpdate>& record_spec(
    std::type_identity<ControlCommand::ReportStatusUpdate>) {
  using C = ControlCommand::ReportStatusUpdate;
  // report_id is listed together with the name reportId; every field is required.
  static const auto spec = sj::RecordSpec<C>("struct variant ControlCommand::ReportStatusUpdate", 6)
                               .required("report_id", &C::report_id, {"reportId"})
                               .required("execution_id", &C::execution_id)
                               .required("status", &C::status)
                               .required("title", &C::title)
                               .required("message", &C::message)
                               .required("details", &C::details);
  return spec;
}

// ---------------------------------------------------------------------------
// Dispatch by tag

namespace {

using Reader = korvane::Result<ControlCommand> (*)(const sj::ReadContext&, sj::Value);

template <std::size_t I>
korvane::Result<ControlCommand> read_variant(const sj::ReadContext& ctx, sj::Value rest) {
  using A = std::variant_alternative_t<I, ControlCommand::Value>;
  A alt{};
  if constexpr (std::is_same_v<A, ControlCommand::Ping>) {
    // Every field is ignored in the object form; the array form must end
    // right after the tag.
    if (rest.kind() == sj::Kind::Array && rest.size() > 0) {
      // E.g. ["ping", 1] fails as a sequence of length 1 where 0 elements were expected.
      return std::unexpected(sj::invalid_length(rest.size(), sj::elements_in_sequence(0)));
    }
  } else if constexpr (requires { alt.payload; }) {
    // Payload<K, P> alternatives differ only in K, so they all read the same record spec of P.
    auto p = record_spec(std::type_identity<decltype(alt.payload)>{}).read(ctx, rest);
    if (!p) return std::unexpected(std::move(p.error().text));
    alt.payload = std::move(*p);
  } else {
    auto r = record_spec(std::type_identity<A>{}).read(ctx, rest);
    if (!r) return std::unexpected(std::move(r.error().text));
    alt = std::move(*r);
  }
  // Built by index rather than by type, so the alternative's position always equals I, the tag's
  // position.
  return ControlCommand{ControlCommand::Value(std::in_place_index<I>, std::move(alt))};
}

template <std::size_t... I>
constexpr std::array<Reader, sizeof...(I)> make_readers(std::index_sequence<I...>) {
  return {&read_variant<I>...};
}

// Indexed by the tag's position, so Kind, kTags and the alternatives of ControlCommand::Value must
// all list the commands in the same order.
constexpr auto kReaders = make_readers(std::make_index_sequence<ControlCommand::kKindCount>{});

const std::vector<std::string_view>& all_tags() {
  // Built once, in Kind order from tag_of, so a tag's position in this list is its Kind value and
  // its index into kReaders.
  static const std::vector<std::string_view> tags = [] {
    std::vector<std::string_view> t;
    for (std::size_t i = 0; i < ControlCommand::kKindCount; ++i) t.push_back(tag_of(static_cast<ControlCommand::Kind>(i)));
    return t;
  }();
  return tags;
}

}  // namespace

korvane::Result<ControlCommand> parse_control_command(std::string_view text) {
  // Envelope errors (bad JSON, missing or unknown tag) are formatted against the original text.
  auto tagged = sj::parse_tagged(text, all_tags(), "internally tagged enum ControlCommand");
  if (!tagged) return std::unexpected(sj::format_error(tagged.error(), text));
  // Record errors come after the whole text was read and carry no position.
  const sj::ReadContext ctx{&tagged->rest, text, false};
  // The tag found is used as an index in all_tags() order, the order kReaders uses; the record is
  // read from the root of the remaining value.
  return kReaders[tagged->tag](ctx, sj::Value(&tagged->rest, 0));
}

}  // namespace websocket::message_types

// Enumerations, tag table and writers of the control-channel message model.
// The reader lives in message_reader.cpp.
#include "messages/message_types.hpp"

#include <array>

namespace websocket::message_types {

namespace {

// Pairs the name used on the wire with the name used in diagnostics.
struct ContextName {
  std::string_view wire;
  std::string_view diagnostic;
};

// Indexed by the SessionContext value; the last entry, "unknown", also serves as the fallback for
// out-of-range values. The order must match the names list in message_reader.cpp.
constexpr std::array<ContextName, 7> kContextNames{{
    {"discovery", "Discovery"},
    {"generation", "Generation"},
    {"refinement", "Refinement"},
    {"fuzzing", "Fuzzing"},
    {"persona_generation", "PersonaGeneration"},
    {"execution", "Execution"},
    {"unknown", "Unknown"},
}};

// Indexed by the ConnectionStatus value; "error" is last and is the fallback for an out-of-range
// value.
constexpr std::array<std::string_view, 4> kStatusNames{"disconnected", "connecting", "connected", "error"};

// Position i is the tag of Kind i; the reader dispatches by this position, so the order must
// follow Kind and the alternatives of ControlCommand::Value.
constexpr std::array<std::string_view, ControlCommand::kKindCount> kTags{
    "ping",
    "launch_browser",
    "set_viewport",
    "close_browser",
    "status",
    "plan_update",
    "static_scan_progress",
    "report_status_update",
    "discovery:start",
    "discovery:progress",
    "discovery:complete",
    "discovery:error",
    "discovery:stopped",
    "generation:start",
    "generation:progress",
    "generation:complete",
    "generation:error",
    "refinement:start",
    "refinement:progress",
    "refinement:complete",
    "refinement:error",
    "fuzzing:start",
    "fuzzing:progress",
    "fuzzing:complete",
    "fuzzing:error",
    "persona_generation:start",
    "persona_generation:progress",
    "persona_generation:complete",
    "persona_generation:error",
    "execution:start",
    "execution:progress",
    "execution:complete",
    "execution:error",
    "execution:stopped",
};

// Texts from the cloud or from error messages may hold anything; never let a
// bad byte turn into an exception while writing.
template <class J>
std::string dump_compact(const J& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class J, class T>
J optional_value(const std::optional<T>& v) {
  // An empty optional is written as JSON null, so the key is always present.
  if (!v) return J(nullptr);
  return J(*v);
}

}  // namespace

// ---------------------------------------------------------------------------

std::string_view to_wire(SessionContext context) {
  auto i = static_cast<std::size_t>(context);
  // A value cast from outside the enum's range, e.g. 9, gives "unknown" rather than reading past
  // the table.
  return i < kContextNames.size() ? kContextNames[i].wire : kContextNames.back().wire;
}

std::string_view diagnostic_name(SessionContext context) {
  auto i = static_cast<std::size_t>(context);
  // Same fallback as to_wire, giving "Unknown".
  return i < kContextNames.size() ? kContextNames[i].diagnostic : kContextNames.back().diagnostic;
}

// A linear, case-sensitive scan: "discovery" gives Discovery, but "Discovery" gives nullopt. The
// table position becomes the enum value.
std::optional<SessionContext> session_context_from_wire(std::string_view text) {
  for (std::size_t i = 0; i < kContextNames.size(); ++i) {
    if (kContextNames[i].wire == text) return static_cast<SessionContext>(i);
  }
  return std::nullopt;
}

std::string_view to_wire(ConnectionStatus status) {
  auto i = static_cast<std::size_t>(status);
  // Out-of-range values fall back to "error".
  return i < kStatusNames.size() ? kStatusNames[i] : kStatusNames.back();
}

std::string write_connection_status(ConnectionStatus status) {
  // The wire names hold no characters that need escaping, so plain quoting gives a JSON string,
  // e.g. connected becomes "connected" with its quotes.
  std::string out = "\"";
  out += to_wire(status);
  out += '"';
  return out;
}

void to_json(nlohmann::ordered_json& j, const ActiveSessionInfo& info) {
  // ordered_json keeps insertion order, so keys are always written as session_id, context, status,
  // started_at.
  j = nlohmann::ordered_json::object();
  j["session_id"] = info.session_id;
  j["context"] = std::string(to_wire(info.context));
  j["status"] = info.status;
  j["started_at"] = info.started_at;
}

// Provided for both JSON flavours so that either converts these enums to their wire names.
void to_json(nlohmann::json& j, SessionContext context) { j = std::string(to_wire(context)); }
void to_json(nlohmann::ordered_json& j, SessionContext context) { j = std::string(to_wire(context)); }
void to_json(nlohmann::json& j, ConnectionStatus status) { j = std::string(to_wire(status)); }
void to_json(nlohmann::ordered_json& j, ConnectionStatus status) { j = std::string(to_wire(status)); }

std::string write_active_session(const ActiveSessionInfo& info) {
  nlohmann::ordered_json j;
  to_json(j, info);
  // Written compact on one line, with bad bytes replaced.
  return dump_compact(j);
}

std::string write_active_sessions(const std::vector<ActiveSessionInfo>& sessions) {
  // An empty list gives "[]".
  auto arr = nlohmann::ordered_json::array();
  for (const auto& s : sessions) {
    nlohmann::ordered_json j;
    to_json(j, s);
    arr.push_back(std::move(j));
  }
  return dump_compact(arr);
}

// ---------------------------------------------------------------------------

std::string_view tag_of(ControlCommand::Kind kind) {
  auto i = static_cast<std::size_t>(kind);
  // Out-of-range kinds give an empty view rather than reading past the table.
  return i < kTags.size() ? kTags[i] : std::string_view{};
}

// Inverse of tag_of; an unknown tag gives nullopt.
std::optional<ControlCommand::Kind> kind_from_tag(std::string_view tag) {
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (kTags[i] == tag) return static_cast<ControlCommand::Kind>(i);
  }
  return std::nullopt;
}

std::string_view ControlCommand::tag() const { return tag_of(kind()); }

namespace {
template <class P>
const P* payload_in(const ControlCommand::Value& value) {
  // Returns the address of the payload only when the held alternative has a `payload` member of
  // type P; Ping and the record-shaped commands give nullptr. Since several kinds share one
  // payload type, each of them yields the pointer.
  return std::visit(
      [](const auto& alt) -> const P* {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (requires { alt.payload; }) {
          if constexpr (std::is_same_v<std::decay_t<decltype(alt.payload)>, P>) return &alt.payload;
        }
        (void)sizeof(A);
        return nullptr;
      },
      value);
}
}  // namespace

// Non-null for every kind whose payload is a DiscoveryPayload, whichever tag it came with.
const DiscoveryPayload* ControlCommand::discovery_payload() const { return payload_in<DiscoveryPayload>(value); }
const TaskPayload* ControlCommand::task_payload() const { return payload_in<TaskPayload>(value); }
const ExecutionPayload* ControlCommand::execution_payload() const { return payload_in<ExecutionPayload>(value); }

// ---------------------------------------------------------------------------
// Responses to the cloud

std::string write_control_response(const ControlResponse& response) {
  using oj = nlohmann::ordered_json;
  oj j = oj::object();
  // The type key is set first, so ordered_json writes it ahead of the other fields.
  std::visit(
      [&j](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, ControlResponse::Pong>) {
          j["type"] = "pong";
        } else if constexpr (std::is_same_v<R, ControlResponse::BrowserReady>) {
          j["type"] = "browser_ready";
          j["session_id"] = r.session_id;
        } else {
          j["type"] = "viewport_changed";
          j["session_id"] = r.session_id;
          j["device_type"] = r.device_type;
          j["success"] = r.success;
          // A missing error is written as null, never left out.
          j["error"] = optional_value<oj>(r.error);
        }
      },
      response.value);
  return dump_compact(j);
}

// ---------------------------------------------------------------------------
// Detail writers

nlohmann::json write_report_progress_details(const ReportProgressDetails& d) {
  using J = nlohmann::json;
  // Every key is always written, absent optionals as null, e.g. {"report_format": ...,
  // "file_size_bytes": null, "download_url": null, "error_details": null}.
  J j = J::object();
  j["report_format"] = d.report_format;
  j["file_size_bytes"] = optional_value<J>(d.file_size_bytes);
  j["download_url"] = optional_value<J>(d.download_url);
  j["error_details"] = optional_value<J>(d.error_details);
  return j;
}

nlohmann::json write_static_scan_progress_details(const StaticScanProgressDetails& d) {
  using J = nlohmann::json;
  J j = J::object();
  j["phase"] = d.phase;
  j["target"] = optional_value<J>(d.target);
  j["urls_found_in_step"] = d.urls_found_in_step;
  j["total_urls_found"] = d.total_urls_found;
  return j;
}

nlohmann::json write_plan_step(const PlanStep& s) {
  using J = nlohmann::json;
  J j = J::object();
  j["step_index"] = s.step_index;
  j["description"] = s.description;
  j["test_module"] = s.test_module;
  j["url"] = s.url;
  j["device_type"] = optional_value<J>(s.device_type);
  return j;
}

// Steps are written in their list order.
nlohmann::json write_plan_steps(const std::vector<PlanStep>& steps) {
  auto arr = nlohmann::json::array();
  for (const auto& s : steps) arr.push_back(write_plan_step(s));
  return arr;
}

nlohmann::json write_progress_update_details(const ProgressUpdateDetails& d) {
  using J = nlohmann::json;
  J j = J::object();
  j["current_url"] = optional_value<J>(d.current_url);
  j["action_display"] = optional_value<J>(d.action_display);
  j["context"] = optional_value<J>(d.context);
  j["agent_thoughts"] = optional_value<J>(d.agent_thoughts);
  j["agent_step_count"] = optional_value<J>(d.agent_step_count);
  j["evaluation_previous_goal"] = optional_value<J>(d.evaluation_previous_goal);
  j["next_goal"] = optional_value<J>(d.next_goal);
  j["memory"] = optional_value<J>(d.memory);
  // A missing actions list is written as null, a present but empty one as [].
  if (d.actions) {
    J arr = J::array();
    for (const auto& a : *d.actions) arr.push_back(a);
    j["actions"] = std::move(arr);
  } else {
    j["actions"] = nullptr;
  }
  return j;
}

// These hooks let nlohmann convert these types on plain assignment, e.g. `j = details`, through
// the writers above.
void to_json(nlohmann::json& j, const ReportProgressDetails& d) { j = write_report_progress_details(d); }
void to_json(nlohmann::json& j, const StaticScanProgressDetails& d) { j = write_static_scan_progress_details(d); }
void to_json(nlohmann::json& j, const PlanStep& s) { j = write_plan_step(s); }
void to_json(nlohmann::json& j, const ProgressUpdateDetails& d) { j = write_progress_update_details(d); }

// ---------------------------------------------------------------------------
// Debug view of a command

namespace {
using OJ = nlohmann::ordered_json;

template <class T>
OJ opt(const std::optional<T>& v) {
  if (!v) return OJ(nullptr);
  return OJ(*v);
}

// Converts by dumping the value and parsing it again as ordered_json; invalid UTF-8 is replaced
// before the re-parse so that the parse cannot fail on it. Keys keep the order nlohmann::json
// stored them in.
OJ untyped(const nlohmann::json& j) { return OJ::parse(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)); }

OJ details_json(const std::optional<ProgressUpdateDetails>& d) {
  // A missing details object becomes null.
  if (!d) return nullptr;
  OJ j = OJ::object();
  j["current_url"] = opt(d->current_url);
  j["action_display"] = opt(d->action_display);
  j["context"] = opt(d->context);
  j["agent_thoughts"] = opt(d->agent_thoughts);
  j["agent_step_count"] = opt(d->agent_step_count);
  j["evaluation_previous_goal"] = opt(d->evaluation_previous_goal);
  j["next_goal"] = opt(d->next_goal);
  j["memory"] = opt(d->memory);
  if (d->actions) {
    OJ arr = OJ::array();
    for (const auto& a : *d->actions) arr.push_back(untyped(a));
    j["actions"] = std::move(arr);
  } else {
    j["actions"] = nullptr;
  }
  return j;
}

OJ plan_json(const std::optional<std::vector<PlanStep>>& plan) {
  // A missing plan becomes null; a present but empty plan becomes [].
  if (!plan) return nullptr;
  OJ arr = OJ::array();
  for (const auto& s : *plan) {
    OJ j = OJ::object();
    j["step_index"] = s.step_index;
    j["description"] = s.description;
    j["test_module"] = s.test_module;
    j["url"] = s.url;
    j["device_type"] = opt(s.device_type);
    arr.push_back(std::move(j));
  }
  return arr;
}

OJ data_json(const std::optional<nlohmann::json>& d) { return d ? untyped(*d) : OJ(nullptr); }

// A ping adds no fields, so its view is only {"type": "ping"}.
void fill(OJ& j, const ControlCommand::Ping&) { (void)j; }
void fill(OJ& j, const ControlCommand::LaunchBrowser& c) {
  j["session_id"] = c.session_id;
  j["context"] = std::string(to_wire(c.context));
  j["headless"] = c.headless;
  // The bridge is written as an object in the wire's key order, url then token.
  j["bridge"] = OJ{{"url", c.bridge.url}, {"token", c.bridge.token}};
  j["profile_id"] = opt(c.profile_id);
}
void fill(OJ& j, const ControlCommand::SetViewport& c) {
  j["session_id"] = c.session_id;
  j["device_type"] = c.device_type;
  OJ v = OJ::object();
  v["width"] = c.viewport.width;
  v["height"] = c.viewport.height;
  v["device_scale_factor"] = c.viewport.device_scale_factor;
  v["mobile"] = c.viewport.mobile;
  v["user_agent"] = opt(c.viewport.user_agent);
  j["viewport"] = std::move(v);
  j["request_ack"] = c.request_ack;
}
void fill(OJ& j, const ControlCommand::CloseBrowser& c) { j["session_id"] = c.session_id; }
void fill(OJ& j, const ControlCommand::Status& c) {
  j["session_id"] = opt(c.session_id);
  j["message"] = opt(c.message);
  j["status"] = opt(c.status);
  j["percentage"] = opt(c.percentage);
}
void fill(OJ& j, const ControlCommand::PlanUpdate& c) {
  j["execution_id"] = c.execution_id;
  j["status"] = c.status;
  j["message"] = c.message;
  j["percentage"] = c.percentage;
  j["phase"] = opt(c.phase);
  j["step"] = opt(c.step);
  j["total_steps"] = opt(c.total_steps);
  j["plan"] = plan_json(c.plan);
}
void fill(OJ& j, const ControlCommand::StaticScanProgress& c) {
  j["session_id"] = c.session_id;
  j["status"] = c.status;
  j["message"] = c.message;
  OJ d = OJ::object();
  d["phase"] = c.details.phase;
  d["target"] = opt(c.details.target);
  d["urls_found_in_step"] = c.details.urls_found_in_step;
  d["total_urls_found"] = c.details.total_urls_found;
  j["details"] = std::move(d);
}
void fill(OJ& j, const ControlCommand::ReportStatusUpdate& c) {
  j["report_id"] = c.report_id;
  j["execution_id"] = c.execution_id;
  j["status"] = c.status;
  j["title"] = c.title;
  j["message"] = c.message;
  OJ d = OJ::object();
  d["report_format"] = c.details.report_format;
  d["file_size_bytes"] = opt(c.details.file_size_bytes);
  d["download_url"] = opt(c.details.download_url);
  d["error_details"] = opt(c.details.error_details);
  j["details"] = std::move(d);
}
void fill_payload(OJ& j, const DiscoveryPayload& p) {
  j["session_id"] = p.session_id;
  j["status"] = p.status;
  j["message"] = p.message;
  j["percentage"] = p.percentage;
  j["phase"] = opt(p.phase);
  j["details"] = details_json(p.details);
  j["data"] = data_json(p.data);
}
void fill_payload(OJ& j, const TaskPayload& p) {
  j["task_id"] = p.task_id;
  j["status"] = p.status;
  j["message"] = p.message;
  j["percentage"] = p.percentage;
  j["phase"] = opt(p.phase);
  j["details"] = details_json(p.details);
  j["data"] = data_json(p.data);
}
void fill_payload(OJ& j, const ExecutionPayload& p) {
  j["execution_id"] = p.execution_id;
  j["flow_id"] = opt(p.flow_id);
  j["status"] = p.status;
  j["message"] = p.message;
  j["percentage"] = p.percentage;
  j["phase"] = opt(p.phase);
  j["step"] = opt(p.step);
  j["total_steps"] = opt(p.total_steps);
  j["details"] = details_json(p.details);
  j["data"] = data_json(p.data);
  j["plan"] = plan_json(p.plan);
}
// Every Payload<K, P> alternative is written through the fill_payload overload of its P.
template <ControlCommand::Kind K, class P>
void fill(OJ& j, const ControlCommand::Payload<K, P>& c) {
  fill_payload(j, c.payload);
}
}  // namespace

nlohmann::ordered_json command_to_json(const ControlCommand& command) {
  // The type key goes first; the overload chosen for the held alternative then appends that
  // alternative's fields in their wire order.
  OJ j = OJ::object();
  j["type"] = std::string(command.tag());
  std::visit([&j](const auto& c) { fill(j, c); }, command.value);
  return j;
}

}  // namespace websocket::message_types

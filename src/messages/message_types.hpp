#pragma once
// The control-channel message model: every command the cloud sends, the
// responses the agent writes back, and the detail records passed on to the
// interface.
//
// Reading goes through the strict reader of strict_json.hpp (positions, exact
// error texts, duplicate keys); writing uses nlohmann::json:
//   * records written straight to text (responses, ActiveSessionInfo) keep
//     their keys in declaration order (ordered_json) and are compact;
//   * the detail writers return nlohmann::json values, whose keys are sorted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace websocket::message_types {

// ---------------------------------------------------------------------------
// Session context, connection status, session list

// The kind of job a test session's browser serves.
enum class SessionContext : std::uint8_t {
  Discovery = 0,
  Generation = 1,
  Refinement = 2,
  Fuzzing = 3,
  PersonaGeneration = 4,
  Execution = 5,
  Unknown = 6,
};

// The state of the control channel as the interface sees it.
enum class ConnectionStatus : std::uint8_t {
  Disconnected = 0,
  Connecting = 1,
  Connected = 2,
  Error = 3,
};

// JSON form ("discovery", "persona_generation", ...).
std::string_view to_wire(SessionContext context);
// What log lines print ("Discovery", "PersonaGeneration", ...).
std::string_view diagnostic_name(SessionContext context);
// Exact, case-sensitive lookup of a wire text.
std::optional<SessionContext> session_context_from_wire(std::string_view text);

// "disconnected", "connecting", "connected", "error".
std::string_view to_wire(ConnectionStatus status);
// The JSON text of a status: the wire text in double quotes.
std::string write_connection_status(ConnectionStatus status);

// One entry of the reply of get_active_sessions.
struct ActiveSessionInfo {
  std::string session_id;
  SessionContext context = SessionContext::Unknown;
  std::string status;
  std::int64_t started_at = 0;

  bool operator==(const ActiveSessionInfo&) const = default;
};

// {"session_id":"…","context":"…","status":"…","started_at":N}, compact.
std::string write_active_session(const ActiveSessionInfo& info);
// A compact JSON array of such objects, in the given order ("[]" when empty).
std::string write_active_sessions(const std::vector<ActiveSessionInfo>& sessions);

// nlohmann conversions. ActiveSessionInfo converts to ordered_json only, so its
// keys stay in declaration order.
void to_json(nlohmann::ordered_json& j, const ActiveSessionInfo& info);
void to_json(nlohmann::json& j, SessionContext context);
void to_json(nlohmann::ordered_json& j, SessionContext context);
void to_json(nlohmann::json& j, ConnectionStatus status);
void to_json(nlohmann::ordered_json& j, ConnectionStatus status);

// ---------------------------------------------------------------------------
// Nested records

struct BridgeConfig {
  std::string url;
  std::string token;  // a credential: never log it in the clear

  bool operator==(const BridgeConfig&) const = default;
};

struct ViewportConfig {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double device_scale_factor = 1.0;
  bool mobile = false;
  std::optional<std::string> user_agent;

  bool operator==(const ViewportConfig&) const = default;
};

struct ReportProgressDetails {
  std::string report_format;
  std::optional<std::uint64_t> file_size_bytes;
  std::optional<std::string> download_url;
  std::optional<std::string> error_details;

  bool operator==(const ReportProgressDetails&) const = default;
};

struct StaticScanProgressDetails {
  std::string phase;
  std::optional<std::string> target;
  std::uint32_t urls_found_in_step = 0;
  std::uint32_t total_urls_found = 0;

  bool operator==(const StaticScanProgressDetails&) const = default;
};

struct PlanStep {
  std::uint32_t step_index = 0;
  std::string description;
  std::string test_module;
  std::string url;
  std::optional<std::string> device_type;

  bool operator==(const PlanStep&) const = default;
};

// What the cloud's browsing agent reports about its latest step.
struct ProgressUpdateDetails {
  std::optional<std::string> current_url;
  std::optional<std::string> action_display;
  std::optional<std::string> context;
  std::optional<std::string> agent_thoughts;
  std::optional<std::uint32_t> agent_step_count;
  std::optional<std::string> evaluation_previous_goal;
  std::optional<std::string> next_goal;
  std::optional<std::string> memory;
  std::optional<std::vector<nlohmann::json>> actions;  // untyped, passed on unchanged

  bool operator==(const ProgressUpdateDetails&) const = default;
};

// ---------------------------------------------------------------------------
// Job payloads

struct DiscoveryPayload {
  std::string session_id;
  std::string status;
  std::string message;
  std::uint32_t percentage = 0;
  std::optional<std::string> phase;
  std::optional<ProgressUpdateDetails> details;
  std::optional<nlohmann::json> data;  // untyped; JSON null reads as absent

  bool operator==(const DiscoveryPayload&) const = default;
};

struct TaskPayload {
  std::string task_id;
  std::string status;
  std::string message;
  std::uint32_t percentage = 0;
  std::optional<std::string> phase;
  std::optional<ProgressUpdateDetails> details;
  std::optional<nlohmann::json> data;

  bool operator==(const TaskPayload&) const = default;
};

struct ExecutionPayload {
  std::string execution_id;
  std::optional<std::string> flow_id;
  std::string status;
  std::string message;
  std::uint32_t percentage = 0;
  std::optional<std::string> phase;
  std::optional<std::uint32_t> step;
  std::optional<std::uint32_t> total_steps;
  std::optional<ProgressUpdateDetails> details;
  std::optional<nlohmann::json> data;
  std::optional<std::vector<PlanStep>> plan;

  bool operator==(const ExecutionPayload&) const = default;
};

// ---------------------------------------------------------------------------
// ControlCommand: the 34 commands of the cloud, tagged by "type".
//
// The variant index equals the command's position (Kind). Variants 8 to 33
// wrap one payload record each; payload_of() gives the shared record.

struct ControlCommand {
  enum class Kind : std::uint8_t {
    Ping = 0,
    LaunchBrowser,
    SetViewport,
    CloseBrowser,
    Status,
    PlanUpdate,
    StaticScanProgress,
    ReportStatusUpdate,
    DiscoveryStart,
    DiscoveryProgress,
    DiscoveryComplete,
    DiscoveryError,
    DiscoveryStopped,
    GenerationStart,
    GenerationProgress,
    GenerationComplete,
    GenerationError,
    RefinementStart,
    RefinementProgress,
    RefinementComplete,
    RefinementError,
    FuzzingStart,
    FuzzingProgress,
    FuzzingComplete,
    FuzzingError,
    PersonaGenerationStart,
    PersonaGenerationProgress,
    PersonaGenerationComplete,
    PersonaGenerationError,
    ExecutionStart,
    ExecutionProgress,
    ExecutionComplete,
    ExecutionError,
    ExecutionStopped,
  };
  static constexpr std::size_t kKindCount = 34;

  struct Ping {
    bool operator==(const Ping&) const = default;
  };
  struct LaunchBrowser {
    std::string session_id;
    SessionContext context = SessionContext::Unknown;
    bool headless = false;
    BridgeConfig bridge;
    std::optional<std::string> profile_id;  // also read from "profileId"
    bool operator==(const LaunchBrowser&) const = default;
  };
  struct SetViewport {
    std::string session_id;
    std::string device_type;
    ViewportConfig viewport;
    bool request_ack = false;
    bool operator==(const SetViewport&) const = default;
  };
  struct CloseBrowser {
    std::string session_id;
    bool operator==(const CloseBrowser&) const = default;
  };
  struct Status {
    std::optional<std::string> session_id;
    std::optional<std::string> message;
    std::optional<std::string> status;
    std::optional<std::uint32_t> percentage;
    bool operator==(const Status&) const = default;
  };
  struct PlanUpdate {
    std::string execution_id;
    std::string status;
    std::string message;
    std::uint32_t percentage = 0;
    std::optional<std::string> phase;
    std::optional<std::uint32_t> step;
    std::optional<std::uint32_t> total_steps;
    std::optional<std::vector<PlanStep>> plan;
    bool operator==(const PlanUpdate&) const = default;
  };
  struct StaticScanProgress {
    std::string session_id;
    std::string status;
    std::string message;
    StaticScanProgressDetails details;
    bool operator==(const StaticScanProgress&) const = default;
  };
  struct ReportStatusUpdate {
    std::string report_id;  // also read from "reportId"
    std::string execution_id;
    std::string status;
    std::string title;
    std::string message;
    ReportProgressDetails details;
    bool operator==(const ReportStatusUpdate&) const = default;
  };

  // One wrapper type per payload-carrying tag, so that every alternative of
  // the variant is distinct and its index is the command's position.
  template <Kind K, class P>
  struct Payload {
    static constexpr Kind kind = K;
    P payload;
    bool operator==(const Payload&) const = default;
  };
  using DiscoveryStart = Payload<Kind::DiscoveryStart, DiscoveryPayload>;
  using DiscoveryProgress = Payload<Kind::DiscoveryProgress, DiscoveryPayload>;
  using DiscoveryComplete = Payload<Kind::DiscoveryComplete, DiscoveryPayload>;
  using DiscoveryError = Payload<Kind::DiscoveryError, DiscoveryPayload>;
  using DiscoveryStopped = Payload<Kind::DiscoveryStopped, DiscoveryPayload>;
  using GenerationStart = Payload<Kind::GenerationStart, TaskPayload>;
  using GenerationProgress = Payload<Kind::GenerationProgress, TaskPayload>;
  using GenerationComplete = Payload<Kind::GenerationComplete, TaskPayload>;
  using GenerationError = Payload<Kind::GenerationError, TaskPayload>;
  using RefinementStart = Payload<Kind::RefinementStart, TaskPayload>;
  using RefinementProgress = Payload<Kind::RefinementProgress, TaskPayload>;
  using RefinementComplete = Payload<Kind::RefinementComplete, TaskPayload>;
  using RefinementError = Payload<Kind::RefinementError, TaskPayload>;
  using FuzzingStart = Payload<Kind::FuzzingStart, TaskPayload>;
  using FuzzingProgress = Payload<Kind::FuzzingProgress, TaskPayload>;
  using FuzzingComplete = Payload<Kind::FuzzingComplete, TaskPayload>;
  using FuzzingError = Payload<Kind::FuzzingError, TaskPayload>;
  using PersonaGenerationStart = Payload<Kind::PersonaGenerationStart, TaskPayload>;
  using PersonaGenerationProgress = Payload<Kind::PersonaGenerationProgress, TaskPayload>;
  using PersonaGenerationComplete = Payload<Kind::PersonaGenerationComplete, TaskPayload>;
  using PersonaGenerationError = Payload<Kind::PersonaGenerationError, TaskPayload>;
  using ExecutionStart = Payload<Kind::ExecutionStart, ExecutionPayload>;
  using ExecutionProgress = Payload<Kind::ExecutionProgress, ExecutionPayload>;
  using ExecutionComplete = Payload<Kind::ExecutionComplete, ExecutionPayload>;
  using ExecutionError = Payload<Kind::ExecutionError, ExecutionPayload>;
  using ExecutionStopped = Payload<Kind::ExecutionStopped, ExecutionPayload>;

  using Value = std::variant<Ping, LaunchBrowser, SetViewport, CloseBrowser, Status, PlanUpdate,
                             StaticScanProgress, ReportStatusUpdate, DiscoveryStart, DiscoveryProgress,
                             DiscoveryComplete, DiscoveryError, DiscoveryStopped, GenerationStart,
                             GenerationProgress, GenerationComplete, GenerationError, RefinementStart,
                             RefinementProgress, RefinementComplete, RefinementError, FuzzingStart,
                             FuzzingProgress, FuzzingComplete, FuzzingError, PersonaGenerationStart,
                             PersonaGenerationProgress, PersonaGenerationComplete, PersonaGenerationError,
                             ExecutionStart, ExecutionProgress, ExecutionComplete, ExecutionError,
                             ExecutionStopped>;
  Value value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  // The "type" text of this command, e.g. "discovery:progress".
  std::string_view tag() const;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  // The shared payload of variants 8 to 33 (nullptr for other variants or
  // another payload type).
  const DiscoveryPayload* discovery_payload() const;
  const TaskPayload* task_payload() const;
  const ExecutionPayload* execution_payload() const;

  bool operator==(const ControlCommand&) const = default;
};

// The 34 tags in position order.
std::string_view tag_of(ControlCommand::Kind kind);
std::optional<ControlCommand::Kind> kind_from_tag(std::string_view tag);

// Reads one text frame. Errors are the exact texts of the reading rules
// (syntax errors, envelope errors with " at line L column C", record errors
// without a position).
korvane::Result<ControlCommand> parse_control_command(std::string_view text);

// ---------------------------------------------------------------------------
// ControlResponse: the agent's messages to the cloud.

struct ControlResponse {
  struct Pong {
    bool operator==(const Pong&) const = default;
  };
  struct BrowserReady {
    std::string session_id;
    bool operator==(const BrowserReady&) const = default;
  };
  struct ViewportChanged {
    std::string session_id;
    std::string device_type;
    bool success = false;
    std::optional<std::string> error;
    bool operator==(const ViewportChanged&) const = default;
  };
  std::variant<Pong, BrowserReady, ViewportChanged> value;

  bool operator==(const ControlResponse&) const = default;
};

// Compact JSON, "type" first, fields in declaration order, absent "error" as
// null. Invalid UTF-8 in a text is replaced (U+FFFD), never an exception.
std::string write_control_response(const ControlResponse& response);

// ---------------------------------------------------------------------------
// Detail writers for the interface: JSON values with every key present
// (absent optional values as null); nlohmann::json keeps keys sorted.

nlohmann::json write_report_progress_details(const ReportProgressDetails& details);
nlohmann::json write_static_scan_progress_details(const StaticScanProgressDetails& details);
nlohmann::json write_plan_step(const PlanStep& step);
nlohmann::json write_plan_steps(const std::vector<PlanStep>& steps);
nlohmann::json write_progress_update_details(const ProgressUpdateDetails& details);

// The same as nlohmann conversions, so `nlohmann::json j = step;` works.
void to_json(nlohmann::json& j, const ReportProgressDetails& details);
void to_json(nlohmann::json& j, const StaticScanProgressDetails& details);
void to_json(nlohmann::json& j, const PlanStep& step);
void to_json(nlohmann::json& j, const ProgressUpdateDetails& details);

// A debug view of a whole command as JSON (used by the read-message tool and
// tests): {"type": tag, ...fields...}. The bridge token is included unmasked:
// callers that log it must mask it.
nlohmann::ordered_json command_to_json(const ControlCommand& command);

}  // namespace websocket::message_types

// Short names for the rest of the agent.
namespace websocket {
using message_types::ActiveSessionInfo;
using message_types::BridgeConfig;
using message_types::ConnectionStatus;
using message_types::ControlCommand;
using message_types::ControlResponse;
using message_types::DiscoveryPayload;
using message_types::ExecutionPayload;
using message_types::PlanStep;
using message_types::ProgressUpdateDetails;
using message_types::ReportProgressDetails;
using message_types::SessionContext;
using message_types::StaticScanProgressDetails;
using message_types::TaskPayload;
using message_types::ViewportConfig;
}  // namespace websocket

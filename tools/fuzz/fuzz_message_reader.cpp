// libFuzzer target for the reader of control-channel messages.
//
// Any input must give a command or an error text: no crash, no sanitizer
// report, no hang. For inputs that read as a command, two more properties
// are checked: the same text reads the same way again, and the command's
// JSON view reads back to the same command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "messages/message_types.hpp"
#include "messages/strict_json.hpp"

namespace mt = websocket::message_types;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto first = mt::parse_control_command(text);
  auto again = mt::parse_control_command(text);
  if (first.has_value() != again.has_value()) std::abort();
  if (!first) {
    if (first.error().empty() || first.error() != again.error()) std::abort();
  } else {
    if (!(*first == *again)) std::abort();
    const auto view = mt::command_to_json(*first).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto back = mt::parse_control_command(view);
    if (!back || !(*back == *first)) std::abort();
    // the writers must take whatever the reader produced
    if (const auto* e = first->execution_payload()) {
      if (e->details) (void)mt::write_progress_update_details(*e->details).dump();
      if (e->plan) (void)mt::write_plan_steps(*e->plan).dump();
    }
    if (const auto* r = first->get_if<mt::ControlCommand::ReportStatusUpdate>()) {
      (void)mt::write_report_progress_details(r->details).dump();
    }
    if (const auto* s = first->get_if<mt::ControlCommand::StaticScanProgress>()) {
      (void)mt::write_static_scan_progress_details(s->details).dump();
    }
    if (const auto* v = first->get_if<mt::ControlCommand::SetViewport>()) {
      (void)mt::write_control_response({mt::ControlResponse::ViewportChanged{v->session_id, v->device_type, false,
                                                                             v->viewport.user_agent}});
    }
  }

  // The generic reader, as the agent's own files use it.
  (void)korvane::strict_json::read_json(text);
  return 0;
}

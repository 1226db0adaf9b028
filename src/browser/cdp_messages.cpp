/*
 * Turns DevTools text into the small shapes the client routes on, with no I/O. Every parse runs
 * with exceptions off, so malformed text becomes a discarded value that fails each is_object check
 * instead of throwing. read_message sorts a socket message into reply or event, and read_reply
 * turns a reply into its result or an error text. page_target_ids and attached_session_id pick
 * single fields out of command results. frame_payload reshapes a screencast frame into an ordered
 * object with snake_case keys, moving the base64 data out rather than copying it.
 */
#include "browser/cdp_messages.hpp"

namespace browser::cdp_client {
namespace {

using nlohmann::json;

// A text "message" is used as is; otherwise the whole error object is dumped. A text "data" is
// then appended, so {"message":"Not found","data":"x"} gives "Not found: x".
std::string protocol_error_text(const json& err) {
  std::string message = err.contains("message") && err["message"].is_string() ? err["message"].get<std::string>()
                                                                                 : err.dump();
  if (err.contains("data") && err["data"].is_string()) message += ": " + err["data"].get<std::string>();
  return message;
}

// A text field of an object; empty when it is absent or not a text.
std::string text_field(const json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

korvane::Result<std::string> read_version_document(std::string_view text) {
  // Malformed text parses to a discarded value, which is not an object, so it gets the same
  // missing-URL error as a document without the field.
  json v = json::parse(text, nullptr, false);
  if (!v.is_object() || !v.contains("webSocketDebuggerUrl") || !v["webSocketDebuggerUrl"].is_string())
    return korvane::fail("The browser's /json/version document holds no webSocketDebuggerUrl");
  return v["webSocketDebuggerUrl"].get<std::string>();
}

Message read_message(std::string_view text) {
  Message out;
  json msg = json::parse(text, nullptr, false);
  if (!msg.is_object()) {
    out.kind = Message::Kind::NotObject;
    return out;
  }
  // The id is checked before the method, so a message with both counts as a reply. The parser
  // stores non-negative integers as unsigned, so a negative or fractional id is not a reply and
  // falls through to the method check.
  if (msg.contains("id") && msg["id"].is_number_unsigned()) {
    out.kind = Message::Kind::Reply;
    out.id = msg["id"].get<std::uint64_t>();
    out.body = std::move(msg);
    return out;
  }
  // With neither a usable id nor a text method, kind keeps its default, Other.
  if (!msg.contains("method") || !msg["method"].is_string()) return out;
  out.kind = Message::Kind::Event;
  out.method = msg["method"].get<std::string>();
  // A missing or non-text sessionId yields an empty session, which marks a browser-level event.
  out.session = msg.contains("sessionId") && msg["sessionId"].is_string() ? msg["sessionId"].get<std::string>() : "";
  // params is moved out because msg is not used again; a missing params becomes an empty object,
  // so readers can index it without a null check.
  out.body = msg.contains("params") ? std::move(msg["params"]) : json::object();
  return out;
}

korvane::Result<json> read_reply(json reply) {
  // An "error" wins even when a "result" is also present.
  if (reply.contains("error")) return korvane::fail(protocol_error_text(reply["error"]));
  if (reply.contains("result")) return std::move(reply["result"]);
  // A reply with neither field counts as success with an empty object.
  return json::object();
}

std::vector<std::string> page_target_ids(const json& result) {
  std::vector<std::string> out;
  if (!result.contains("targetInfos") || !result["targetInfos"].is_array()) return out;
  for (const auto& info : result["targetInfos"]) {
    // A missing or non-text type reads as empty and is skipped. An entry with no text targetId is
    // dropped too, so no empty id is ever returned.
    if (text_field(info, "type") != "page") continue;
    std::string target_id = text_field(info, "targetId");
    if (target_id.empty()) continue;
    out.push_back(std::move(target_id));
  }
  return out;
}

std::string attached_session_id(const json& result) { return text_field(result, "sessionId"); }

}  // namespace browser::cdp_client

namespace browser::screencast {
namespace {

double number_or_zero(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return 0.0;
  auto it = obj.find(key);
  // Only JSON numbers count; numeric strings, booleans and null all give 0.0.
  return it != obj.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

korvane::Result<nlohmann::ordered_json> frame_payload(const std::string& session_id, nlohmann::json& frame,
                                                      std::int64_t timestamp_ms) {
  if (!frame.is_object()) return korvane::fail("the frame is not an object");
  auto data = frame.find("data");
  if (data == frame.end() || !data->is_string()) return korvane::fail("the frame carries no image data");
  // When "metadata" is absent, meta points at this empty object, so all six values come out as
  // 0.0. A non-object metadata value gives zeros as well.
  const nlohmann::json empty = nlohmann::json::object();
  auto meta_it = frame.find("metadata");
  const nlohmann::json& meta = meta_it != frame.end() ? *meta_it : empty;

  // ordered_json keeps insertion order, so the keys serialize in the order they are written here.
  nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
  metadata["offset_top"] = number_or_zero(meta, "offsetTop");
  metadata["page_scale_factor"] = number_or_zero(meta, "pageScaleFactor");
  metadata["device_width"] = number_or_zero(meta, "deviceWidth");
  metadata["device_height"] = number_or_zero(meta, "deviceHeight");
  metadata["scroll_offset_x"] = number_or_zero(meta, "scrollOffsetX");
  metadata["scroll_offset_y"] = number_or_zero(meta, "scrollOffsetY");

  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["session_id"] = session_id;
  // get_ref binds the stored string in place, so the base64 text is moved into the payload without
  // a copy. The caller's frame must not rely on its "data" afterwards.
  payload["data"] = std::move(data->get_ref<std::string&>());
  payload["metadata"] = std::move(metadata);
  payload["timestamp"] = timestamp_ms;
  return payload;
}

}  // namespace browser::screencast

// libFuzzer target for the DevTools client's reading of what the browser sends: the
// "/json/version" document, the messages of the DevTools socket (answers and events), the
// target list, the answer to an attach and a screencast frame.
//
// Every input goes through each reader; none may crash or throw. What is read is written
// out again as the browser would send it and must read back the same; a frame's payload
// must be writable as the event the interface receives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "browser/cdp_messages.hpp"

namespace cdp = browser::cdp_client;
using nlohmann::json;

namespace {

void check_version_document(std::string_view text) {
  auto url = cdp::read_version_document(text);
  if (!url) return;
  auto back = cdp::read_version_document(json({{"Browser", "Chrome/131.0.6778.85"}, {"webSocketDebuggerUrl", *url}}).dump());
  if (!back || *back != *url) std::abort();
}

void check_frame(const std::string& session, json frame) {
  const json original = frame;
  auto payload = browser::screencast::frame_payload(session, frame, 1765900000123);
  if (!payload) return;
  if (payload->at("session_id") != session || payload->at("data").get<std::string>() != original.at("data").get<std::string>() ||
      payload->at("metadata").size() != 6)
    std::abort();
  (void)payload->dump();  // the event's text: throws for text that is not UTF-8
}

// The results of the commands the client reads fields of.
void check_result(const json& result) {
  for (const auto& id : cdp::page_target_ids(result))
    if (id.empty()) std::abort();
  (void)cdp::attached_session_id(result);
}

void check_message(std::string_view text) {
  auto m = cdp::read_message(text);
  using Kind = cdp::Message::Kind;
  if (m.kind == Kind::Reply) {
    auto again = cdp::read_message(m.body.dump());
    if (again.kind != Kind::Reply || again.id != m.id || again.body != m.body) std::abort();
    if (auto r = cdp::read_reply(m.body)) check_result(*r);
  } else if (m.kind == Kind::Event) {
    json msg = {{"method", m.method}, {"params", m.body}};
    if (!m.session.empty()) msg["sessionId"] = m.session;
    auto again = cdp::read_message(msg.dump());
    if (again.kind != Kind::Event || again.method != m.method || again.session != m.session || again.body != m.body)
      std::abort();
    check_frame(m.session, m.body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_version_document(text);
  check_message(text);
  // The same text as a bare command result and a bare frame.
  const json doc = json::parse(text, nullptr, false);
  if (!doc.is_discarded()) {
    check_result(doc);
    check_frame("5f1d8a", doc);
  }
  return 0;
}

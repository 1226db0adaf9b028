#pragma once
// What the DevTools client reads from the browser: the "/json/version" document, the
// messages of the DevTools socket (answers and events), the target list, the answer to an
// attach and a screencast frame. The client (cdp_client.cpp) and the screencast
// (screencast.cpp) do the talking; the reading is here, with no I/O.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace browser::cdp_client {

// The "webSocketDebuggerUrl" of a "/json/version" document.
korvane::Result<std::string> read_version_document(std::string_view text);

// One message of the DevTools socket, sorted for routing.
struct Message {
  enum class Kind {
    NotObject,  // not a JSON object: ignored (and logged)
    Reply,      // carries an unsigned "id": the answer to that command
    Event,      // carries a "method" text
    Other,      // neither: ignored
  };
  Kind kind = Kind::Other;
  std::uint64_t id = 0;  // Reply
  nlohmann::json body;   // Reply: the whole message; Event: its "params" (an empty object when absent)
  std::string method;    // Event
  std::string session;   // Event: its "sessionId"; empty for browser-level events
};
Message read_message(std::string_view text);

// A reply's outcome: its "result" (an empty object when it has none) or the text of its
// "error" (the browser's message, with its "data" after ": ").
korvane::Result<nlohmann::json> read_reply(nlohmann::json reply);

// The target ids of the targets of type "page" in a "Target.getTargets" result, in its
// order.
std::vector<std::string> page_target_ids(const nlohmann::json& result);

// The "sessionId" of a "Target.attachToTarget" result; empty when it has none.
std::string attached_session_id(const nlohmann::json& result);

}  // namespace browser::cdp_client

namespace browser::screencast {

// The "screencast:frame" payload of one "Page.screencastFrame" event: "session_id",
// "data", "metadata" (six numbers), "timestamp", in that order. The frame's data is moved
// out of `frame`. Fails for a frame without its base64 "data" text.
korvane::Result<nlohmann::ordered_json> frame_payload(const std::string& session_id, nlohmann::json& frame,
                                                      std::int64_t timestamp_ms);

}  // namespace browser::screencast

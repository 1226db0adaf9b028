// The DevTools client's reading of what the browser sends: fields of the wrong kind
// count as absent instead of throwing out of the client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/cdp_messages.hpp"

namespace {

namespace cdp = browser::cdp_client;
using nlohmann::json;

// Only objects whose "type" is the text "page" and whose "targetId" is non-empty text are kept, in
// the order given. Any other entry, a "targetInfos" that is not an array, or a result that is not
// an object leaves those ids out rather than throwing.
TEST(CdpMessages, TargetListKeepsPagesWithTextIdsInOrder) {
  const struct {
    const char* result;
    std::vector<std::string> pages;
  } cases[] = {
      {R"({"targetInfos":[{"type":"page","targetId":"A"},{"type":"iframe","targetId":"B"},{"type":"page","targetId":"C"}]})",
       {"A", "C"}},
      {R"({"targetInfos":[{"type":1,"targetId":"A"},{"type":"page","targetId":"B"}]})", {"B"}},
      {R"({"targetInfos":[{"type":"page","targetId":["A"]},{"type":"page","targetId":7},{"type":"page"}]})", {}},
      {R"({"targetInfos":[{"type":null},"page",3,{"type":"page","targetId":""}]})", {}},
      {R"({"targetInfos":{"type":"page","targetId":"A"}})", {}},
      {R"([{"type":"page","targetId":"A"}])", {}},
  };
  // Streaming the raw result after a failed check names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(cdp::page_target_ids(json::parse(c.result)), c.pages) << c.result;
}

TEST(CdpMessages, AttachAnswerWithoutTextSessionIdGivesNone) {
  EXPECT_EQ(cdp::attached_session_id(json::parse(R"({"sessionId":"7C6D"})")), "7C6D");
  // A number, null, a missing key, an array or a bare string all give the empty string, which
  // stands for no session.
  for (const char* result : {R"({"sessionId":5})", R"({"sessionId":null})", R"({})", R"([1])", R"("7C6D")"})
    EXPECT_EQ(cdp::attached_session_id(json::parse(result)), "") << result;
}

TEST(CdpMessages, MessagesAreSortedForRouting) {
  using Kind = cdp::Message::Kind;
  auto reply = cdp::read_message(R"({"id":3,"result":{"x":1}})");
  EXPECT_EQ(reply.kind, Kind::Reply);
  EXPECT_EQ(reply.id, 3u);
  EXPECT_EQ(*cdp::read_reply(reply.body), json::parse(R"({"x":1})"));
  // An error reply yields a failure whose text joins the error's message and data with a colon and
  // a space.
  auto failed = cdp::read_reply(json::parse(R"({"id":4,"error":{"code":-32000,"message":"No target","data":"id 12"}})"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No target: id 12");

  auto event = cdp::read_message(R"({"method":"Page.screencastFrame","sessionId":"S","params":{"data":"x"}})");
  EXPECT_EQ(event.kind, Kind::Event);
  EXPECT_EQ(event.method, "Page.screencastFrame");
  EXPECT_EQ(event.session, "S");
  EXPECT_EQ(event.body, json::parse(R"({"data":"x"})"));

  EXPECT_EQ(cdp::read_message("[1]").kind, Kind::NotObject);
  // Truncated text is classed like a non-object instead of throwing, and an id of -1 with a
  // numeric method is neither a reply nor an event.
  EXPECT_EQ(cdp::read_message("{\"id\":").kind, Kind::NotObject);
  EXPECT_EQ(cdp::read_message(R"({"id":-1,"method":7})").kind, Kind::Other);
}

}  // namespace

// The WebSocket client's write limit against the fake cloud's bridge endpoint when the
// peer stops reading: the write that cannot finish ends with the limit's text and the
// connection is torn down, whether the writer runs on the connection's strand or not.
#include "net/ws_client.hpp"
#include "support.hpp"

using namespace testsupport;

namespace {

fw::awaitable<korvane::Result<void>> write_until_failure(std::shared_ptr<fw::WsSink> w, int frames,
                                                        std::chrono::milliseconds* last_write) {
  const std::string frame(4u << 20, 'x');
  for (int i = 0; i < frames; ++i) {
    auto started = std::chrono::steady_clock::now();
    auto sent = co_await w->send_text(frame);
    *last_write = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (!sent) co_return sent;
  }
  co_return korvane::Result<void>{};
}

TEST(WsClientLimits, WriteToPeerThatStopsReadingEndsAtTheLimit) {
  FakeCloud cloud;
  cloud.post("/__test/bridge/config", R"({"stopReading":true})");
  for (bool shared_strand : {false, true}) {
    SCOPED_TRACE(shared_strand ? "writer on the connection's strand" : "writer on a strand of its own");
    net::WsConnectOptions options;
    options.write_timeout = std::chrono::milliseconds(500);
    options.write_buffer_bytes = 1 << 20;
    auto strand = fw::make_strand();
    if (shared_strand) options.strand = strand;
    auto c = run(net::ws_connect(cloud.ws_base() + "/bridge/S-write-limit/client/tok", options));
    ASSERT_TRUE(c) << c.error();
    std::chrono::milliseconds last{0};
    auto work = write_until_failure(c->writer, 64, &last);
    auto task = shared_strand ? fw::spawn_on(strand, std::move(work)) : fw::spawn(std::move(work));
    auto result = task.wait_blocking();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result) << "256 MB went into a socket nobody reads";
    EXPECT_EQ(result->error(), "Write timed out: the peer stopped reading");
    EXPECT_GE(last, std::chrono::milliseconds(450));
    EXPECT_LT(last, std::chrono::seconds(5));
    // The connection is gone: the next write fails at once.
    auto again = run(c->writer->send_text("after"));
    EXPECT_FALSE(again);
  }
  cloud.post("/__test/bridge/config", R"({"stopReading":false})");
}

}  // namespace

// The WebSocket client's write limit against the fake cloud's bridge endpoint when the
// peer stops reading: the write that cannot finish ends with the limit's text and the
// connection is torn down, whether the writer runs on the connection's strand or not; and
// a peer that keeps reading is never cut off, however long the frames keep coming.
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

// Writes frames back to back for `span`; gives the number written, or the first failure.
fw::awaitable<korvane::Result<int>> write_for(std::shared_ptr<fw::WsSink> w, std::chrono::milliseconds span) {
  const std::string frame(1u << 20, 'x');
  auto end = std::chrono::steady_clock::now() + span;
  int frames = 0;
  while (std::chrono::steady_clock::now() < end) {
    auto sent = co_await w->send_text(frame);
    if (!sent) co_return korvane::fail(sent.error());
    ++frames;
  }
  co_return frames;
}

fw::awaitable<void> read_until_end(std::shared_ptr<net::WsReader> reader) {
  for (;;) {
    auto m = co_await reader->read();
    if (!m || !*m) co_return;
  }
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

// The limit holds for each frame, not for the connection: frames that each go out well
// within it are written for five times the limit without a failure (the one timer that
// watches the writes finds a later write under way each time it fires).
TEST(WsClientLimits, FramesThatEachGoOutInTimeAreNeverCutOff) {
  FakeCloud cloud;
  for (bool shared_strand : {false, true}) {
    SCOPED_TRACE(shared_strand ? "writer on the connection's strand" : "writer on a strand of its own");
    const std::string session = shared_strand ? "S-steady-shared" : "S-steady-own";
    // The cloud relays the frames to a reader on its test side, which takes them all.
    auto far = run(net::ws_connect(cloud.ws_base() + "/__test/bridge/" + session + "/cdp"));
    ASSERT_TRUE(far) << far.error();
    auto drain = fw::spawn(read_until_end(far->reader));
    net::WsConnectOptions options;
    options.write_timeout = std::chrono::milliseconds(300);
    options.write_buffer_bytes = 1 << 20;
    auto strand = fw::make_strand();
    if (shared_strand) options.strand = strand;
    auto c = run(net::ws_connect(cloud.ws_base() + "/bridge/" + session + "/client/tok", options));
    ASSERT_TRUE(c) << c.error();
    auto work = write_for(c->writer, std::chrono::milliseconds(1500));
    auto task = shared_strand ? fw::spawn_on(strand, std::move(work)) : fw::spawn(std::move(work));
    auto result = task.wait_blocking();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(*result) << result->error();
    EXPECT_GT(**result, 0);
    (void)run(c->writer->close());
    drain.abort();
  }
}

}  // namespace

// The run time under real threads: lock fairness, cancellation while waiting, release
// when a holder is aborted, deadlines and task handles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/runtime.hpp"

using namespace std::chrono_literals;

namespace {

// Waits (on the test thread) until the predicate holds or two seconds pass.
template <class F>
bool eventually(F f) {
  // Polls every 5 ms for 400 rounds, about two seconds, then checks once more so that a predicate
  // that turns true during the last sleep still counts.
  for (int i = 0; i < 400; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

// Records values under a mutex because tasks push from pool threads while the test thread reads;
// get returns a copy taken under the same lock.
struct Order {
  std::mutex mu;
  std::vector<int> seen;
  void push(int v) {
    std::lock_guard lk(mu);
    seen.push_back(v);
  }
  std::vector<int> get() {
    std::lock_guard lk(mu);
    return seen;
  }
};

}  // namespace

TEST(Mutex, WaitersAreServedInArrivalOrder) {
  fw::Mutex<int> m(0);
  Order order;
  // The lock is held before any task starts, so each of the eight tasks has to queue in lock().
  auto holder = m.try_lock();
  ASSERT_TRUE(holder);
  std::vector<fw::TaskHandle<void>> tasks;
  for (int i = 0; i < 8; ++i) {
    tasks.push_back(fw::spawn([](fw::Mutex<int>& m, Order& o, int i) -> fw::awaitable<void> {
      auto g = co_await m.lock();
      o.push(i);
      *g += 1;
    }(m, order, i)));
    // Let each waiter queue up before the next one arrives.
    ASSERT_TRUE(eventually([&] { return m.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  // Releasing the only holder wakes waiter 0. Each task's guard is dropped when its coroutine
  // ends, which hands the lock to the next waiter in turn.
  holder->unlock();
  for (auto& t : tasks) t.wait_blocking();
  EXPECT_EQ(order.get(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  auto g = m.try_lock();
  ASSERT_TRUE(g);
  // Eight tasks each add one, so 8. try_lock succeeds here because every task has been joined and
  // its guard released.
  EXPECT_EQ(**g, 8);
}

TEST(Mutex, ExcludesUnderContention) {
  fw::Mutex<long> m(0);
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<fw::TaskHandle<void>> tasks;
  // 16 tasks each lock 200 times, so the final count must be 3200.
  for (int i = 0; i < 16; ++i)
    tasks.push_back(fw::spawn([](fw::Mutex<long>& m, std::atomic<int>& in, std::atomic<bool>& ov) -> fw::awaitable<void> {
      for (int k = 0; k < 200; ++k) {
        auto g = co_await m.lock();
        // fetch_add returns the earlier count, so a nonzero result means another task was inside
        // the lock at the same moment.
        if (in.fetch_add(1) != 0) ov = true;
        *g += 1;
        // At k = 0, 50, 100 and 150 the task sleeps while it holds the guard, so the lock is held
        // across a suspension while other threads try for it.
        if (k % 50 == 0) co_await fw::sleep(100us);
        in.fetch_sub(1);
      }
    }(m, inside, overlap)));
  for (auto& t : tasks) t.wait_blocking();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(**m.try_lock(), 16 * 200);
}

TEST(Mutex, AbortWhileWaitingLeavesTheQueue) {
  fw::Mutex<> m;
  auto holder = m.try_lock();
  std::atomic<bool> got{false};
  auto waiter = fw::spawn([](fw::Mutex<>& m, std::atomic<bool>& got) -> fw::awaitable<void> {
    auto g = co_await m.lock();
    got = true;
  }(m, got));
  ASSERT_TRUE(eventually([&] { return m.waiting() == 1; }));
  waiter.abort();
  // The test waits for the abort to finish before it checks the queue, so waiting() is read after
  // the waiter has been removed.
  EXPECT_TRUE(eventually([&] { return waiter.is_finished(); }));
  EXPECT_EQ(m.waiting(), 0u);
  holder->unlock();
  // The unlock finds no waiter, so the aborted task never gets the lock and the lock stays free.
  EXPECT_FALSE(got.load());
  // The lock is free again for the next comer.
  EXPECT_TRUE(m.try_lock());
}

TEST(Mutex, GuardIsReleasedWhenTheHolderIsAborted) {
  fw::Mutex<> m;
  auto holder = fw::spawn([](fw::Mutex<>& m) -> fw::awaitable<void> {
    auto g = co_await m.lock();
    // The hour never passes during the test; only the abort ends this task, and it still holds the
    // guard.
    co_await fw::sleep(1h);  // holds the lock across a suspension point
  }(m));
  ASSERT_TRUE(eventually([&] { return !m.try_lock().has_value(); }));
  std::atomic<bool> got{false};
  auto next = fw::spawn([](fw::Mutex<>& m, std::atomic<bool>& got) -> fw::awaitable<void> {
    auto g = co_await m.lock();
    got = true;
  }(m, got));
  // Aborting the holder destroys its guard, and that release must hand the lock to the queued
  // task.
  holder.abort();
  EXPECT_TRUE(eventually([&] { return got.load(); }));
  // A task ended by abort gives no value when it is joined.
  EXPECT_FALSE(holder.wait_blocking().has_value());
}

TEST(RwLock, ReadersShareAndAWaitingWriterHoldsBackNewReaders) {
  fw::RwLock<int> lock(0);
  auto r1 = lock.try_read();
  auto r2 = lock.try_read();
  ASSERT_TRUE(r1 && r2);
  Order order;
  auto writer = fw::spawn([](fw::RwLock<int>& l, Order& o) -> fw::awaitable<void> {
    auto g = co_await l.write();
    o.push(1);
    *g = 1;
  }(lock, order));
  // The writer queues because two readers hold the lock.
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  // A reader arriving now queues behind the writer.
  EXPECT_FALSE(lock.try_read());
  auto reader = fw::spawn([](fw::RwLock<int>& l, Order& o) -> fw::awaitable<int> {
    auto g = co_await l.read();
    o.push(2);
    co_return *g;
  }(lock, order));
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 2; }));
  r1->unlock();
  // The 20 ms pause gives a wrong wake-up time to show up; the remaining reader must still keep
  // both queued tasks out.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(order.get().empty());  // one reader still holds it
  r2->unlock();
  auto seen = reader.wait_blocking();
  ASSERT_TRUE(seen);
  // The reader is served after the writer, so it sees the 1 the writer stored and not the 0 it
  // started with.
  EXPECT_EQ(*seen, 1);  // the reader saw the writer's value
  EXPECT_EQ(order.get(), (std::vector<int>{1, 2}));
}

TEST(RwLock, CancelledWriterAtTheHeadLetsReadersThrough) {
  fw::RwLock<int> lock(0);
  auto r = lock.try_read();
  auto writer = fw::spawn([](fw::RwLock<int>& l) -> fw::awaitable<void> { auto g = co_await l.write(); }(lock));
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  std::atomic<bool> read{false};
  auto reader = fw::spawn([](fw::RwLock<int>& l, std::atomic<bool>& read) -> fw::awaitable<void> {
    auto g = co_await l.read();
    read = true;
  }(lock, read));
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 2; }));
  // Once the writer at the head of the queue is removed, the queued reader can share the lock with
  // the reader that still holds r.
  writer.abort();
  EXPECT_TRUE(eventually([&] { return read.load(); }));
}

TEST(Task, JoinGivesTheValueAndNoneAfterAbort) {
  auto t = fw::spawn([]() -> fw::awaitable<int> { co_return 42; }());
  EXPECT_EQ(t.wait_blocking(), 42);
  EXPECT_TRUE(t.is_finished());
  auto slow = fw::spawn([]() -> fw::awaitable<int> {
    // The sleep keeps the task unfinished, so only the abort can end it, and its join gives no
    // value.
    co_await fw::sleep(1h);
    co_return 1;
  }());
  EXPECT_FALSE(slow.is_finished());
  slow.abort();
  EXPECT_FALSE(slow.wait_blocking().has_value());
}

TEST(Task, AnEscapingExceptionIsReportedAndEndsOnlyThatTask) {
  // These are static so that the hook, a lambda with no captures, can write to them.
  static std::atomic<int> reports{0};
  static std::string last;
  fw::set_panic_hook([](const std::string* message, const std::string&) {
    last = message ? *message : "<none>";
    ++reports;
  });
  auto bad = fw::spawn([]() -> fw::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  }());
  EXPECT_FALSE(bad.wait_blocking().has_value());
  EXPECT_EQ(reports.load(), 1);
  EXPECT_EQ(last, "boom");
  auto good = fw::spawn([]() -> fw::awaitable<int> { co_return 7; }());
  EXPECT_EQ(good.wait_blocking(), 7);
  // The hook is cleared so that later tests do not report into these statics.
  fw::set_panic_hook(nullptr);
}

TEST(Task, AnAgentErrorIsReportedAtItsThrowSite) {
  static std::string where;
  fw::set_panic_hook([](const std::string*, const std::string& location) { where = location; });
  // The throw is two lines below this call, which is why 2 is added.
  const auto line = static_cast<int>(std::source_location::current().line()) + 2;
  auto bad = fw::spawn([]() -> fw::awaitable<void> {
    throw fw::Panic("broken");
    co_return;
  }());
  EXPECT_FALSE(bad.wait_blocking().has_value());
  // Everything after the last colon of the location is cut off, so only the file and line are
  // compared with the throw site.
  EXPECT_EQ(where.substr(0, where.rfind(':')), std::string(__FILE__) + ":" + std::to_string(line));
  fw::set_panic_hook(nullptr);
}

TEST(Deadline, FirstToFinishWinsAndTheLoserIsCancelled) {
  auto fast = fw::block_on([]() -> fw::awaitable<std::optional<int>> {
    auto five = []() -> fw::awaitable<int> { co_return 5; };
    co_return co_await fw::with_timeout(1s, five());
  }());
  EXPECT_EQ(fast, 5);
  std::atomic<bool> finished{false};
  auto start = std::chrono::steady_clock::now();
  auto slow = fw::block_on([](std::atomic<bool>& f) -> fw::awaitable<std::optional<int>> {
    auto sleeper = [](std::atomic<bool>& f) -> fw::awaitable<int> {
      co_await fw::sleep(10s);
      f = true;
      co_return 1;
    };
    // The 50 ms deadline comes long before the 10 s sleep, so with_timeout gives an empty
    // optional.
    co_return co_await fw::with_timeout(50ms, sleeper(f));
  }(finished));
  EXPECT_FALSE(slow.has_value());
  // Returning well under 10 s shows the timeout did not wait for the sleeper to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The flag stays false because the sleeper was cancelled before it could resume.
  EXPECT_FALSE(finished.load());
}

TEST(Deadline, ALockWaitUnderADeadlineGivesUpAndLeavesTheQueue) {
  fw::Mutex<> m;
  auto holder = m.try_lock();
  auto got = fw::block_on([](fw::Mutex<>& m) -> fw::awaitable<bool> {
    auto locker = [](fw::Mutex<>& m) -> fw::awaitable<void> { auto g = co_await m.lock(); };
    co_return co_await fw::with_timeout(30ms, locker(m));
  }(m));
  EXPECT_FALSE(got);
  // The lock wait that timed out has also been taken off the queue, so none is left waiting.
  EXPECT_EQ(m.waiting(), 0u);
}

TEST(Interval, TicksAtAFixedPeriodStartingAtOnce) {
  auto elapsed = fw::block_on([]() -> fw::awaitable<std::chrono::steady_clock::duration> {
    fw::Interval iv(20ms);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) co_await iv.tick();
    co_return std::chrono::steady_clock::now() - start;
  }());
  // Four ticks are one immediate tick plus three periods of 20 ms, which is at least 60 ms.
  EXPECT_GE(elapsed, 60ms);  // first tick at once, then three periods
  EXPECT_LT(elapsed, 2s);
}

// A caller that was busy for three and a half periods gets the three ticks it missed at
// once, then the next one at its place in the schedule (four periods after the first).
TEST(Interval, TicksMissedWhileBusyAreMadeUpAtOnceUntilCaughtUp) {
  using Clock = std::chrono::steady_clock;
  auto at = fw::block_on([]() -> fw::awaitable<std::vector<Clock::duration>> {
    const auto period = 100ms;
    fw::Interval iv(period);
    auto start = Clock::now();
    // This first tick returns at once, at about time 0.
    co_await iv.tick();
    // The sleep lasts 350 ms, so the ticks due at 100, 200 and 300 ms are missed, and the next one
    // in the schedule is due at 400 ms.
    co_await fw::sleep(period * 7 / 2);
    std::vector<Clock::duration> at;
    for (int i = 0; i < 4; ++i) {
      co_await iv.tick();
      at.push_back(Clock::now() - start);
    }
    co_return at;
  }());
  ASSERT_EQ(at.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_LT(at[i], 400ms) << "missed tick " << i + 1 << " was dropped";
  // The limit is 395 ms rather than 400 ms to allow a few milliseconds of timer slack.
  EXPECT_GE(at[3], 395ms);
  EXPECT_LT(at[3], 2s);
}

TEST(Blocking, RunsOffThePoolAndResumesWithTheValue) {
  auto v = fw::block_on([]() -> fw::awaitable<bool> {
    // This runs on the thread that spawn_blocking uses, and it is true only when that thread is
    // not a pool thread.
    auto off_pool = [] { return !fw::on_pool_thread(); };
    co_return co_await fw::spawn_blocking(std::move(off_pool));
  }());
  EXPECT_TRUE(v);
}

// A task on either kind of strand knows its own strand and no other (the WebSocket client
// reads and writes in place only when it does).
TEST(Strand, BothKindsAreRecognised) {
  for (bool chained : {false, true}) {
    SCOPED_TRACE(chained);
    // The same check is made with a chained strand and with a plain strand; other is always a
    // separate plain strand.
    auto own = chained ? fw::make_chained_strand() : fw::make_strand();
    auto other = fw::make_strand();
    auto seen = fw::spawn_on(own, [](fw::Executor own, fw::Executor other) -> fw::awaitable<std::pair<bool, bool>> {
      co_return std::pair{fw::running_in(own), fw::running_in(other)};
    }(own, other)).wait_blocking();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->first);
    EXPECT_FALSE(seen->second);
    // The test thread itself runs on neither strand.
    EXPECT_FALSE(fw::running_in(own)) << "not on the test thread";
  }
}

#include "framework/runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/multiple_exceptions.hpp>

#include <boost/system/system_error.hpp>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <latch>
#include <memory>
#include <thread>

#include "framework/signal_stack.hpp"

namespace fw {
namespace {

thread_local std::optional<std::string> t_thread_name;
thread_local bool t_on_pool = false;

std::mutex g_hook_mu;
PanicHook& hook_slot() {
  static PanicHook* h = new PanicHook();
  return *h;
}

unsigned pool_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return std::max(2u, n);
}

// Runs `start` on each of the pool's `threads` threads before any other work there: each
// call holds its thread until all of them have begun, so that no thread takes two.
void start_each_thread(asio::thread_pool& pool, unsigned threads, void (*start)()) {
  auto all_begun = std::make_shared<std::latch>(threads);
  for (unsigned i = 0; i < threads; ++i)
    asio::post(pool, [all_begun, start] {
      start();
      all_begun->arrive_and_wait();
    });
}

struct Pools {
  // Each size is read once, for its pool and for that pool's start latch alike: a latch
  // that waits for more threads than its pool has never opens.
  const unsigned worker_threads = pool_threads();
  const unsigned blocking_threads = std::max(4u, worker_threads);
  asio::thread_pool workers{worker_threads};
  asio::thread_pool blocking{blocking_threads};
  // One thread: a completion handed to it stays on it (no other thread is woken).
  asio::thread_pool relay{1};
  Pools() {
    // Every thread gets the crash handler's stack; the workers are named so that panic
    // reports can say where they happened.
    start_each_thread(workers, worker_threads, [] {
      use_signal_stack();
      t_on_pool = true;
      set_thread_name("async-worker");
    });
    start_each_thread(blocking, blocking_threads, [] { use_signal_stack(); });
    start_each_thread(relay, 1, [] {
      use_signal_stack();
      t_on_pool = true;
      set_thread_name("relay-worker");
    });
  }
};

Pools& pools() {
  static Pools* p = new Pools();  // lives until stop_runtime; never destroyed at exit
  return *p;
}

}  // namespace

asio::thread_pool& pool() { return pools().workers; }
asio::thread_pool& blocking_pool() { return pools().blocking; }
Executor make_strand() { return asio::make_strand(pool().get_executor()); }
Executor make_relay_strand() { return asio::make_strand(pools().relay.get_executor()); }

namespace {
using ChainedPoolExecutor =
    std::decay_t<decltype(asio::prefer(std::declval<asio::thread_pool::executor_type>(),
                                       asio::execution::relationship.continuation))>;
}  // namespace

Executor make_chained_strand() {
  return asio::make_strand(asio::prefer(pool().get_executor(), asio::execution::relationship.continuation));
}

bool running_in(const Executor& strand) {
  if (const auto* s = strand.target<asio::strand<asio::thread_pool::executor_type>>())
    return s->running_in_this_thread();
  if (const auto* s = strand.target<asio::strand<ChainedPoolExecutor>>()) return s->running_in_this_thread();
  return false;
}

void stop_runtime() {
  pools().workers.stop();
  pools().blocking.stop();
  pools().relay.stop();
  pools().workers.join();
  pools().blocking.join();
  pools().relay.join();
}

bool on_pool_thread() { return t_on_pool; }

void set_thread_name(const std::string& name) {
  t_thread_name = name;
  // Renaming the main thread would rename the process in ps and /proc/<pid>/comm.
  if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return;
  std::string shortname = name.substr(0, 15);
  prctl(PR_SET_NAME, shortname.c_str(), 0, 0, 0);
}

std::optional<std::string> thread_name() { return t_thread_name; }

void set_panic_hook(PanicHook hook) {
  std::lock_guard lk(g_hook_mu);
  hook_slot() = std::move(hook);
}

void report_panic_message(const std::string& message, const std::string& location) {
  PanicHook hook;
  {
    std::lock_guard lk(g_hook_mu);
    hook = hook_slot();
  }
  if (hook) hook(&message, location);
}

std::string location_text(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
}

void report_panic(std::exception_ptr error, const std::source_location& where) {
  // The throw site when the agent raised it, else where the task was spawned.
  std::string location = location_text(where);
  std::optional<std::string> message;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const Panic& e) {
    message = e.what();
    location = location_text(e.where());
  } catch (const std::exception& e) {
    message = e.what();
  } catch (const std::string& s) {
    message = s;
  } catch (const char* s) {
    message = std::string(s);
  } catch (...) {
  }
  PanicHook hook;
  {
    std::lock_guard lk(g_hook_mu);
    hook = hook_slot();
  }
  if (hook) hook(message ? &*message : nullptr, location);
}

namespace detail {
bool is_abort(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& se) {
    return se.code() == asio::error::operation_aborted;
  } catch (const asio::multiple_exceptions& me) {
    // Both halves of an awaited "a && b" / "a || b" aborted at once.
    return is_abort(me.first_exception());
  } catch (...) {
    return false;
  }
}
}  // namespace detail

awaitable<void> sleep(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

awaitable<bool> with_timeout(Duration d, awaitable<void> op) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  auto timer_wait = timer.async_wait(asio::use_awaitable);
  auto race = std::move(op) || std::move(timer_wait);
  auto result = co_await std::move(race);
  co_return result.index() == 0;
}

awaitable<void> Interval::tick() {
  auto now = Clock::now();
  if (!next_) {
    next_ = now + period_;
    co_return;
  }
  // The schedule stays fixed: a tick that fell due while its caller was busy completes at
  // once, and so does every later one that is also past, until the schedule has caught up.
  auto due = *next_;
  next_ = due + period_;
  asio::steady_timer timer(co_await asio::this_coro::executor, due);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {

void LockCore::grant_locked(std::vector<std::shared_ptr<Waiter>>& ready) {
  while (!queue_.empty()) {
    auto& w = queue_.front();
    if (w->exclusive) {
      if (readers_ == 0 && !writer_) {
        writer_ = true;
        w->granted = true;
        ready.push_back(w);
        queue_.pop_front();
      }
      break;
    }
    if (writer_) break;
    ++readers_;
    w->granted = true;
    ready.push_back(w);
    queue_.pop_front();
  }
}

void LockCore::complete(std::vector<std::shared_ptr<Waiter>>& ready) {
  for (auto& w : ready)
    asio::post(w->ex, [w] { w->timer.expires_at(Clock::time_point::min()); });
}

bool LockCore::try_acquire(bool exclusive) {
  std::lock_guard lk(mu_);
  if (!queue_.empty() || writer_ || (exclusive && readers_ > 0)) return false;
  if (exclusive)
    writer_ = true;
  else
    ++readers_;
  return true;
}

void LockCore::release(bool exclusive) {
  std::vector<std::shared_ptr<Waiter>> ready;
  {
    std::lock_guard lk(mu_);
    if (exclusive)
      writer_ = false;
    else
      --readers_;
    grant_locked(ready);
  }
  complete(ready);
}

std::size_t LockCore::waiting() const {
  std::lock_guard lk(mu_);
  return queue_.size();
}

awaitable<void> LockCore::acquire(bool exclusive) {
  if (try_acquire(exclusive)) co_return;
  auto w = std::make_shared<Waiter>(exclusive, co_await asio::this_coro::executor);
  {
    std::lock_guard lk(mu_);
    if (queue_.empty() && !writer_ && (!exclusive || readers_ == 0)) {
      if (exclusive)
        writer_ = true;
      else
        ++readers_;
      co_return;
    }
    queue_.push_back(w);
  }
  bool interrupted = false;
  try {
    for (;;) {
      auto [ec] = co_await w->timer.async_wait(asio::as_tuple(asio::use_awaitable));
      std::lock_guard lk(mu_);
      if (w->granted) break;
      if (ec == asio::error::operation_aborted) {
        interrupted = true;  // the waiting task was cancelled
        break;
      }
    }
  } catch (...) {
    interrupted = true;  // cancelled before the wait began
  }
  if (!interrupted) co_return;
  std::vector<std::shared_ptr<Waiter>> ready;
  bool granted = false;
  {
    std::lock_guard lk(mu_);
    granted = w->granted;
    if (!granted) {
      auto it = std::find(queue_.begin(), queue_.end(), w);
      if (it != queue_.end()) queue_.erase(it);
      // A cancelled writer at the head may have held back readers behind it.
      grant_locked(ready);
    }
  }
  complete(ready);
  if (granted) release(exclusive);  // granted as the cancellation came: hand it on
  throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace detail
}  // namespace fw

#pragma once
// The shared asynchronous run time: one multi-threaded pool that every task runs on,
// task handles that can be aborted and awaited, fair asynchronous locks whose guards
// are released when their holder is cancelled, deadlines and fixed-period ticks.
//
// Every spawned task runs on a strand of its own. Create the I/O objects a task uses on
// `co_await boost::asio::this_coro::executor`, so that an abort (which is delivered on
// that strand) never races the task's own operations.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace fw {

namespace asio = boost::asio;
template <class T = void>
using awaitable = asio::awaitable<T>;
using Executor = asio::any_io_executor;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// ---------------------------------------------------------------------------------------
// The pool

// The shared pool (created on first use with one thread per core, at least two).
asio::thread_pool& pool();
// A new strand on the shared pool.
Executor make_strand();
// A new strand on the shared pool whose follow-up work stays with the thread that queued
// it: what the strand's own steps queue for it (a completion posted by a stream, the next
// batch of its handlers) runs on the same thread once the current step is done, instead of
// waking a second pool thread for it. For a task that works through a stream of short
// steps one after the other, where waking a thread costs more than a step.
Executor make_chained_strand();
// A new strand on the relay thread: a single thread of its own, on which a completion and
// the work it starts run one after the other without waking another thread. For traffic
// whose cost is the hand-overs between threads (a frame read on one socket and written on
// another); work there must be short and never block. Stopped with the pool.
Executor make_relay_strand();
// Whether the calling thread is running inside the given strand (one from any maker).
bool running_in(const Executor& strand);
// Joins the pool's threads (end of process).
void stop_runtime();
// True on one of the pool's threads (blocking there would stall the run time).
bool on_pool_thread();

// Names the calling thread (visible in panic reports and, except for the process's main
// thread, whose kernel name is the program's own, in /proc).
void set_thread_name(const std::string& name);
// The calling thread's name, or none.
std::optional<std::string> thread_name();

// An error the agent raises on purpose when it cannot go on: it carries the place it
// was thrown from, which the panic report names as its location.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message, std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

// "file:line:column", as a panic report writes a location.
std::string location_text(const std::source_location& where);

// Reports an exception that escaped a task or a thread as this system's panic
// (the installed panic hook writes the banner); never stops the process.
void report_panic(std::exception_ptr error, const std::source_location& where);
void report_panic_message(const std::string& message, const std::string& location);
using PanicHook = std::function<void(const std::string* message, const std::string& location)>;
// Installs the process-wide panic hook (a null message means a non-text payload).
void set_panic_hook(PanicHook hook);

// ---------------------------------------------------------------------------------------
// Tasks

namespace detail {
// Someone waiting for a task to end: a timer on the waiter's own executor whose expiry
// is moved to the past when the task ends.
struct Joiner {
  explicit Joiner(const Executor& e) : ex(e), timer(e, Clock::time_point::max()) {}
  Executor ex;
  asio::steady_timer timer;
};

template <class T>
struct TaskState {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  bool aborted = false;
  std::optional<Value> value;  // set when the task returned normally
  std::vector<std::shared_ptr<Joiner>> joiners;
  asio::cancellation_signal signal;
  Executor strand;

  void complete(std::optional<Value> v, bool was_aborted) {
    std::vector<std::shared_ptr<Joiner>> js;
    {
      std::lock_guard lk(mu);
      finished = true;
      aborted = was_aborted;
      value = std::move(v);
      js.swap(joiners);
    }
    cv.notify_all();
    for (auto& j : js) asio::post(j->ex, [j] { j->timer.expires_at(Clock::time_point::min()); });
  }
};

bool is_abort(std::exception_ptr e);
}  // namespace detail

// A handle to a spawned task. Dropping it leaves the task running.
template <class T = void>
class TaskHandle {
 public:
  using Value = typename detail::TaskState<T>::Value;
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> s) : s_(std::move(s)) {}

  bool valid() const { return s_ != nullptr; }
  // Whether the task has ended: returned, failed or was aborted.
  bool is_finished() const {
    if (!s_) return true;
    std::lock_guard lk(s_->mu);
    return s_->finished;
  }
  // Asks the task to stop at its next suspension point.
  void abort() const {
    if (!s_) return;
    auto s = s_;
    asio::post(s->strand, [s] { s->signal.emit(asio::cancellation_type::all); });
  }
  // Waits for the task to end; gives its value, or none when it was aborted or failed.
  // Cancelling the waiter does not cancel the task.
  awaitable<std::optional<Value>> join() const {
    if (!s_) co_return std::nullopt;
    auto s = s_;
    auto j = std::make_shared<detail::Joiner>(co_await asio::this_coro::executor);
    {
      std::lock_guard lk(s->mu);
      if (s->finished) co_return s->value;
      s->joiners.push_back(j);
    }
    for (;;) {
      boost::system::error_code ec;
      try {
        co_await j->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      } catch (...) {
        std::lock_guard lk(s->mu);
        std::erase(s->joiners, j);
        throw;
      }
      std::lock_guard lk(s->mu);
      if (s->finished) co_return s->value;
      if (ec == asio::error::operation_aborted) {
        // The waiter itself was cancelled; the task runs on.
        std::erase(s->joiners, j);
        throw boost::system::system_error(asio::error::operation_aborted);
      }
    }
  }
  // Blocks the calling (non-pool) thread until the task ends.
  std::optional<Value> wait_blocking() const;

 private:
  std::shared_ptr<detail::TaskState<T>> s_;
};

// Starts a task on a strand of the shared pool. An exception that escapes it is reported
// as a panic and ends only this task.
template <class T>
TaskHandle<T> spawn_on(Executor strand, awaitable<T> work,
                       std::source_location where = std::source_location::current());
template <class T>
TaskHandle<T> spawn(awaitable<T> work, std::source_location where = std::source_location::current()) {
  return spawn_on(make_strand(), std::move(work), where);
}
// The same on a given strand (from `make_strand`), shared with the I/O objects the task
// uses, so that their operations complete without a hop to another strand.
template <class T>
TaskHandle<T> spawn_on(Executor strand, awaitable<T> work, std::source_location where) {
  auto s = std::make_shared<detail::TaskState<T>>();
  s->strand = std::move(strand);
  auto wrapper = [](awaitable<T> w) -> awaitable<typename detail::TaskState<T>::Value> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(w);
      co_return std::monostate{};
    } else {
      co_return co_await std::move(w);
    }
  };
  asio::co_spawn(s->strand, wrapper(std::move(work)),
                 asio::bind_cancellation_slot(
                     s->signal.slot(), [s, where](std::exception_ptr e, typename detail::TaskState<T>::Value v) {
                       if (e) {
                         bool aborted = detail::is_abort(e);
                         if (!aborted) report_panic(e, where);
                         s->complete(std::nullopt, aborted);
                       } else {
                         s->complete(std::move(v), false);
                       }
                       // The spawn machinery still touches the cancellation slot (which
                       // lives in the state) after this handler returns: release the
                       // state only after that, from the strand.
                       asio::post(s->strand, [keep = s] {});
                     }));
  return TaskHandle<T>(std::move(s));
}

// Spawns a callable that returns an awaitable (keeps captured state alive in the frame).
template <class F>
auto spawn_fn(F f, std::source_location where = std::source_location::current()) {
  return spawn([](F fn) -> decltype(fn()) { co_return co_await fn(); }(std::move(f)), where);
}

template <class T>
std::optional<typename TaskHandle<T>::Value> TaskHandle<T>::wait_blocking() const {
  if (!s_) return std::nullopt;
  std::unique_lock lk(s_->mu);
  s_->cv.wait(lk, [&] { return s_->finished; });
  return s_->value;
}

// Runs an awaitable to its end from a thread that is not a pool thread, and gives its
// value (or rethrows its exception).
template <class T>
T block_on(awaitable<T> work) {
  auto fut = asio::co_spawn(make_strand(), std::move(work), asio::use_future);
  return fut.get();
}

// Runs a blocking function on the blocking worker pool and resumes the caller with its result.
asio::thread_pool& blocking_pool();
template <class F>
auto spawn_blocking(F f) -> awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto ex = co_await asio::this_coro::executor;
  auto fut_holder = std::make_shared<std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>>>();
  auto err = std::make_shared<std::exception_ptr>();
  // (g++ 12 destroys temporaries of a co_await expression twice: keep the initiation
  // in a named local.)
  auto initiation = [f = std::move(f), fut_holder, err, ex](auto handler) mutable {
    asio::post(blocking_pool(), [f = std::move(f), fut_holder, err, ex, h = std::move(handler)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          fut_holder->emplace();
        } else {
          fut_holder->emplace(f());
        }
      } catch (...) {
        *err = std::current_exception();
      }
      auto hex = asio::get_associated_executor(h, ex);
      asio::post(hex, [h = std::move(h)]() mutable { std::move(h)(); });
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
  if (*err) std::rethrow_exception(*err);
  if constexpr (!std::is_void_v<R>) co_return std::move(**fut_holder);
}

// ---------------------------------------------------------------------------------------
// Time

awaitable<void> sleep(Duration d);

// Runs `op` against a deadline: the first to finish wins and the other is cancelled.
// Gives the value, or none when the deadline came first.
template <class T>
awaitable<std::optional<T>> with_timeout(Duration d, awaitable<T> op) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  auto timer_wait = timer.async_wait(asio::use_awaitable);
  auto race = std::move(op) || std::move(timer_wait);
  auto result = co_await std::move(race);
  if (result.index() == 0) co_return std::move(std::get<0>(result));
  co_return std::nullopt;
}
// For operations without a value: true when the operation finished first.
awaitable<bool> with_timeout(Duration d, awaitable<void> op);

// Fixed-period ticks; the first tick completes at once.
class Interval {
 public:
  explicit Interval(Duration period) : period_(period) {}
  awaitable<void> tick();

 private:
  Duration period_;
  std::optional<Clock::time_point> next_;
};

// ---------------------------------------------------------------------------------------
// Locks: FIFO, cancellable while waiting, guards released on destruction (also when the
// holder's task is aborted and unwinds).

namespace detail {
class LockCore : public std::enable_shared_from_this<LockCore> {
 public:
  // Readers share; a writer is exclusive. A waiting writer holds back new readers.
  awaitable<void> acquire(bool exclusive);
  bool try_acquire(bool exclusive);
  void release(bool exclusive);
  // Diagnostics for tests.
  std::size_t waiting() const;

 private:
  // A queued waiter sleeps on a timer of its own strand; granting the lock moves the
  // timer's expiry to the past, which wakes the waiter whether or not it already waits.
  struct Waiter {
    Waiter(bool ex_, const Executor& e) : exclusive(ex_), ex(e), timer(e, Clock::time_point::max()) {}
    bool exclusive;
    bool granted = false;
    Executor ex;
    asio::steady_timer timer;
  };
  void grant_locked(std::vector<std::shared_ptr<Waiter>>& ready);
  static void complete(std::vector<std::shared_ptr<Waiter>>& ready);

  mutable std::mutex mu_;
  int readers_ = 0;
  bool writer_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
};
}  // namespace detail

template <class T, bool Exclusive, bool Const>
class LockGuard {
 public:
  LockGuard() = default;
  LockGuard(std::shared_ptr<detail::LockCore> core, T* value) : core_(std::move(core)), value_(value) {}
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  LockGuard(LockGuard&& o) noexcept : core_(std::move(o.core_)), value_(o.value_) { o.value_ = nullptr; }
  LockGuard& operator=(LockGuard&& o) noexcept {
    if (this != &o) {
      unlock();
      core_ = std::move(o.core_);
      value_ = o.value_;
      o.value_ = nullptr;
    }
    return *this;
  }
  ~LockGuard() { unlock(); }
  void unlock() {
    if (core_) {
      core_->release(Exclusive);
      core_.reset();
      value_ = nullptr;
    }
  }
  bool owns_lock() const { return core_ != nullptr; }
  using Ref = std::conditional_t<Const, const T&, T&>;
  using Ptr = std::conditional_t<Const, const T*, T*>;
  Ref operator*() const { return *value_; }
  Ptr operator->() const { return value_; }

 private:
  std::shared_ptr<detail::LockCore> core_;
  T* value_ = nullptr;
};

// An asynchronous mutex over a value.
template <class T = std::monostate>
class Mutex {
 public:
  using Guard = LockGuard<T, true, false>;
  Mutex() : core_(std::make_shared<detail::LockCore>()) {}
  explicit Mutex(T value) : core_(std::make_shared<detail::LockCore>()), value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  awaitable<Guard> lock() {
    co_await core_->acquire(true);
    co_return Guard(core_, &value_);
  }
  std::optional<Guard> try_lock() {
    if (!core_->try_acquire(true)) return std::nullopt;
    return Guard(core_, &value_);
  }
  std::size_t waiting() const { return core_->waiting(); }

 private:
  std::shared_ptr<detail::LockCore> core_;
  T value_{};
};

// An asynchronous reader-writer lock over a value.
template <class T>
class RwLock {
 public:
  using ReadGuard = LockGuard<T, false, true>;
  using WriteGuard = LockGuard<T, true, false>;
  RwLock() : core_(std::make_shared<detail::LockCore>()) {}
  explicit RwLock(T value) : core_(std::make_shared<detail::LockCore>()), value_(std::move(value)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  awaitable<ReadGuard> read() {
    co_await core_->acquire(false);
    co_return ReadGuard(core_, &value_);
  }
  awaitable<WriteGuard> write() {
    co_await core_->acquire(true);
    co_return WriteGuard(core_, &value_);
  }
  std::optional<ReadGuard> try_read() {
    if (!core_->try_acquire(false)) return std::nullopt;
    return ReadGuard(core_, &value_);
  }
  std::optional<WriteGuard> try_write() {
    if (!core_->try_acquire(true)) return std::nullopt;
    return WriteGuard(core_, &value_);
  }
  std::size_t waiting() const { return core_->waiting(); }

 private:
  std::shared_ptr<detail::LockCore> core_;
  T value_{};
};

}  // namespace fw

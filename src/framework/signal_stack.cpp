#include "framework/signal_stack.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace fw {
namespace {

// One thread's stack for signal handlers, with a page below it that faults, so that a
// handler that ran out of it stops there rather than write over other memory.
class SignalStack {
 public:
  SignalStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    long least = ::sysconf(_SC_SIGSTKSZ);
    size_ = std::max<std::size_t>(kBytes, least > 0 ? static_cast<std::size_t>(least) : 0);
    size_ = (size_ + page_ - 1) / page_ * page_;
    void* p = ::mmap(nullptr, page_ + size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return;
    ::mprotect(p, page_, PROT_NONE);
    stack_t ss{};
    ss.ss_sp = static_cast<char*>(p) + page_;
    ss.ss_size = size_;
    if (::sigaltstack(&ss, nullptr) != 0) {
      ::munmap(p, page_ + size_);
      return;
    }
    base_ = p;
  }
  ~SignalStack() {
    if (!base_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(base_, page_ + size_);
  }
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

 private:
  // The crash handler writes held records with write(2): a little stack is plenty.
  static constexpr std::size_t kBytes = 64 * 1024;
  void* base_ = nullptr;
  std::size_t page_ = 0;
  std::size_t size_ = 0;
};

}  // namespace

void use_signal_stack() { thread_local SignalStack stack; }

}  // namespace fw

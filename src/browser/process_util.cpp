/*
 * Starts child processes with posix_spawn, optionally joining pipes to their standard streams, and
 * waits for, reads or drains them on the Asio executor. It also checks, repairs and lowercases
 * UTF-8 text. spawn hands back a Child: the caller owns the parent ends of the pipes, which are
 * the stdout and stderr read ends and the stdin write end. wait_child reaps that pid, while
 * read_to_end and drain consume a pipe until end or error. The UTF-8 helpers share one decoder
 * that rejects overlong forms, surrogates and values above U+10FFFF.
 */
#include "browser/process_util.hpp"

#include "common/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <cwctype>
#include <locale>

#include "framework/log.hpp"

extern char** environ;

namespace browser::process {

namespace asio = boost::asio;

// Gives the strerror message followed by the number, so both the text and the raw errno appear in
// failures.
std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// The pid is later cast to a signed pid_t, so 0 and values above INT_MAX are refused; as 0 or a
// negative number they would signal a process group instead of one process.
bool is_signallable_pid(std::uint32_t pid) { return pid > 0 && pid <= static_cast<std::uint32_t>(INT_MAX); }

korvane::Result<Child> spawn(const std::string& program, const std::vector<std::string>& args, SpawnOptions options) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int in[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]})
      if (fd >= 0) ::close(fd);
  };
  // Pipes are opened close-on-exec so they do not leak into other children; dup2 in the child
  // clears the flag on fds 0 to 2. When a later pipe fails, close_all also closes the earlier
  // ones.
  if (options.pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return korvane::fail(os_error_text(e));
  }
  if (options.pipe_stderr && ::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return korvane::fail(os_error_text(e));
  }
  if (options.pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return korvane::fail(os_error_text(e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (options.pipe_stdin) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (options.pipe_stdout) posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (options.pipe_stderr) posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // Nothing but the three standard streams reaches the child (no sockets of the agent).
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal dispositions and an empty mask.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // posix_spawn returns its error number rather than setting errno, so rc is what gets reported.
  pid_t pid = -1;
  int rc = options.search_path ? ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), environ)
                               : ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent drops the child's ends; otherwise a read would never see end of file after the
  // child exits.
  if (out[1] >= 0) ::close(out[1]);
  if (err[1] >= 0) ::close(err[1]);
  if (in[0] >= 0) ::close(in[0]);
  // Reset to -1 so that close_all on the failure path does not close them a second time.
  out[1] = err[1] = in[0] = -1;
  if (rc != 0) {
    close_all();
    return korvane::fail(os_error_text(rc));
  }
  Child c;
  c.pid = pid;
  c.stdout_fd = out[0];
  c.stderr_fd = err[0];
  c.stdin_fd = in[1];
  return c;
}

// Yields the raw wait status, or none when pid is not positive, waitpid fails or the wait is
// cancelled.
fw::awaitable<std::optional<int>> wait_child(int pid) {
  if (pid <= 0) co_return std::nullopt;
  // A pidfd becomes readable when the process exits, so the wait holds no thread.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // No pidfd (old kernel): wait on the blocking pool, still for this pid only.
    auto wait_for_pid = [pid]() -> std::optional<int> {
      int status = 0;
      for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) return status;
        if (r < 0 && errno == EINTR) continue;
        return std::nullopt;
      }
    };
    co_return co_await fw::spawn_blocking(std::move(wait_for_pid));
  }
  asio::posix::stream_descriptor d(co_await asio::this_coro::executor, pidfd);
  for (;;) {
    int status = 0;
    // The check comes before every wait because the child may already have exited; r == 0 means it
    // is still running.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) co_return status;
    if (r < 0 && errno != EINTR) co_return std::nullopt;
    if (r == 0) {
      auto [ec] = co_await d.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
      // An abort that comes with no cancellation request just loops and polls again.
      if (ec == asio::error::operation_aborted) {
        // Cancelled: give up waiting (the child stays to be reaped by another waiter).
        auto cs = co_await asio::this_coro::cancellation_state;
        if (cs.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
      }
    }
  }
}

// The stream_descriptor owns fd and closes it when the coroutine ends. Bytes from the last read
// are kept even when that read also reports an error such as end of file.
fw::awaitable<std::string> read_to_end(int fd) {
  std::string out;
  if (fd < 0) co_return out;
  asio::posix::stream_descriptor d(co_await asio::this_coro::executor, fd);
  char buf[8192];
  for (;;) {
    auto [ec, n] = co_await d.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    out.append(buf, n);
    if (ec) break;
  }
  co_return out;
}

// Discards everything so that a child writing to this pipe never stalls on a full buffer; fd is
// closed on return.
fw::awaitable<void> drain(int fd) {
  if (fd < 0) co_return;
  asio::posix::stream_descriptor d(co_await asio::this_coro::executor, fd);
  std::vector<char> buf(16384);
  for (;;) {
    auto [ec, n] = co_await d.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (ec) break;
  }
}

// No pipes are set up, so the child shares the agent's own streams. Its exit status is ignored:
// only a failed spawn counts as an error.
fw::awaitable<korvane::Result<void>> run_inherited(const std::string& program, const std::vector<std::string>& args) {
  SpawnOptions o;
  o.search_path = true;
  auto child = spawn(program, args, o);
  if (!child) co_return korvane::fail(child.error());
  co_await wait_child(child->pid);
  co_return korvane::Result<void>{};
}

// ---------------------------------------------------------------------------------------
// UTF-8

namespace {
// Decodes one code point at s[i]; gives its length, 0 when invalid.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  char32_t min;
  // Example: C3 A9 gives len 2 and cp 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80
  // and so valid; the overlong C0 80 gives 0 < 0x80 and is rejected.
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void encode(char32_t cp, std::string& out) { text::append_utf8(out, cp); }
}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    auto n = decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    auto n = decode(s, i, cp);
    // Each bad byte becomes one U+FFFD and decoding resumes at the next byte, so "a\xFFb" becomes
    // "a", U+FFFD, "b".
    if (n == 0) {
      encode(0xFFFD, out);
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string to_lower_unicode(std::string_view s) {
  // The locale is built once and kept for the life of the process. If C.UTF-8 is missing, the
  // classic locale is used instead.
  static const std::locale* loc = [] {
    try {
      return new std::locale("C.UTF-8");
    } catch (...) {
      return new std::locale(std::locale::classic());
    }
  }();
  const auto& ct = std::use_facet<std::ctype<wchar_t>>(*loc);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    auto n = decode(s, i, cp);
    // Invalid bytes are copied through unchanged rather than replaced.
    if (n == 0) {
      out += s[i];
      ++i;
      continue;
    }
    i += n;
    // ASCII is lowered by arithmetic, for example 'Q' (0x51) + 32 = 'q' (0x71); other code points
    // go through the wide ctype facet.
    if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    } else {
      encode(static_cast<char32_t>(ct.tolower(static_cast<wchar_t>(cp))), out);
    }
  }
  return out;
}

}  // namespace browser::process

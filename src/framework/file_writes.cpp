/*
 * Low-level helpers for writing replacement files. They write in full despite short writes and
 * interrupts, create files exclusively under a name that carries the process id, and remove such
 * files left by processes that no longer exist. process_of parses the names that
 * create_exclusive_file produces, and has_ended checks the process behind each name.
 */
#include "framework/file_writes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

namespace fw {

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may accept fewer bytes than asked, so the rest is retried, and EINTR restarts the
    // call.
    auto n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

ExclusiveFile create_exclusive_file(const std::filesystem::path& dir, const std::string& prefix) {
  // The counter is shared by all threads and calls, so names differ within the process. Only
  // EEXIST moves on to the next name, for up to 64 tries.
  static std::atomic<unsigned> counter{0};
  ExclusiveFile out;
  for (int attempt = 0; attempt < 64; ++attempt) {
    out.path = dir / (prefix + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    out.fd = ::open(out.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out.fd >= 0) return out;
    out.err = errno;
    if (out.err != EEXIST) break;
  }
  out.path.clear();
  return out;
}

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id of a name that create_exclusive_file gave with `prefix`, or nothing when
// the name is not one of those.
std::optional<pid_t> process_of(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid_text = name.substr(0, dash);
  if (!all_digits(pid_text) || !all_digits(name.substr(dash + 1))) return std::nullopt;
  pid_t pid = 0;
  const auto [end, err] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  // Example with prefix "s-": "s-1234-7" gives 1234, while "s-1234", "s-x-7" or a pid that
  // overflows pid_t give nothing.
  if (err != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Whether `pid` is a process that has ended (and so not this one).
bool has_ended(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::vector<std::filesystem::path> remove_files_of_ended_processes(const std::filesystem::path& dir,
                                                                   const std::string& prefix) {
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  // An unreadable directory or an error while iterating ends the scan with what was removed so
  // far; a failed remove is skipped without a report.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = process_of(it->path().filename().string(), prefix);
    if (!pid || !has_ended(*pid)) continue;
    std::error_code gone;
    if (std::filesystem::remove(it->path(), gone)) removed.push_back(it->path());
  }
  return removed;
}

}  // namespace fw

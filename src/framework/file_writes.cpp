#include "framework/file_writes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fw {

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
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

std::vector<std::filesystem::path> remove_files_of_ended_processes(const std::filesystem::path& dir,
                                                                   const std::string& prefix) {
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const auto pid = std::atol(rest.substr(0, rest.find('-')).c_str());
    // A process that runs, also one of another user (EPERM), still owns its file.
    if (pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
    std::error_code gone;
    if (std::filesystem::remove(it->path(), gone)) removed.push_back(it->path());
  }
  return removed;
}

}  // namespace fw

#include "framework/file_writes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

}  // namespace fw

#pragma once
// The download's ZIP extraction (download.hpp), on its own: it reads an archive from the
// engine server, so its rules of safe extraction hold for any bytes.
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "browser/files.hpp"
#include "common/result.hpp"

namespace browser::download {

// The stored name as a relative path that stays inside the target, or none (absolute,
// holding NUL, or climbing above the target through "..").
std::optional<std::filesystem::path> enclosed_name(std::string_view stored);

// Unpacks a ZIP archive into `target` (created when missing). Unsafe names are skipped,
// only the 0777 bits of a stored Unix mode are applied, links become regular files
// holding the link text. Blocking.
korvane::Result<void> extract_chrome_archive(const std::filesystem::path& archive, const std::filesystem::path& target);

// A file descriptor closed with its owner.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes and reports the close's own error (delayed write errors surface here).
  korvane::Result<void> close() {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return korvane::fail(files::os_error_text(errno));
    return {};
  }

 private:
  int fd_;
};

// Writes all of `data`, retrying short writes; the error is the system's text.
korvane::Result<void> write_all(int fd, const char* data, std::size_t size);

}  // namespace browser::download

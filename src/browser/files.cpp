/*
 * Implements the browser runtime's small file helpers directly on POSIX calls. The read and write
 * loops retry on EINTR, and failures become texts of the form "<strerror> (os error N)". The UTF-8
 * checks delegate to text::valid_utf8. lossy_utf8 repairs invalid text one position at a time,
 * keeping every well-formed character.
 */
#include "browser/files.hpp"

#include "common/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

namespace browser::files {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Only the system and generic categories carry errno values, so only they go through
// os_error_text. Other categories use their own message, without a code.
std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

bool valid_utf8(std::string_view s) { return text::valid_utf8(s); }

korvane::Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return korvane::fail(os_error_text(errno));
  std::string out;
  char buf[16384];
  // Reads until read returns 0. Validation comes after the whole file is read, so an empty file
  // yields an empty, valid string.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return korvane::fail(os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!valid_utf8(out)) return korvane::fail("stream did not contain valid UTF-8");
  return out;
}

korvane::Result<void> write_file(const std::filesystem::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return korvane::fail(os_error_text(errno));
  std::size_t done = 0;
  // write may write less than asked, so the loop continues from done. A zero-byte write would
  // otherwise repeat forever, so it is reported as a failure.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return korvane::fail(os_error_text(err));
    }
    if (n == 0) {
      ::close(fd);
      return korvane::fail("failed to write whole buffer");
    }
    done += static_cast<std::size_t>(n);
  }
  // close is checked because it can report a write error that was deferred.
  if (::close(fd) != 0) return korvane::fail(os_error_text(errno));
  return {};
}

std::string debug_path(const std::filesystem::path& path) { return text::debug_string(path.native()); }

// Counts bytes that are not continuation bytes (10xxxxxx), so "é" (C3 A9) counts as 1. On invalid
// input every lead byte and every stray byte counts.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace browser::files

namespace browser::files {
std::string lossy_utf8(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // The longest well-formed sequence at i, else one replacement for one byte.
    std::size_t len = 0;
    // A well-formed sequence is valid at exactly one length, so the first prefix of 1 to 4 bytes
    // that validates is the whole character. Example: "A\xFFB" becomes A, U+FFFD, B. A truncated
    // "\xE2\x82" becomes two replacement characters, one per byte.
    for (std::size_t n = 1; n <= 4 && i + n <= s.size(); ++n) {
      if (valid_utf8(s.substr(i, n))) {
        len = n;
        break;
      }
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}
}  // namespace browser::files

/*
 * Unpacks a ZIP file into a directory with libarchive's seekable ZIP reader, skipping any entry
 * whose name could leave the target. Before extraction starts, names_cut_at_nul reads the
 * archive's central directory itself. It collects the names that libarchive would see cut short at
 * a NUL, so those entries are skipped as well. enclosed_name checks each remaining name and
 * normalises it. Each file is then written block by block through write_all at the offset
 * libarchive reports. Only the 0777 bits of the stored mode are applied.
 */
#include "browser/archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <string>

#include "browser/files.hpp"
#include "framework/log.hpp"

namespace browser::download {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "korvane_app_lib::browser::download";

// Lets the unique_ptr free the libarchive reader on every return path of extract_chrome_archive.
struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// Prefers libarchive's own message, then the text of its errno, then a fixed fallback when both
// are empty.
std::string archive_error(struct archive* a) {
  const char* s = archive_error_string(a);
  if (s && *s) return s;
  int err = archive_errno(a);
  return err ? files::os_error_text(err) : "unknown archive error";
}

// libarchive hands out names as C strings, so a stored name holding NUL reaches it cut at
// the NUL. The central directory is read here to learn those names: an entry whose name
// equals the part before a NUL of such a name is skipped. A directory that cannot be
// read yields nothing (libarchive then reports the damage itself).
std::set<std::string> names_cut_at_nul(int fd) {
  std::set<std::string> out;
  struct stat st{};
  // A file shorter than 22 bytes cannot hold the record this scan looks for, so it yields an empty
  // set.
  if (::fstat(fd, &st) != 0 || st.st_size < 22) return out;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // pread reads at an absolute offset and leaves the descriptor's file offset alone, so
  // libarchive's reads on the same fd are not disturbed; a short read counts as failure.
  auto read_at = [fd](std::uint64_t off, std::size_t n, std::string& buf) {
    buf.resize(n);
    return ::pread(fd, buf.data(), n, static_cast<off_t>(off)) == static_cast<ssize_t>(n);
  };
  // Integers are assembled byte by byte as little-endian, whatever the host's byte order.
  auto u16 = [](const std::string& b, std::size_t i) {
    return std::uint32_t(std::uint8_t(b[i])) | std::uint32_t(std::uint8_t(b[i + 1])) << 8;
  };
  auto u32 = [&](const std::string& b, std::size_t i) { return u16(b, i) | u16(b, i + 2) << 16; };
  auto u64 = [&](const std::string& b, std::size_t i) { return std::uint64_t(u32(b, i)) | std::uint64_t(u32(b, i + 4)) << 32; };
  std::string tail;
  // At most the last 65557 bytes are read; a smaller file is read whole.
  const std::uint64_t tail_len = std::min<std::uint64_t>(size, 65557);
  if (!read_at(size - tail_len, tail_len, tail)) return out;
  std::size_t eocd = std::string::npos;
  // The scan starts at the last position that still leaves 22 bytes and walks backwards, so the
  // signature nearest the end wins; `i-- > 0` still tests position 0.
  for (std::size_t i = tail.size() - 22 + 1; i-- > 0;) {
    if (u32(tail, i) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string::npos) return out;
  std::uint64_t entries = u16(tail, eocd + 10), cd_size = u32(tail, eocd + 12), cd_offset = u32(tail, eocd + 16);
  // When any field is at its all-ones maximum and another signature sits 20 bytes earlier, the
  // three values are read again as 64-bit numbers from a 56-byte record at the offset stored
  // there.
  if ((entries == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) && eocd >= 20 &&
      u32(tail, eocd - 20) == 0x07064b50) {
    std::string z;
    if (!read_at(u64(tail, eocd - 20 + 8), 56, z) || u32(z, 0) != 0x06064b50) return out;
    entries = u64(z, 32);
    cd_size = u64(z, 40);
    cd_offset = u64(z, 48);
  }
  // The directory must lie inside the file and be at most 2 GiB, so a damaged value cannot ask for
  // a huge buffer.
  if (cd_offset > size || cd_size > size - cd_offset || cd_size > (std::uint64_t(1) << 31)) return out;
  std::string cd;
  if (!read_at(cd_offset, cd_size, cd)) return out;
  std::size_t pos = 0;
  // The walk stops after the stated count, when a record's fixed 46 bytes no longer fit, or at the
  // first record without the expected signature.
  for (std::uint64_t e = 0; e < entries && pos + 46 <= cd.size(); ++e) {
    if (u32(cd, pos) != 0x02014b50) break;
    std::size_t name_len = u16(cd, pos + 28), extra = u16(cd, pos + 30), comment = u16(cd, pos + 32);
    if (pos + 46 + name_len > cd.size()) break;
    std::string_view name(cd.data() + pos + 46, name_len);
    // For example, a stored name "bin/x\0.txt" adds "bin/x", which is the name libarchive reports
    // for that entry.
    if (auto nul = name.find('\0'); nul != std::string_view::npos) out.emplace(name.substr(0, nul));
    // The next record starts after the fixed part, the name, the extra field and the comment.
    pos += 46 + name_len + extra + comment;
  }
  return out;
}

}  // namespace

// Only a negative result from write is retried, and only on EINTR; a partial write resumes where
// it stopped.
korvane::Result<void> write_all(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return korvane::fail(files::os_error_text(errno));
    }
    // A write that accepts nothing fails here, which keeps the loop from spinning forever.
    if (n == 0) return korvane::fail("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Extraction

std::optional<fs::path> enclosed_name(std::string_view stored) {
  // A name reaching here from a C string holds no NUL; the NUL case of the archive is handled by
  // names_cut_at_nul.
  if (stored.find('\0') != std::string_view::npos) return std::nullopt;
  if (stored.starts_with('/')) return std::nullopt;
  // depth counts the real components seen so far. For example, "a/../../b" goes 1, 0, -1 and is
  // refused, while "a/../b" ends at 1 and passes.
  int depth = 0;
  std::size_t pos = 0;
  // With `<=`, the part after the last slash is also checked, including an empty one after a
  // trailing slash.
  while (pos <= stored.size()) {
    std::size_t slash = stored.find('/', pos);
    std::string_view part = stored.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (part == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  // lexically_normal drops "." and resolves "..", so "a/./b/../c" becomes "a/c".
  return fs::path(std::string(stored)).lexically_normal();
}

// ---------------------------------------------------------------------------------------
// Extraction

korvane::Result<void> extract_chrome_archive(const fs::path& archive_path, const fs::path& target) {
  UniqueFd in(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return korvane::fail("Failed to open ZIP file: " + files::os_error_text(errno));
  // archive_read_new returns null only when it cannot allocate, hence the out-of-memory text.
  std::unique_ptr<struct archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return korvane::fail("Failed to read ZIP archive: out of memory");
  // The seekable reader works from the central directory, which holds the Unix modes.
  archive_read_support_format_zip_seekable(a.get());
  // The descriptor stays owned by UniqueFd; libarchive reads it in blocks of 1 MiB.
  if (archive_read_open_fd(a.get(), in.get(), 1 << 20) != ARCHIVE_OK)
    return korvane::fail("Failed to read ZIP archive: " + archive_error(a.get()));

  // Computed once before the loop, because each header check needs the set.
  const std::set<std::string> cut_names = names_cut_at_nul(in.get());
  std::error_code ec;
  for (std::size_t index = 0;; ++index) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings go on to the entry. A fatal result on the first header means the file was not
    // readable as ZIP, which gets its own message.
    if (r < ARCHIVE_WARN) {
      if (index == 0) return korvane::fail("Failed to read ZIP archive: " + archive_error(a.get()));
      return korvane::fail("Failed to read archive entry: " + archive_error(a.get()));
    }
    const char* raw = archive_entry_pathname(entry);
    // Entries for which libarchive gives neither form of the name are passed over silently.
    if (!raw) raw = archive_entry_pathname_utf8(entry);
    if (!raw) continue;
    const std::string stored(raw);
    auto rel = enclosed_name(stored);
    // Entries are skipped either when enclosed_name refuses them or when their name is the cut
    // form of a name with a NUL.
    if (!rel || cut_names.contains(stored)) {
      klog::warn(kTarget, "Skipping archive entry with an unsafe name: {}", files::debug_path(stored));
      continue;
    }
    const fs::path out = target / *rel;
    // A trailing slash marks a directory even when the stored type says otherwise.
    const bool is_dir = stored.ends_with('/') || archive_entry_filetype(entry) == AE_IFDIR;
    if (is_dir) {
      fs::create_directories(out, ec);
      if (ec) return korvane::fail("Failed to create directory: " + files::error_text(ec));
      continue;
    }
    if (rel->empty() || *rel == ".") continue;  // a file name that resolves to the target itself
    // Parent directories are created on demand, so a file listed before its directory entry still
    // extracts.
    if (out.has_parent_path()) {
      fs::create_directories(out.parent_path(), ec);
      if (ec) return korvane::fail("Failed to create parent directory: " + files::error_text(ec));
    }
    // O_NOFOLLOW refuses a symbolic link in the last component, and O_TRUNC replaces an existing
    // file. The open uses 0666 before the umask, and the stored mode is applied later.
    UniqueFd file(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!file.valid()) return korvane::fail("Failed to create file: " + files::os_error_text(errno));

    if (archive_entry_filetype(entry) == AE_IFLNK) {
      // Links are not recreated: the file holds the stored link text.
      const char* link = archive_entry_symlink(entry);
      // A link entry with no target text leaves an empty file.
      std::string_view text = link ? link : "";
      if (auto w = write_all(file.get(), text.data(), text.size()); !w)
        return korvane::fail("Failed to extract file: " + w.error());
    }
    // The data loop also runs for link entries, after the link text.
    for (;;) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int dr = archive_read_data_block(a.get(), &buf, &size, &offset);
      if (dr == ARCHIVE_EOF) break;
      if (dr < ARCHIVE_WARN) return korvane::fail("Failed to extract file: " + archive_error(a.get()));
      // Empty blocks are skipped; they carry nothing to write.
      if (size == 0) continue;
      // Each block is written at its stated offset, so blocks that skip ahead leave a gap in the
      // file.
      if (::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
        return korvane::fail("Failed to extract file: " + files::os_error_text(errno));
      if (auto w = write_all(file.get(), static_cast<const char*>(buf), size); !w)
        return korvane::fail("Failed to extract file: " + w.error());
    }
    // Only the permission bits: never setuid, setgid or sticky.
    const mode_t mode = archive_entry_mode(entry);
    // A stored mode with no bits set leaves the file as the open created it.
    if ((mode & 07777) != 0 && ::fchmod(file.get(), mode & 0777) != 0)
      return korvane::fail("Failed to set permissions: " + files::os_error_text(errno));
    // close is checked because a delayed write error shows up only there.
    if (auto c = file.close(); !c) return korvane::fail("Failed to extract file: " + c.error());
  }
  klog::info(kTarget, "Extraction completed");
  return {};
}

}  // namespace browser::download

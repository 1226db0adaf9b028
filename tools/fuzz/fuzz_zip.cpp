// libFuzzer target for the download's ZIP extraction: the archive comes from the engine
// server, and the rules of safe extraction must hold for any bytes.
//
// Each input is written out as the downloaded archive and extracted into a folder a few
// levels down a private sandbox. Whether the extraction succeeds or fails, afterwards:
//   - nothing is in the sandbox but the archive and the folders leading to the target
//     (nothing was written beside or above the target);
//   - below the target there are only directories and regular files: no link, no
//     device, no FIFO, no socket, no file with more than one name;
//   - no file or directory carries the setuid, setgid or sticky bit.
//
// Archives that would unpack to more than kBudget bytes are skipped after a first pass
// that only counts (a small archive can unpack to gigabytes, which here would land in
// the machine's memory or disk); a file-size limit backs that up.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "browser/archive_extract.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kBudget = 16 << 20;
constexpr int kMaxEntries = 4096;

fs::path g_sandbox;  // <tmp>/korvane-fuzz-zip-<pid>
fs::path g_archive;  // <sandbox>/chrome-temp.zip
fs::path g_target;   // <sandbox>/install/.chrome-staging/x/target

[[noreturn]] void fail(const std::string& what, const fs::path& p = {}) {
  std::fprintf(stderr, "zip extraction rule broken: %s %s\n", what.c_str(), p.c_str());
  std::abort();
}

// Whether the archive, read as the extraction reads it, stays within the budget.
bool within_budget() {
  struct archive* a = archive_read_new();
  archive_read_support_format_zip_seekable(a);
  bool ok = true;
  if (archive_read_open_filename(a, g_archive.c_str(), 1 << 16) == ARCHIVE_OK) {
    std::int64_t total = 0;
    static char buf[1 << 16];
    for (int n = 0; ok; ++n) {
      struct archive_entry* e = nullptr;
      int r = archive_read_next_header(a, &e);
      if (r == ARCHIVE_EOF || r < ARCHIVE_WARN) break;
      if (n > kMaxEntries) ok = false;
      for (;;) {
        la_ssize_t got = archive_read_data(a, buf, sizeof buf);
        if (got <= 0) break;
        total += got;
        if (total > kBudget) {
          ok = false;
          break;
        }
      }
    }
  }
  archive_read_free(a);
  return ok;
}

// The only entries of `dir` may be those in `allowed`.
void only(const fs::path& dir, const std::set<std::string>& allowed) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (!allowed.contains(e.path().filename().string())) fail("written outside the target:", e.path());
  if (ec) fail("cannot list " + ec.message(), dir);
}

void check_tree() {
  only(g_sandbox, {"chrome-temp.zip", "install"});
  only(g_sandbox / "install", {".chrome-staging"});
  only(g_sandbox / "install" / ".chrome-staging", {"x"});
  only(g_sandbox / "install" / ".chrome-staging" / "x", {"target"});
  std::error_code ec;
  if (!fs::exists(g_target, ec)) return;
  struct stat top {};
  if (::lstat(g_target.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) fail("the target is not a directory", g_target);
  for (auto it = fs::recursive_directory_iterator(g_target, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) fail("cannot stat", it->path());
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) fail("not a file or directory:", it->path());
    if (S_ISREG(st.st_mode) && st.st_nlink != 1) fail("a file with more than one name:", it->path());
    if (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) fail("setuid, setgid or sticky bit on", it->path());
  }
  if (ec) fail("cannot walk the target: " + ec.message(), g_target);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::error_code ec;
  fs::path tmp = fs::exists("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path(ec);
  g_sandbox = tmp / ("korvane-fuzz-zip-" + std::to_string(::getpid()));
  fs::remove_all(g_sandbox, ec);
  fs::create_directories(g_sandbox, ec);
  if (ec) fail("cannot create the sandbox", g_sandbox);
  g_archive = g_sandbox / "chrome-temp.zip";
  g_target = g_sandbox / "install" / ".chrome-staging" / "x" / "target";
  // A file past the budget fails its write (EFBIG) instead of growing.
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim {};
  lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(kBudget) * 2;
  ::setrlimit(RLIMIT_FSIZE, &lim);
  std::atexit([] {
    std::error_code e;
    fs::remove_all(g_sandbox, e);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::error_code ec;
  fs::remove_all(g_sandbox / "install", ec);
  {
    int fd = ::open(g_archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || !browser::download::write_all(fd, reinterpret_cast<const char*>(data), size) || ::close(fd) != 0)
      fail("cannot write the archive", g_archive);
  }
  if (!within_budget()) return 0;
  fs::create_directories(g_target.parent_path(), ec);
  // The agent extracts into a fresh staging folder; here too.
  auto r = browser::download::extract_chrome_archive(g_archive, g_target);
  if (!r && r.error().empty()) fail("an extraction error without a text");
  check_tree();
  return 0;
}

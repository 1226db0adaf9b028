#include "framework/store.hpp"
#include "framework/file_writes.hpp"
#include "framework/log.hpp"
#include "framework/store_file.hpp"

#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fw {

void make_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);
  }
  // A directory of ours made by an earlier version with the default mode is closed too.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) != 0)
    ::chmod(dir.c_str(), 0700);
}

Store::Store(std::filesystem::path file, StoreFileCalls calls) : calls_(std::move(calls)), file_(std::move(file)) {}

namespace {

constexpr const char* kStoreTarget = "korvane_app_lib::store";

// What opening a store file found.
struct StoreFileText {
  enum State { Missing, Read, NotRegular, Failed } state = Missing;
  std::string text;
  std::string error;  // Failed: what failed, with the system's text
};

StoreFileText failed(const char* what, int err) { return {StoreFileText::Failed, {}, what + os_error(err)}; }

StoreFileText read_store_file(const std::filesystem::path& file, const StoreFileCalls& calls) {
  // Opened without blocking (a FIFO would wait for a writer here), then anything but a
  // regular file is refused: a FIFO or a device never ends, a directory is no text.
  int fd = -1;
  do fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return failed("could not be opened: ", errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return failed("could not be read: ", e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return {StoreFileText::NotRegular, {}, {}};
  }
  StoreFileText out{StoreFileText::Read, {}, {}};
  char buf[64 * 1024];
  for (;;) {
    auto n = calls.read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return failed("could not be read: ", e);
    }
    if (n == 0) break;
    out.text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// A name beside `file` for keeping it aside, "<name>.unreadable-<time>", that no file
// has yet (an earlier file kept in the same second is not replaced).
std::filesystem::path aside_name(const std::filesystem::path& file) {
  const std::string base = file.string() + ".unreadable-" + std::to_string(std::time(nullptr));
  std::filesystem::path kept = base;
  for (int n = 2;; ++n) {
    // Free (or not to be learnt: the rename tells).
    std::error_code ec;
    (void)std::filesystem::symlink_status(kept, ec);
    if (ec) return kept;
    kept = base + "-" + std::to_string(n);
  }
}

}  // namespace

std::string Store::temp_prefix() const { return "." + file_.filename().string() + ".tmp-"; }

void Store::sweep_locked() {
  if (swept_) return;
  swept_ = true;
  // A save killed between its write and its rename leaves its temporary file, with
  // whatever the store held (auth.json: the refresh token).
  for (const auto& f : remove_files_of_ended_processes(file_.parent_path(), temp_prefix()))
    klog::info(kStoreTarget, "Removed {}, left by a save that did not finish", f.string());
}

void Store::load_locked() {
  if (!loaded_) (void)open_locked();
}

korvane::Result<void> Store::open_locked() {
  sweep_locked();
  loaded_ = true;
  unread_.clear();
  unmoved_.clear();
  auto file = read_store_file(file_, calls_);
  // A file that gives no values leaves the values as they were: empty on first use, and on
  // a reload what the store held, so that a save writes them again.
  std::string why;  // why the file gives no values
  switch (file.state) {
    case StoreFileText::Missing:
      values_ = json::object();
      return {};
    case StoreFileText::NotRegular: {
      // Nothing to lose: a FIFO or a device holds no text, and a save cannot replace a
      // directory.
      const std::string what = "Store file " + file_.string() + " is not a regular file";
      klog::warn(kStoreTarget, "{}; {}", what, values_.empty() ? "started empty" : "kept the values held");
      return korvane::fail(what);
    }
    case StoreFileText::Failed: why = std::move(file.error); break;
    case StoreFileText::Read: {
      if (file.text.find_first_not_of(" \t\r\n") == std::string::npos) {  // empty: nothing to keep
        values_ = json::object();
        return {};
      }
      auto parsed = read_store_text(file.text);
      if (parsed) {
        values_ = std::move(*parsed);
        return {};
      }
      why = parsed.error();
      break;
    }
  }
  const std::string what = "Store file " + file_.string() + " ";
  const auto kept = keep_file_locked(why);
  const char* held = values_.empty() ? "started empty" : "kept the values held";
  const std::string said = kept ? what + why + "; kept it as " + *kept + " and " + held
                                : what + unmoved_ + "; " + held + ", and saves will not replace it";
  klog::warn(kStoreTarget, "{}", said);
  return korvane::fail(said);
}

std::optional<std::string> Store::keep_file_locked(const std::string& why) {
  // A file that gives no values would be replaced by the next save: it is moved aside
  // first, so that whatever it holds is still there for the user. One that cannot be
  // moved stays where it is, and saves are refused while it does.
  const auto kept = aside_name(file_);
  if (calls_.rename(file_.c_str(), kept.c_str()) == 0) {
    unread_.clear();
    unmoved_.clear();
    return kept.string();
  }
  const int e = errno;
  unread_ = why;
  unmoved_ = why + " and could not be moved aside: " + os_error(e);
  return std::nullopt;
}

korvane::Result<void> Store::check_save_locked() {
  if (unread_.empty()) return {};
  // The file that gave no values still stands where the save writes: moved aside now,
  // where that has become possible.
  const std::string why = unread_;
  const auto kept = keep_file_locked(why);
  if (!kept) return korvane::fail("Not saving store " + file_.string() + " over its file, which " + unmoved_);
  klog::warn(kStoreTarget, "Store file {} {}; kept it as {} before a save", file_.string(), why, *kept);
  return {};
}

std::optional<json> Store::get(const std::string& key) {
  std::lock_guard lk(mu_);
  load_locked();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}
void Store::set(const std::string& key, json value) {
  std::lock_guard lk(mu_);
  load_locked();
  values_[key] = std::move(value);
}
bool Store::erase(const std::string& key) {
  std::lock_guard lk(mu_);
  load_locked();
  return values_.erase(key) > 0;
}
bool Store::has(const std::string& key) {
  std::lock_guard lk(mu_);
  load_locked();
  return values_.contains(key);
}
std::vector<std::string> Store::keys() {
  std::lock_guard lk(mu_);
  load_locked();
  std::vector<std::string> out;
  for (auto it = values_.begin(); it != values_.end(); ++it) out.push_back(it.key());
  return out;
}
json Store::entries() {
  std::lock_guard lk(mu_);
  load_locked();
  return values_;
}
void Store::clear() {
  std::lock_guard lk(mu_);
  // Opened all the same: a file that gives no values is kept from the save that follows.
  load_locked();
  values_ = json::object();
}
korvane::Result<void> Store::reload() {
  std::lock_guard lk(mu_);
  return open_locked();
}

awaitable<korvane::Result<void>> Store::save_async() {
  const std::uint64_t asked = ++saves_asked_;
  auto turn = co_await save_turn_.lock();
  // A write that started after this save was asked for has ended: it held these values.
  if (saves_written_ >= asked) co_return last_write_;
  // This write reads the values after every save asked for so far: it stands for them all.
  const std::uint64_t covered = saves_asked_.load();
  auto write = [this] { return save(); };
  auto written = co_await spawn_blocking(std::move(write));
  saves_written_ = covered;
  last_write_ = written;
  co_return written;
}

korvane::Result<void> Store::save() {
  // One save at a time: each writes the values as they are when its turn comes, so the
  // last save to finish leaves the newest values, never an older snapshot.
  std::lock_guard saving(save_mu_);
  std::string text;
  {
    std::lock_guard lk(mu_);
    load_locked();
    if (auto free = check_save_locked(); !free) return free;
    text = write_store_text(values_);
  }
  make_private_dir(file_.parent_path());
  // A temporary file of its own beside the store file (same directory: the rename stays on
  // one file system). Store files may hold secrets (auth.json holds the refresh token):
  // owner only, from the moment the file exists.
  auto created = create_exclusive_file(file_.parent_path(), temp_prefix());
  int fd = created.fd;
  const std::filesystem::path tmp = std::move(created.path);
  if (fd < 0) return korvane::fail("Failed to write store " + file_.string() + ": " + os_error(created.err));
  // Every error is taken before the clean-up, whose calls overwrite errno.
  auto failed = [&](const char* what, int e) -> korvane::Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return korvane::fail(std::string(what) + file_.string() + ": " + os_error(e));
  };
  if (int e = write_all(fd, text)) return failed("Failed to write store ", e);
  // On disk before the rename: a crash then leaves the old file or the new one, whole.
  if (::fsync(fd) != 0) return failed("Failed to write store ", errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return failed("Failed to write store ", errno);
  if (::rename(tmp.c_str(), file_.c_str()) != 0) return failed("Failed to replace store ", errno);
  // The rename itself reaches the disk with the directory. (The new file is in place by
  // now; a folder that cannot be synced does not undo that.)
  int dir = ::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace fw

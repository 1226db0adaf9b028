// Store files as the store finds and writes them: nesting near the limit, temporary files
// of saves that never finished, and files that give no values (missing, unreadable, not
// regular files, not values).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/log.hpp"
#include "framework/nesting.hpp"
#include "framework/store.hpp"
#include "framework/store_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fw::json;

// `levels` arrays inside each other around `inner`.
json nested_arrays(int levels, json inner = 1) {
  json v = std::move(inner);
  for (int i = 0; i < levels; ++i) v = json::array({std::move(v)});
  return v;
}

json nested_objects(int levels) {
  json v = 1;
  for (int i = 0; i < levels; ++i) v = json{{"a", std::move(v)}};
  return v;
}

fs::path fresh_dir(const std::string& name) {
  auto dir = fs::path(::testing::TempDir()) / ("korvane-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A value's file holds it whole, and is no more than a small multiple of its compact JSON
// however deep the value nests (indentation that grew with the depth would make a file
// of the square of it); a value one level deeper than the limit is not read back.
TEST(StoreText, ValuesUpToTheNestingLimitSaveInProportion) {
  json wide = json::array();
  for (int i = 0; i < 2000; ++i) wide.push_back(i % 10);
  struct Case {
    const char* name;
    json value;
  };
  const Case cases[] = {
      {"settings as the interface keeps them",
       {{"theme", "dark"}, {"notificationsOS", true}, {"defaultTestDepth", 2}, {"tags", {"a", "b"}}}},
      {"arrays nested to the limit", nested_arrays(fw::kMaxValueNesting)},
      {"objects nested to the limit", nested_objects(fw::kMaxValueNesting)},
      {"a long array at the limit", nested_arrays(fw::kMaxValueNesting - 1, wide)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json values = {{"small", 1}, {"k", c.value}};
    const std::string text = fw::write_store_text(values);
    const auto back = fw::read_store_text(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, values);
    const std::string compact = values.dump();
    EXPECT_LE(text.size(), 20 * compact.size()) << compact.size() << " bytes of values wrote a file of " << text.size();
  }
  // Files as the interface's values make them are indented as they always were.
  const json shallow = {{"settings", cases[0].value}};
  EXPECT_EQ(fw::write_store_text(shallow), shallow.dump(2));

  const json deeper = {{"k", nested_arrays(fw::kMaxValueNesting + 1)}};
  EXPECT_FALSE(fw::read_store_text(deeper.dump()));
}

pid_t ended_process() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A save killed between its write and its rename leaves ".<name>.tmp-<pid>-<n>", holding
// what the store held. When the store opens, exactly such names of processes that have
// ended go. Everything else stays: the files of a running process and of this one (a
// second store over the same file may be saving now), names a save does not give, and
// the files of store "auth.json.tmp-5", whose names begin as those of "auth.json" do
// (they go when that store opens).
TEST(StoreOpen, TemporaryFilesOfEndedSavesAreRemoved) {
  const auto dir = fresh_dir("store-leftovers");
  const std::string ended = std::to_string(ended_process());
  const std::string running = std::to_string(::getppid());
  const std::string own = std::to_string(::getpid());
  struct Case {
    std::string name;
    const char* removed_by;  // the store whose opening removes it, or null
  };
  const Case cases[] = {
      {".auth.json.tmp-" + ended + "-7", "auth.json"},
      {".auth.json.tmp-" + ended + "-0", "auth.json"},
      {".auth.json.tmp-" + own + "-2", nullptr},
      {".auth.json.tmp-" + running + "-3", nullptr},
      // Another user's process, when the tests do not run as root (kill gives EPERM).
      {".auth.json.tmp-1-3", nullptr},
      {".auth.json.tmp-notes", nullptr},
      {".auth.json.tmp-" + ended + "-1.orig", nullptr},
      {".auth.json.tmp-" + ended + "-1-2", nullptr},
      {".auth.json.tmp-" + ended, nullptr},
      {".auth.json.tmp-" + ended + "-", nullptr},
      {".auth.json.tmp--1", nullptr},
      {".auth.json.tmp-0-1", nullptr},
      {".auth.json.tmp-+" + ended + "-1", nullptr},
      {".auth.json.tmp-99999999999999999999-1", nullptr},
      {".auth.json.tmp-5.tmp-" + ended + "-0", "auth.json.tmp-5"},
      {".auth.json.tmp-5.tmp-" + running + "-0", nullptr},
      {".settings.json.tmp-" + ended + "-1", nullptr},
      {"auth.json.unreadable-1700000000", nullptr},
  };
  for (const auto& c : cases) std::ofstream(dir / c.name) << R"({"refresh_token":"r-secret"})";
  std::ofstream(dir / "auth.json") << R"({"theme":"dark"})";

  fw::Store store(dir / "auth.json");
  EXPECT_EQ(store.get("theme"), json("dark"));
  for (const auto& c : cases)
    EXPECT_EQ(fs::exists(dir / c.name), !c.removed_by || std::string(c.removed_by) != "auth.json") << c.name;
  fw::Store other(dir / "auth.json.tmp-5");
  EXPECT_EQ(other.get("theme"), std::nullopt);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed_by) << c.name;
  fs::remove_all(dir);
}

// Runs `op` on a thread of its own and waits for it a while; a call that hangs (reading a
// FIFO that no one writes) is released by `release` and reported.
template <class T>
std::optional<T> within(std::chrono::milliseconds limit, std::function<T()> op, const std::function<void()>& release) {
  auto done = std::async(std::launch::async, std::move(op));
  if (done.wait_for(limit) == std::future_status::ready) return done.get();
  release();
  done.wait();
  return std::nullopt;
}

// The bytes of a regular file, or nothing. (Made readable first: a file of mode 0 keeps
// its mode when it is moved aside.)
std::optional<std::string> bytes_of(const fs::path& file) {
  if (!fs::is_regular_file(file)) return std::nullopt;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files that the store moved aside from `file`.
std::vector<fs::path> kept_aside(const fs::path& file) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    if (e.path().filename().string().rfind(file.filename().string() + ".unreadable-", 0) == 0) out.push_back(e.path());
  return out;
}

// Lets the calling thread meet file modes as a user who does not own the file would,
// also when the tests run as root: the thread drops the capabilities that read and
// search past a file's mode (on Linux these belong to the one thread).
void without_mode_override() {
#ifdef __linux__
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2]{};
  ASSERT_EQ(::syscall(SYS_capget, &header, caps), 0) << std::strerror(errno);
  for (unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) caps[cap / 32].effective &= ~(1u << (cap % 32));
  ASSERT_EQ(::syscall(SYS_capset, &header, caps), 0) << std::strerror(errno);
#endif
}

// A read that gives the file's first bytes and then fails, as a disk that fails does.
std::function<ssize_t(int, void*, std::size_t)> read_failing_after_first_bytes() {
  return [reads = 0](int fd, void* buf, std::size_t count) mutable -> ssize_t {
    if (reads++ == 0) return ::read(fd, buf, std::min<std::size_t>(count, 6));
    errno = EIO;
    return -1;
  };
}

// The store's warnings while it lives.
struct StoreWarnings {
  std::mutex mu;
  std::vector<std::string> lines;
  StoreWarnings() { klog::set_capture(&take, this); }
  ~StoreWarnings() { klog::set_capture(nullptr, nullptr); }
  static void take(klog::Level level, std::string_view, std::string_view message, void* self) {
    auto* warnings = static_cast<StoreWarnings*>(self);
    std::lock_guard lk(warnings->mu);
    if (level == klog::Level::Warn) warnings->lines.emplace_back(message);
  }
  std::vector<std::string> taken() {
    std::lock_guard lk(mu);
    return std::exchange(lines, {});
  }
};

// What a store meets when it opens its file (on first use by a read or a clear, or by a
// reload), and what a save afterwards leaves on disk. The store starts empty unless the file holds values, and a
// warning (a reload: its error) names the file and says why. A file that exists but gives
// no values is never replaced: moved aside whole, or, where it cannot be moved, left in
// place and every save refused until the move succeeds. Only a missing or empty file, a
// FIFO (nothing in it) and a directory (a save cannot replace it) are not kept.
TEST(StoreOpen, AFileThatGivesNoValuesIsNeverReplacedByASave) {
  const auto dir = fresh_dir("store-open");
  const auto path = dir / "auth.json";
  const std::string token = R"({"refresh_token": "r-secret"})";
  const std::string deep = "{\"small\": 1, \"k\": " + std::string(fw::kMaxValueNesting + 1, '[') +
                           std::string(fw::kMaxValueNesting + 1, ']') + "}";
  const std::string not_regular = "is not a regular file";
  const std::string refused_move = "Operation not permitted (os error 1)";
  enum Outcome { Replaced, KeptAside, KeptInPlace, SaveFails };
  struct Case {
    const char* name;
    std::optional<std::string> text = {};  // the file's bytes, when it is a regular file
    std::function<void()> make = {};       // otherwise what stands at the path, if anything
    std::string reason = {};               // why the file gives no values ("": it gives none)
    Outcome outcome = Replaced;
    bool mode_0 = false;          // mode 0, opened as a user without root's override
    bool read_fails = false;      // the read after the open fails
    bool move_refused = false;    // moving it aside is refused, until the second save
  };
  const std::string denied = "could not be opened: Permission denied (os error 13)";
  const std::string read_error = "could not be read: Input/output error (os error 5)";
  const std::string truncated = "{\"refresh_token\": \"r-sec";
  const std::string not_values = "is not a JSON object";
  const Case cases[] = {
      {.name = "missing", .outcome = Replaced},
      {.name = "an empty file", .text = "", .outcome = Replaced},
      {.name = "unreadable (another user's file)", .text = token, .reason = denied, .outcome = KeptAside, .mode_0 = true},
      {.name = "unreadable, and it cannot be moved",
       .text = token,
       .reason = denied,
       .outcome = KeptInPlace,
       .mode_0 = true,
       .move_refused = true},
      {.name = "a read error after the first bytes",
       .text = token,
       .reason = read_error,
       .outcome = KeptAside,
       .read_fails = true},
      {.name = "a read error, and it cannot be moved",
       .text = token,
       .reason = read_error,
       .outcome = KeptInPlace,
       .read_fails = true,
       .move_refused = true},
      {.name = "a FIFO",
       .make = [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       .reason = not_regular,
       .outcome = Replaced},
      {.name = "a directory",
       .make =
           [&] {
             fs::create_directory(path);
             std::ofstream(path / "inside") << token;
           },
       .reason = not_regular,
       .outcome = SaveFails},
      {.name = "truncated JSON", .text = truncated, .reason = not_values, .outcome = KeptAside},
      {.name = "an array", .text = "[1, 2]", .reason = not_values, .outcome = KeptAside},
      {.name = "values nested deeper than the limit",
       .text = deep,
       .reason = "nests its values " + fw::nesting_limit_text(),
       .outcome = KeptAside},
      {.name = "truncated JSON, and it cannot be moved",
       .text = truncated,
       .reason = not_values,
       .outcome = KeptInPlace,
       .move_refused = true},
  };
  // Ends a read that waits for a FIFO's writer.
  auto release = [&] {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  };
  const auto saved_theme = [&] { return fw::Store(path).get("theme"); };
  for (const auto& c : cases)
    for (const std::string opened_by : {"a read", "a reload", "a clear"}) {
      SCOPED_TRACE(std::string(c.name) + ", opened by " + opened_by);
      fs::remove_all(dir);
      fs::create_directories(dir);
      if (c.text) std::ofstream(path, std::ios::binary) << *c.text;
      if (c.make) c.make();
      if (c.mode_0) fs::permissions(path, fs::perms::none);
      const auto move_refused = std::make_shared<bool>(c.move_refused);
      fw::StoreFileCalls calls;
      if (c.read_fails) calls.read = read_failing_after_first_bytes();
      calls.rename = [move_refused](const char* from, const char* to) {
        if (!*move_refused) return ::rename(from, to);
        errno = EPERM;
        return -1;
      };
      StoreWarnings warnings;
      fw::Store store(path, calls);
      auto open = [&] {
        if (c.mode_0) without_mode_override();
        if (opened_by == "a reload") return store.reload();
        if (opened_by == "a clear")
          store.clear();
        else
          (void)store.has("refresh_token");
        return korvane::Result<void>{};
      };
      auto opened = within<korvane::Result<void>>(5s, open, release);
      ASSERT_TRUE(opened) << "the open did not end";
      EXPECT_EQ(store.entries(), json::object());

      // What the store says, and where the file's bytes are now.
      const auto aside = kept_aside(path);
      const std::string file = "Store file " + path.string() + " ";
      std::string said;
      if (c.outcome == KeptAside) {
        ASSERT_EQ(aside.size(), 1u);
        said = file + c.reason + "; kept it as " + aside[0].string() + " and started empty";
        EXPECT_EQ(bytes_of(aside[0]), c.text);
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
      } else {
        EXPECT_TRUE(aside.empty());
        if (c.outcome == KeptInPlace)
          said = file + c.reason + " and could not be moved aside: " + refused_move +
                 "; started empty, and saves will not replace it";
        else if (!c.reason.empty())
          said = file + c.reason;
        if (c.text) {
          EXPECT_EQ(bytes_of(path), c.text);
        }
      }
      if (opened_by == "a reload") {
        EXPECT_EQ(*opened ? std::string() : opened->error(), said);
      }
      const auto warned = warnings.taken();
      EXPECT_EQ(warned, said.empty() ? std::vector<std::string>{}
                                     : std::vector{said + (c.reason == not_regular ? "; started empty" : "")});

      store.set("theme", "dark");
      const auto result = c.outcome == KeptInPlace ? fw::block_on(store.save_async()) : store.save();
      switch (c.outcome) {
        case Replaced:
        case KeptAside:
          ASSERT_TRUE(result) << result.error();
          EXPECT_EQ(saved_theme(), json("dark"));
          EXPECT_EQ(kept_aside(path), aside);
          break;
        case SaveFails:
          ASSERT_FALSE(result);
          EXPECT_EQ(result.error(), "Failed to replace store " + path.string() + ": Is a directory (os error 21)");
          EXPECT_EQ(bytes_of(path / "inside"), token);
          break;
        case KeptInPlace: {
          ASSERT_FALSE(result);
          EXPECT_EQ(result.error(), "Not saving store " + path.string() + " over its file, which " + c.reason +
                                        " and could not be moved aside: " + refused_move);
          EXPECT_EQ(bytes_of(path), c.text);
          EXPECT_TRUE(kept_aside(path).empty());
          // Once the file can be moved, the next save moves it and writes.
          *move_refused = false;
          ASSERT_TRUE(store.save());
          const auto moved = kept_aside(path);
          ASSERT_EQ(moved.size(), 1u);
          EXPECT_EQ(bytes_of(moved[0]), c.text);
          EXPECT_EQ(saved_theme(), json("dark"));
          EXPECT_EQ(warnings.taken(), std::vector{file + c.reason + "; kept it as " + moved[0].string() + " before a save"});
          break;
        }
      }
    }
  fs::remove_all(dir);
}

// Files kept aside in the same second keep each their own name.
TEST(StoreOpen, FilesKeptAsideInOneSecondAreAllKept) {
  const auto dir = fresh_dir("store-aside");
  const auto path = dir / "settings.json";
  fw::Store store(path);
  std::vector<std::string> texts;
  for (int i = 0; i < 3; ++i) {
    texts.push_back("[" + std::to_string(i) + "]");
    std::ofstream(path) << texts.back();
    EXPECT_FALSE(store.reload());
  }
  std::vector<std::string> kept;
  for (const auto& f : kept_aside(path)) kept.push_back(*bytes_of(f));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, texts);
  fs::remove_all(dir);
}

// A reload that finds a file giving no values keeps what the store held: the next save
// writes it again, and the file's own bytes are kept aside.
TEST(StoreOpen, AReloadOfAFileThatGivesNoValuesKeepsTheValuesHeld) {
  const auto dir = fresh_dir("store-reload-kept");
  const auto path = dir / "settings.json";
  fw::Store store(path);
  store.set("theme", "dark");
  ASSERT_TRUE(store.save());
  store.set("unsaved", 1);
  std::ofstream(path, std::ios::trunc) << "{\"theme\": ";
  StoreWarnings warnings;
  const auto reloaded = store.reload();
  ASSERT_FALSE(reloaded);
  const auto aside = kept_aside(path);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(reloaded.error().find("; kept it as " + aside[0].string() + " and kept the values held"), std::string::npos)
      << reloaded.error();
  EXPECT_EQ(warnings.taken(), std::vector{reloaded.error()});
  EXPECT_EQ(store.entries(), (json{{"theme", "dark"}, {"unsaved", 1}}));
  ASSERT_TRUE(store.save());
  EXPECT_EQ(fw::Store(path).entries(), (json{{"theme", "dark"}, {"unsaved", 1}}));
  EXPECT_EQ(bytes_of(aside[0]), std::string("{\"theme\": "));
  fs::remove_all(dir);
}

}  // namespace

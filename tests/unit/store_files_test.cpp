// Store files as the store finds and writes them: nesting near the limit, temporary files
// of saves that never finished, and store paths that are not regular files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "framework/app.hpp"
#include "framework/nesting.hpp"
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

// A store path that is not a regular file is not read (a FIFO would never end): the store
// starts empty, as with no file, and a reload says why.
TEST(StoreOpen, AStorePathThatIsNotARegularFileLeavesTheStoreEmpty) {
  const auto dir = fresh_dir("store-not-regular");
  const auto path = dir / "settings.json";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a directory", [&] { fs::create_directory(path); }},
  };
  // Ends a read that waits for a FIFO's writer.
  auto release = [&] {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path);
    c.make();
    fw::Store store(path);
    auto got = within<std::optional<json>>(5s, [&] { return store.get("theme"); }, release);
    ASSERT_TRUE(got) << "the read did not end";
    EXPECT_EQ(*got, std::nullopt);
    auto reloaded = within<korvane::Result<void>>(5s, [&] { return store.reload(); }, release);
    ASSERT_TRUE(reloaded) << "the reload did not end";
    ASSERT_FALSE(*reloaded);
    EXPECT_EQ(reloaded->error(), "Store file " + path.string() + " is not a regular file");
  }
  fs::remove_all(dir);
}

}  // namespace

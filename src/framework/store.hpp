#pragma once
// The store: JSON files of named values in the application data directory.
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include "common/result.hpp"
#include "framework/runtime.hpp"

namespace fw {

// Insertion-ordered: records keep their declaration order, sorted writers stay sorted.
using json = nlohmann::ordered_json;

// Creates a directory (and its parents) with mode 0700, and closes one of ours that is
// open to others: the application data directory holds secrets.
void make_private_dir(const std::filesystem::path& dir);

// Store: JSON files of named values in the data directory. Saves of one store run one at a
// time; each writes a temporary file of its own, flushes it to disk and renames it over
// the old file, so that a reader or a crash finds the old file or the new one, whole.
// A store opens its file on first use: temporary files that a killed save left behind are
// removed then. A file that is not a regular file leaves the store empty (it holds no text
// a save could replace: a FIFO or a device holds none, a directory stays). One that cannot
// be opened or read, or is not a JSON object of values within the nesting limit
// (nesting.hpp), leaves it empty too, and is never replaced by a save: it is moved aside,
// or where it cannot be, saves are refused. A warning says why in every case.

// The calls through which a store reads its open file and moves a file aside: the
// system's, or stand-ins of a test (a read that fails, a rename that is refused).
struct StoreFileCalls {
  std::function<ssize_t(int fd, void* buf, std::size_t count)> read = ::read;
  std::function<int(const char* from, const char* to)> rename = ::rename;
};

class Store {
 public:
  explicit Store(std::filesystem::path file, StoreFileCalls calls = {});
  std::optional<json> get(const std::string& key);
  // Values from outside are checked against the nesting limit by their caller.
  void set(const std::string& key, json value);
  bool erase(const std::string& key);
  bool has(const std::string& key);
  std::vector<std::string> keys();
  // Every key with its value.
  json entries();
  void clear();
  // Re-reads the file, dropping what was not saved. A missing or empty file is an empty
  // store; any other file that gives no values is kept for the user as on first use, the
  // store keeps the values it held, and the error says why.
  korvane::Result<void> reload();
  // Writes the values as they are when the save's turn comes (blocks the calling thread).
  // Refused while a file that gave no values stands where the save would write, because
  // it could not be moved aside (each save tries the move again).
  korvane::Result<void> save();
  // The same from a task: it waits for its turn without holding a thread and writes on the
  // blocking pool. Saves that waited together are written once, by the first of them:
  // each save's values are in that write, which starts after all of them were asked for.
  awaitable<korvane::Result<void>> save_async();
  const std::filesystem::path& path() const { return file_; }

 private:
  void load_locked();
  // Reads the file into the store: its values, or none, with the error saying why.
  korvane::Result<void> open_locked();
  // Moves aside the file that gave no values (`why`): where it went, or nothing where it
  // stays (saves are then refused).
  std::optional<std::string> keep_file_locked(const std::string& why);
  // Whether a save may write: the file that stays in place is moved now, if it can be.
  korvane::Result<void> check_save_locked();
  void sweep_locked();
  std::string temp_prefix() const;
  StoreFileCalls calls_;
  std::mutex mu_;
  std::mutex save_mu_;  // saves of one store run one after another
  std::filesystem::path file_;
  bool loaded_ = false;
  bool swept_ = false;
  json values_ = json::object();
  // A file that gave no values and could not be moved aside: why it gave none, and that
  // with why it stays (both empty when nothing stands in the way of a save).
  std::string unread_;
  std::string unmoved_;
  // save_async: its turn, the saves asked for so far, and how many of them the last
  // write covered with its result (both under the turn).
  Mutex<> save_turn_;
  std::atomic<std::uint64_t> saves_asked_{0};
  std::uint64_t saves_written_ = 0;
  korvane::Result<void> last_write_;
};

}  // namespace fw

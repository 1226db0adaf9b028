#pragma once
// The store: JSON files of named values in the application data directory.
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
// removed then, and a file that is not a regular file, or not a JSON object of values
// within the nesting limit (nesting.hpp), leaves the store empty (the latter is kept
// aside first), with a warning saying why.

class Store {
 public:
  explicit Store(std::filesystem::path file);
  std::optional<json> get(const std::string& key);
  // Values from outside are checked against the nesting limit by their caller.
  void set(const std::string& key, json value);
  bool erase(const std::string& key);
  bool has(const std::string& key);
  std::vector<std::string> keys();
  // Every key with its value.
  json entries();
  void clear();
  // Re-reads the file (a missing file is an empty store; an unreadable one an error).
  korvane::Result<void> reload();
  // Writes the values as they are when the save's turn comes (blocks the calling thread).
  korvane::Result<void> save();
  // The same from a task: it waits for its turn without holding a thread and writes on the
  // blocking pool. Saves that waited together are written once, by the first of them:
  // each save's values are in that write, which starts after all of them were asked for.
  awaitable<korvane::Result<void>> save_async();
  const std::filesystem::path& path() const { return file_; }

 private:
  void load_locked();
  void sweep_locked();
  std::string temp_prefix() const;
  std::mutex mu_;
  std::mutex save_mu_;  // saves of one store run one after another
  std::filesystem::path file_;
  bool loaded_ = false;
  bool swept_ = false;
  json values_ = json::object();
  // save_async: its turn, the saves asked for so far, and how many of them the last
  // write covered with its result (both under the turn).
  Mutex<> save_turn_;
  std::atomic<std::uint64_t> saves_asked_{0};
  std::uint64_t saves_written_ = 0;
  korvane::Result<void> last_write_;
};

}  // namespace fw

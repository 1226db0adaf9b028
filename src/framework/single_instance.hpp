#pragma once
// One running instance per user: a lock file and a Unix socket in the runtime directory.
// A second launch hands its arguments and working directory to the first over the socket
// and ends; this runs before the application is built, so the second process never logs.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.hpp"

namespace fw::single_instance {

struct Handover {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
};

// The hand-over message: one line of JSON, {"args": [...], "cwd": "..."}. The reader
// takes what a local process sent: refused (with the reason) unless it is an object with
// an "args" array, and when it nests deeper than the limit (nesting.hpp), which it checks
// without recursion; entries that are not strings and a "cwd" that is not one are left
// out.
std::string write_handover(const Handover& h);
korvane::Result<Handover> read_handover(std::string_view line);

struct Acquired;

// The first instance: holds the lock and listens for hand-overs.
class Primary {
 public:
  ~Primary();
  // Accepts hand-overs on a thread of its own and passes each to `on_handover`, and the
  // reason for each line refused to `on_refused` (both called on that thread). A refused
  // line gets no acknowledgement; serving goes on.
  void serve(std::function<void(Handover)> on_handover, std::function<void(const std::string&)> on_refused = {});
  // Lets a new instance take over (restart): stops listening, removes the socket, drops
  // the lock.
  void release();
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  friend korvane::Result<Acquired> acquire(const std::string&, const Handover&);
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::thread thread_;
};

struct Acquired {
  // Set when this process is the first instance; null when the arguments went to the
  // running one (the caller then exits with status 0).
  std::unique_ptr<Primary> primary;
  // Set when the runtime directory was not safe to use: the process then runs as the
  // first instance with no lock and no socket (no hand-over either way). To be logged.
  std::optional<std::string> refused_runtime_dir;
};

// The runtime directory: $XDG_RUNTIME_DIR, else a private directory under the temp dir
// (created 0700; an error text when it exists but is not this user's private directory).
korvane::Result<std::filesystem::path> runtime_dir();

// Takes the lock or hands `self` over to the instance that holds it. Errors when the
// running instance cannot be reached.
korvane::Result<Acquired> acquire(const std::string& identifier, const Handover& self);

}  // namespace fw::single_instance

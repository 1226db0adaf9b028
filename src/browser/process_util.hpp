#pragma once
// Child processes for the browser runtime: started without a shell (posix_spawn), with
// only the standard streams inherited, reaped per process id (never a wait for any
// child), and waited for without blocking a pool thread (pidfd).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "framework/runtime.hpp"

namespace browser::process {

struct Child {
  int pid = -1;
  int stdout_fd = -1;  // read end when piped, else -1 (owned by the caller)
  int stderr_fd = -1;
  int stdin_fd = -1;   // write end when piped
};

struct SpawnOptions {
  bool search_path = false;  // find the program by name through PATH
  bool pipe_stdout = false;
  bool pipe_stderr = false;
  bool pipe_stdin = false;  // otherwise inherited
};

// Starts `program` with `args` (argv[0] is the program itself). Error text is the
// system's, e.g. "No such file or directory (os error 2)".
korvane::Result<Child> spawn(const std::string& program, const std::vector<std::string>& args, SpawnOptions options);

// Waits until the child ends and reaps it; gives its wait status, or none when it
// cannot be waited for (not our child, already reaped).
fw::awaitable<std::optional<int>> wait_child(int pid);

// Reads a descriptor to its end and closes it; gives what was read.
fw::awaitable<std::string> read_to_end(int fd);
// Reads and discards a descriptor's data until its end, then closes it (keeps a child
// from blocking on a full pipe).
fw::awaitable<void> drain(int fd);

// Runs a program found through PATH with stdio inherited and waits for it to end.
// Success means it could be started and waited for, whatever its exit status.
fw::awaitable<korvane::Result<void>> run_inherited(const std::string& program, const std::vector<std::string>& args);

// Whether a process id may be signalled at all: never 0 (the process group), never one
// that would read as negative (-1 is every process).
bool is_signallable_pid(std::uint32_t pid);

// The system error text in the agent's form: "{message} (os error {n})".
std::string os_error_text(int err);

// Lossy UTF-8: invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);
// Unicode lower case (simple case mapping) of UTF-8 text.
std::string to_lower_unicode(std::string_view text);

}  // namespace browser::process

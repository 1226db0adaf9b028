#pragma once
// Small file-descriptor helpers for files written beside the one they replace (a store
// file, an update of the program): a new name of their own, every byte written, errors
// with their system text.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// "No such file or directory (os error 2)".
std::string os_error(int err);

// Writes all of `data` to `fd`; 0, or the errno of the failed write.
int write_all(int fd, std::string_view data);

// A new file in `dir` named `prefix`, the process id, "-" and a counter, created
// exclusively (no other writer shares it) and readable by the owner only. `fd` is -1 on
// failure, with `err` the errno (EEXIST when no free name was found).
struct ExclusiveFile {
  int fd = -1;
  std::filesystem::path path;
  int err = 0;
};
ExclusiveFile create_exclusive_file(const std::filesystem::path& dir, const std::string& prefix);

// Removes the files in `dir` that create_exclusive_file named with `prefix` for a process
// that has ended: names of exactly the form `prefix`, digits, "-" and digits, whose
// process (the first digits) ended before it renamed or removed its file. Anything else
// stays: other names that begin with `prefix` (another file's prefix can begin with this
// one), the files of a running process, also one of another user, and those of the
// calling process, which may be writing them now (one file open twice in one process).
// Gives the paths removed.
std::vector<std::filesystem::path> remove_files_of_ended_processes(const std::filesystem::path& dir,
                                                                   const std::string& prefix);

}  // namespace fw

#pragma once
// The running program's own file and starting it again (restart, and restart after an
// update replaced that file).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace fw {

// The path of the running executable, read once at the first call (the application
// builder makes that call at start). An update renames a new file over it; the path
// then names the new program while /proc/self/exe still names the old, deleted one.
const std::filesystem::path& executable_path();

// The arguments the process was started with (argv[0] first).
std::vector<std::string> process_args();

// A link of the application's scheme, matched in any case (as a cold start reads them).
bool is_deep_link(std::string_view arg);

// Starts the program at executable_path() again with this process's arguments, less
// deep links (those were delivered already). The caller then ends this process.
korvane::Result<void> relaunch();

}  // namespace fw

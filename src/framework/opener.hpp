#pragma once
// Hands URLs and files to the desktop: the system's URL opener ("xdg-open" here, "open"
// on macOS), started by name through the search path without a shell.
#include <string>

#include "common/result.hpp"

namespace fw::opener {

// Starts the opener with this one argument and does not wait for it.
korvane::Result<void> open_external(const std::string& target);

// Shows a file in the desktop's file manager (org.freedesktop.FileManager1.ShowItems),
// else opens its folder.
korvane::Result<void> reveal_in_file_manager(const std::string& path);

}  // namespace fw::opener

#pragma once
// Registers the application as the handler of its URL scheme with the desktop: a .desktop
// file under $XDG_DATA_HOME/applications that claims x-scheme-handler/<scheme>, made the
// default handler when the file is (re)written.
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace fw::desktop_entry {

// The entry's text for this executable (Exec quoted per the desktop entry rules).
std::string render(const std::string& name, const std::filesystem::path& exe, const std::string& scheme);

// Writes the entry when it is missing or names another executable; gives its path.
korvane::Result<std::filesystem::path> install(const std::string& identifier, const std::string& name,
                                               const std::string& scheme);

}  // namespace fw::desktop_entry

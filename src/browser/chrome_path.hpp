#pragma once
// Finds the installed Chrome for Testing: reads "chrome-info.json" in "chrome-binaries"
// of the application data directory and checks the executable it names. Nothing is
// cached: every call reads the disk again.
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "common/result.hpp"
#include "framework/app.hpp"
#include "messages/strict_json.hpp"

namespace browser::chrome_path {

// The contents of "chrome-info.json" as the lookup reads it.
struct ChromeMetadata {
  std::string platform;
  std::string buildId;
  std::string executablePath;
  std::string downloadedAt;
};
const korvane::strict_json::RecordSpec<ChromeMetadata>& record_spec(std::type_identity<ChromeMetadata>);

// Reads the text of a metadata file; errors are the JSON reader's texts.
korvane::Result<ChromeMetadata> read_metadata(std::string_view text);

// The directories that may hold an installation, in the order they are tried.
std::vector<std::filesystem::path> candidate_dirs(const std::filesystem::path& data_dir);
// The metadata path of every candidate, as display texts.
std::vector<std::string> chrome_info_paths(const std::vector<std::filesystem::path>& candidates);

// The application data directory, or "Failed to get app data directory: {}".
korvane::Result<std::filesystem::path> app_data_dir(const fw::AppHandle& app);

// The executable's path (the stored `executablePath`, unchanged) once it is verified to
// exist and to carry an execute bit; otherwise the user-facing error text. Blocking
// (file system only); logs its diagnostics.
korvane::Result<std::string> get_chrome_path(const fw::AppHandle& app);

}  // namespace browser::chrome_path

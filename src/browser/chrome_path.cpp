/*
 * Locates the Chrome for Testing executable that a download left under the app data directory.
 * get_chrome_path walks the candidate directories (here only data_dir/"chrome-binaries"). Each
 * directory must exist and hold a readable chrome-info.json, which is parsed strictly into
 * ChromeMetadata. The executable path recorded there must then exist and carry an execute bit. A
 * missing directory or file only moves on to the next candidate and is kept as a diagnostic, but a
 * present file that fails to parse ends the search at once. Every failure logs detail and returns
 * a multi-line message for the user.
 */
#include "browser/chrome_path.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "browser/files.hpp"
#include "common/platform.hpp"
#include "framework/log.hpp"

namespace browser::chrome_path {
namespace {

constexpr std::string_view kTarget = "korvane_app_lib::browser::chrome_path";
namespace fs = std::filesystem;

// stat follows symlinks, so a dangling link counts as missing. Any stat failure, including a
// permission error, reads as absent.
bool exists_following_links(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// Lists the parent of a missing executable, to show what the download left behind.
void log_parent(const fs::path& exe) {
  // A path with no parent, or whose parent is itself (the root), has nothing to list.
  if (!exe.has_parent_path() || exe.parent_path() == exe) return;
  fs::path parent = exe.parent_path();
  if (!exists_following_links(parent)) {
    klog::error(kTarget, "Parent directory does not exist: {}", parent.string());
    return;
  }
  klog::error(kTarget, "Parent directory exists: {}", parent.string());
  std::error_code ec;
  // The error_code overloads make an unreadable directory, or a failing step, end the listing
  // instead of throwing. The listing only feeds the log.
  fs::directory_iterator it(parent, ec);
  if (ec) return;
  klog::error(kTarget, "Contents of parent directory:");
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    klog::error(kTarget, "  - {}", it->path().string());
  }
}

}  // namespace

const korvane::strict_json::RecordSpec<ChromeMetadata>& record_spec(std::type_identity<ChromeMetadata>) {
  // Built once, on the first call, as a function-local static. All four keys are required, so a
  // document missing any of them fails read_metadata.
  static const auto spec = korvane::strict_json::RecordSpec<ChromeMetadata>("struct ChromeMetadata", 4)
                               .required("platform", &ChromeMetadata::platform)
                               .required("buildId", &ChromeMetadata::buildId)
                               .required("executablePath", &ChromeMetadata::executablePath)
                               .required("downloadedAt", &ChromeMetadata::downloadedAt);
  return spec;
}

korvane::Result<ChromeMetadata> read_metadata(std::string_view text) {
  return korvane::strict_json::read_text<ChromeMetadata>(text);
}

// Yields the same single directory that get_chrome_path builds inline below.
std::vector<fs::path> candidate_dirs(const fs::path& data_dir) { return {data_dir / "chrome-binaries"}; }

// Appends "chrome-info.json" to each directory, in order; these paths fill the "Searched
// locations" list of the not-found error.
std::vector<std::string> chrome_info_paths(const std::vector<fs::path>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back((c / "chrome-info.json").string());
  return out;
}

korvane::Result<fs::path> app_data_dir(const fw::AppHandle& app) {
  // A null handle and an empty data path fail with different texts, so the log tells them apart.
  if (!app) return korvane::fail("Failed to get app data directory: no application handle");
  const auto& dir = app->paths().data_dir;
  if (dir.empty()) return korvane::fail("Failed to get app data directory: unknown path");
  return dir;
}

korvane::Result<std::string> get_chrome_path(const fw::AppHandle& app) {
  klog::info(kTarget, "Looking for Chrome for Testing (platform: {})", platform::kChromePlatform);
  klog::info(kTarget, "Production mode: checking app data directory");

  auto data_dir = app_data_dir(app);
  if (!data_dir) return korvane::fail(data_dir.error());

  fs::path candidate = *data_dir / "chrome-binaries";
  klog::info(kTarget, "Checking: {}", candidate.string());
  std::vector<fs::path> candidates{candidate};

  std::vector<std::string> diagnostics;
  std::optional<ChromeMetadata> found;
  for (const auto& dir : candidates) {
    fs::path meta_path = dir / "chrome-info.json";
    klog::debug(kTarget, "Trying metadata at: {}", meta_path.string());
    // The directory is tested before the file, so the diagnostic names the level that is missing.
    if (!exists_following_links(dir)) {
      diagnostics.push_back(fmt::format("  ❌ Directory does not exist: {}", dir.string()));
      continue;
    }
    if (!exists_following_links(meta_path)) {
      diagnostics.push_back(fmt::format("  ❌ chrome-info.json not found in: {}", dir.string()));
      continue;
    }
    auto text = files::read_utf8_file(meta_path);
    if (!text) {
      diagnostics.push_back(
          fmt::format("  ❌ Cannot read chrome-info.json at {} (error: {})", meta_path.string(), text.error()));
      continue;
    }
    // A corrupt file does not fall through to later candidates: the raw text is logged and the
    // error returned at once.
    auto record = read_metadata(*text);
    if (!record) {
      klog::error(kTarget, "Corrupted metadata file content: {}", *text);
      return korvane::fail(fmt::format(
          "Chrome metadata file is corrupted at {}. Error: {}\nPlease re-download Chrome from Settings → Browser "
          "Setup.",
          meta_path.string(), record.error()));
    }
    klog::info(kTarget, "✓ Chrome for Testing metadata found in: {}", dir.string());
    found = std::move(*record);
    break;
  }

  // The diagnostics go only to the log. The returned message lists the searched metadata paths,
  // one per line.
  if (!found) {
    klog::error(kTarget, "Chrome for Testing not found. Diagnostic information:");
    for (const auto& line : diagnostics) klog::error(kTarget, "{}", line);
    std::string searched;
    for (const auto& p : chrome_info_paths(candidates)) {
      if (!searched.empty()) searched += "\n";
      searched += p;
    }
    return korvane::fail(fmt::format(
        "Chrome for Testing is not installed or metadata file is missing.\n\nSearched locations:\n{}\n\n"
        "Troubleshooting:\n1. Go to Settings → Browser Setup\n2. Click 'Download Chrome for Testing'\n3. Wait for "
        "download to complete\n4. If problem persists, check app permissions in System Settings",
        searched));
  }

  klog::info(kTarget, "Found Chrome metadata: version {}, platform {}", found->buildId, found->platform);
  klog::info(kTarget, "Chrome executable path from metadata: {}", found->executablePath);

  const fs::path exe(found->executablePath);
  // The recorded path is used as given; a relative path would resolve against the process's
  // working directory.
  if (!exists_following_links(exe)) {
    klog::error(kTarget, "Chrome executable missing at: {}", found->executablePath);
    log_parent(exe);
    return korvane::fail(fmt::format(
        "Chrome executable not found at: {}\n\nThe metadata file exists but the Chrome binary is missing. This may "
        "happen if:\n- Download was interrupted\n- Files were deleted manually\n- Extraction failed\n\nPlease "
        "re-download Chrome from Settings → Browser Setup.",
        found->executablePath));
  }

  // A second stat reads the mode bits. If it fails after the existence check passed, errno's text
  // is reported.
  struct stat st{};
  if (::stat(exe.c_str(), &st) != 0)
    return korvane::fail(fmt::format("Failed to read Chrome file metadata: {}", files::os_error_text(errno)));
  const std::uint32_t mode = static_cast<std::uint32_t>(st.st_mode);
  klog::debug(kTarget, "Chrome file permissions: {:o}", mode);
  // 0111 tests the owner, group and other execute bits together. For example, mode 100644 fails,
  // while 100744 passes even when the current user is not the owner. The {:o} output includes the
  // file-type bits.
  if ((mode & 0111) == 0) {
    klog::error(kTarget, "Chrome is not executable: {} (permissions: {:o})", found->executablePath, mode);
    return korvane::fail(fmt::format(
        "Chrome is not executable: {}\nCurrent permissions: {:o}\n\nThis may happen if:\n- File was modified after "
        "download\n- Filesystem doesn't support executable bit\n\nPlease re-download Chrome from Settings → Browser "
        "Setup.",
        found->executablePath, mode));
  }

  klog::info(kTarget, "✓ Chrome for Testing verified at: {}", found->executablePath);
  // The path is returned exactly as the metadata records it, not normalized.
  return found->executablePath;
}

}  // namespace browser::chrome_path

/*
 * Manages profile directories under "browser-profiles" in the app data directory: each is created
 * with a random UUID name and a metadata file, listed by reading every subdirectory's metadata,
 * and deleted by removing its whole tree. Every id that comes from a caller must pass is_uuid
 * before it is joined to the base path. get_profiles_base_dir creates the base directory on each
 * call, so listing, creating and deleting work on a fresh install. The cmd functions read the
 * command arguments, run listing and deletion through spawn_blocking, and turn results into JSON.
 */
#include "browser/profiles.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>

#include "browser/chrome_path.hpp"
#include "browser/files.hpp"
#include "framework/log.hpp"

namespace browser::profiles {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "korvane_app_lib::browser::profiles";
constexpr std::string_view kMetadataFile = "profile-metadata.json";
constexpr std::size_t kMaxName = 100;
constexpr std::size_t kMaxDescription = 500;

// Uses stat, so a symlink counts only if its target exists, and any stat failure, including a
// permission error, reads as absent.
bool path_exists(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

std::int64_t unix_now() {
  using namespace std::chrono;
  // Whole seconds since the Unix epoch; created_at and last_used both use this unit.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The 8-4-4-4-12 layout: 36 characters, hyphens at offsets 8, 13, 18 and 23, hex digits everywhere
// else.
bool is_hyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

// Decodes the code point at `i` (input is valid UTF-8) and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The length comes from the lead byte: 110xxxxx gives 2, 1110xxxx gives 3, any other byte at or
  // above 0x80 gives 4. A sequence running past the end yields the byte itself with length 1, so
  // the caller still advances.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
  if (i + n > s.size()) return {c, 1};
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  // Example: bytes E3 80 80 start from 0x3, then two rounds of shift-by-6 with zero payloads give
  // 0x3000, which is_space accepts.
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, n};
}

// Unicode White_Space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// True for an empty string and for one made only of White_Space code points, so a name of a lone
// ideographic space is rejected like one of spaces or tabs.
bool blank_after_trim(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, n] = decode_at(s, i);
    if (!is_space(cp)) return false;
    i += n;
  }
  return true;
}

fw::json opt_json(const std::optional<std::string>& v) { return v ? fw::json(*v) : fw::json(nullptr); }
fw::json opt_json(const std::optional<std::int64_t>& v) { return v ? fw::json(*v) : fw::json(nullptr); }

}  // namespace

fw::json to_json(const BrowserProfile& p) {
  fw::json j = fw::json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["description"] = opt_json(p.description);
  j["created_at"] = p.created_at;
  j["last_used"] = opt_json(p.last_used);
  return j;
}

// stable_sort keeps equal entries in directory order. Example: uses at 200 and 100 plus a
// never-used profile created at 300 order as 200, 100, 300.
void sort_profiles(std::vector<BrowserProfile>& profiles) {
  std::stable_sort(profiles.begin(), profiles.end(), [](const BrowserProfile& a, const BrowserProfile& b) {
    if (a.last_used && b.last_used) return *a.last_used > *b.last_used;
    // Exactly one side has a last use here; a comes first only if it is that side.
    if (a.last_used || b.last_used) return a.last_used.has_value();
    return a.created_at > b.created_at;
  });
}

bool is_uuid(std::string_view id) {
  switch (id.size()) {
    // Thirty-two hex digits with no separators, upper or lower case.
    case 32: return std::all_of(id.begin(), id.end(), is_hex);
    case 36: return is_hyphenated(id);
    // The braced form is the 36-character form plus two braces (38), and "urn:uuid:" adds nine
    // characters (45).
    case 38: return id.front() == '{' && id.back() == '}' && is_hyphenated(id.substr(1, 36));
    case 45: return id.starts_with("urn:uuid:") && is_hyphenated(id.substr(9));
    default: return false;
  }
}

korvane::Result<fs::path> get_profiles_base_dir(const fw::AppHandle& app) {
  auto data_dir = chrome_path::app_data_dir(app);
  if (!data_dir) return korvane::fail(data_dir.error());
  fs::path dir = *data_dir / "browser-profiles";
  std::error_code ec;
  // No error if the directory already exists, so calling this each time is harmless.
  fs::create_directories(dir, ec);
  if (ec) return korvane::fail("Failed to create profiles directory: " + files::error_text(ec));
  return dir;
}

korvane::Result<fs::path> get_profile_path(const fw::AppHandle& app, const std::string& profile_id) {
  if (!is_uuid(profile_id)) return korvane::fail("Invalid profile ID format");
  auto base = get_profiles_base_dir(app);
  if (!base) return korvane::fail(base.error());
  fs::path dir = *base / profile_id;
  // Only existence is checked; a plain file of that name would pass.
  if (!path_exists(dir)) return korvane::fail(fmt::format("Profile {} does not exist", profile_id));
  return dir;
}

fw::awaitable<korvane::Result<void>> update_profile_last_used(fw::AppHandle app, std::string profile_id) {
  if (!is_uuid(profile_id)) co_return korvane::fail("Invalid profile ID format");
  auto dir = get_profile_path(app, profile_id);
  if (!dir) co_return korvane::fail(dir.error());
  const fs::path file = *dir / std::string(kMetadataFile);
  if (!path_exists(file)) co_return korvane::fail("Profile metadata not found");
  auto text = files::read_utf8_file(file);
  if (!text) co_return korvane::fail("Failed to read metadata: " + text.error());
  auto meta = read_metadata(*text);
  if (!meta) co_return korvane::fail("Failed to parse metadata: " + meta.error());
  // Only last_used changes; the other fields are written back as read, rewriting the whole file.
  meta->last_used = unix_now();
  auto out = write_metadata(*meta);
  if (!out) co_return korvane::fail("Failed to serialize metadata: " + out.error());
  if (auto w = files::write_file(file, *out); !w) co_return korvane::fail("Failed to write metadata: " + w.error());
  co_return korvane::Result<void>{};
}

korvane::Result<std::vector<BrowserProfile>> list_profiles(const fw::AppHandle& app) {
  auto base = get_profiles_base_dir(app);
  if (!base) return korvane::fail(base.error());
  std::error_code ec;
  fs::directory_iterator it(*base, ec);
  if (ec) return korvane::fail("Failed to read profiles directory: " + files::error_text(ec));

  std::vector<BrowserProfile> profiles;
  // increment(ec) reports a failed advance through ec instead of throwing; it is checked at the
  // top of the next round and again after the loop.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return korvane::fail("Failed to read directory entry: " + files::error_text(ec));
    const fs::path dir = it->path();
    std::error_code dec;
    // Plain files, and entries whose type cannot be read, are skipped silently.
    if (!fs::is_directory(dir, dec)) continue;
    const fs::path file = dir / std::string(kMetadataFile);
    if (!path_exists(file)) continue;
    auto text = files::read_utf8_file(file);
    // A broken metadata file skips only that profile, with a warning, so the others are still
    // listed.
    if (!text) {
      klog::warn(kTarget, "Failed to read metadata file {}: {}", files::debug_path(file), text.error());
      continue;
    }
    auto meta = read_metadata(*text);
    if (!meta) {
      klog::warn(kTarget, "Failed to parse metadata for {}: {}", files::debug_path(dir), meta.error());
      continue;
    }
    std::string id = dir.filename().native();
    // A directory name that is not valid UTF-8 is listed with an empty id.
    if (!files::valid_utf8(id)) id.clear();
    profiles.push_back(BrowserProfile{std::move(id), std::move(meta->name), std::move(meta->description),
                                      meta->created_at, meta->last_used});
  }
  if (ec) return korvane::fail("Failed to read directory entry: " + files::error_text(ec));
  sort_profiles(profiles);
  klog::info(kTarget, "Found {} browser profiles", profiles.size());
  return profiles;
}

korvane::Result<BrowserProfile> create_profile(const fw::AppHandle& app, const std::string& name,
                                               const std::optional<std::string>& description) {
  klog::info(kTarget, "Command: create_browser_profile - {}", name);
  if (blank_after_trim(name)) return korvane::fail("Profile name cannot be empty");
  if (files::char_count(name) > kMaxName) return korvane::fail("Profile name is too long (max 100 characters)");
  if (description && files::char_count(*description) > kMaxDescription)
    return korvane::fail("Profile description is too long (max 500 characters)");
  auto base = get_profiles_base_dir(app);
  if (!base) return korvane::fail(base.error());

  // Each thread gets its own generator, made on first use, so concurrent creates never share one.
  static thread_local boost::uuids::random_generator generator;
  const std::string id = boost::uuids::to_string(generator());
  const fs::path dir = *base / id;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return korvane::fail("Failed to create profile directory: " + files::error_text(ec));

  ProfileMetadata meta{name, description, unix_now(), std::nullopt};
  auto text = write_metadata(meta);
  if (!text) return korvane::fail("Failed to serialize metadata: " + text.error());
  if (auto w = files::write_file(dir / std::string(kMetadataFile), *text); !w)
    return korvane::fail("Failed to write metadata file: " + w.error());
  klog::info(kTarget, "Created browser profile: {} ({})", name, id);
  // Name and description are returned as given, untrimmed; last_used starts out absent.
  return BrowserProfile{id, name, description, meta.created_at, std::nullopt};
}

korvane::Result<void> delete_profile(const fw::AppHandle& app, const std::string& profile_id) {
  klog::info(kTarget, "Command: delete_browser_profile - {}", profile_id);
  if (!is_uuid(profile_id)) return korvane::fail("Invalid profile ID format");
  auto base = get_profiles_base_dir(app);
  if (!base) return korvane::fail(base.error());
  const fs::path dir = *base / profile_id;
  if (!path_exists(dir)) return korvane::fail(fmt::format("Profile {} does not exist", profile_id));
  std::error_code ec;
  // remove_all deletes the whole tree, browser data included; the existence check above makes a
  // missing profile fail instead of succeeding with nothing removed.
  fs::remove_all(dir, ec);
  if (ec) return korvane::fail("Failed to delete profile directory: " + files::error_text(ec));
  klog::info(kTarget, "Deleted browser profile: {}", profile_id);
  return {};
}

namespace cmd {

fw::awaitable<korvane::Result<fw::json>> list_browser_profiles(fw::AppHandle app, commands::CommandArgs) {
  klog::info(kTarget, "Command: list_browser_profiles");
  // g++ 12 mishandles temporaries inside co_await: bind the work and its awaitable first.
  auto work = [app] { return list_profiles(app); };
  // Listing reads the disk, so it runs through spawn_blocking rather than on the calling
  // coroutine's thread.
  auto task = fw::spawn_blocking(std::move(work));
  auto list = co_await std::move(task);
  if (!list) co_return korvane::fail(list.error());
  fw::json out = fw::json::array();
  for (const auto& p : *list) out.push_back(to_json(p));
  co_return out;
}

fw::awaitable<korvane::Result<fw::json>> create_browser_profile(fw::AppHandle app, commands::CommandArgs args) {
  auto name = args.text("name");
  if (!name) co_return korvane::fail(name.error());
  auto description = args.opt_text("description");
  if (!description) co_return korvane::fail(description.error());
  // Unlike listing and deletion, creation runs inline in the coroutine.
  auto created = create_profile(app, *name, *description);
  if (!created) co_return korvane::fail(created.error());
  co_return to_json(*created);
}

fw::awaitable<korvane::Result<fw::json>> delete_browser_profile(fw::AppHandle app, commands::CommandArgs args) {
  auto id = args.text("profileId");
  if (!id) co_return korvane::fail(id.error());
  // The id is copied into the closure, so the blocking work owns it while it runs.
  auto work = [app, pid = *id] { return delete_profile(app, pid); };
  auto task = fw::spawn_blocking(std::move(work));
  auto r = co_await std::move(task);
  if (!r) co_return korvane::fail(r.error());
  co_return fw::json(nullptr);
}

}  // namespace cmd

}  // namespace browser::profiles

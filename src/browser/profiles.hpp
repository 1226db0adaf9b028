#pragma once
// Browser profiles: persistent user-data directories under "browser-profiles" of the
// application data directory, each named by a UUID and holding "profile-metadata.json".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "browser/profile_metadata.hpp"
#include "common/result.hpp"
#include "framework/app.hpp"
#include "messages/strict_json.hpp"
#include "state/command_args.hpp"

namespace browser::profiles {

// A profile as the interface receives it.
struct BrowserProfile {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_used;
};
fw::json to_json(const BrowserProfile& p);  // keys in declaration order, null for none

// Used profiles first (most recent use first), then never-used ones (most recent creation
// first); ties keep their order.
void sort_profiles(std::vector<BrowserProfile>& profiles);

// Whether the text is a UUID in one of the usual forms (hyphenated, 32 hex digits,
// braced, "urn:uuid:").
bool is_uuid(std::string_view id);

korvane::Result<std::filesystem::path> get_profiles_base_dir(const fw::AppHandle& app);
korvane::Result<std::filesystem::path> get_profile_path(const fw::AppHandle& app, const std::string& profile_id);
fw::awaitable<korvane::Result<void>> update_profile_last_used(fw::AppHandle app, std::string profile_id);

korvane::Result<std::vector<BrowserProfile>> list_profiles(const fw::AppHandle& app);
korvane::Result<BrowserProfile> create_profile(const fw::AppHandle& app, const std::string& name,
                                               const std::optional<std::string>& description);
korvane::Result<void> delete_profile(const fw::AppHandle& app, const std::string& profile_id);

// Bodies of the three commands of the command table.
namespace cmd {
fw::awaitable<korvane::Result<fw::json>> list_browser_profiles(fw::AppHandle app, commands::CommandArgs args);
fw::awaitable<korvane::Result<fw::json>> create_browser_profile(fw::AppHandle app, commands::CommandArgs args);
fw::awaitable<korvane::Result<fw::json>> delete_browser_profile(fw::AppHandle app, commands::CommandArgs args);
}  // namespace cmd

}  // namespace browser::profiles

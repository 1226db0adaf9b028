#pragma once
// The content of a browser profile's "profile-metadata.json" (profiles.hpp), read and
// written here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/result.hpp"
#include "messages/strict_json.hpp"

namespace browser::profiles {

// The content of "profile-metadata.json".
struct ProfileMetadata {
  std::string name;
  std::optional<std::string> description;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_used;
};
const korvane::strict_json::RecordSpec<ProfileMetadata>& record_spec(std::type_identity<ProfileMetadata>);

// Pretty JSON, two-space indentation, keys in declaration order, no final line feed.
korvane::Result<std::string> write_metadata(const ProfileMetadata& m);
korvane::Result<ProfileMetadata> read_metadata(std::string_view text);

}  // namespace browser::profiles

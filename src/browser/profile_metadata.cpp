/*
 * Converts ProfileMetadata to and from the text of profile-metadata.json. Writing builds an
 * ordered object by hand, so keys come out as name, description, created_at, last_used, with null
 * for absent values; reading goes through the record spec below.
 */
#include "browser/profile_metadata.hpp"

#include <nlohmann/json.hpp>

namespace browser::profiles {
namespace {

using json = nlohmann::ordered_json;

json opt_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json opt_json(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

const korvane::strict_json::RecordSpec<ProfileMetadata>& record_spec(std::type_identity<ProfileMetadata>) {
  // Built once, on the first call; its four fields match the four keys write_metadata emits, with
  // description and last_used optional.
  static const auto spec = korvane::strict_json::RecordSpec<ProfileMetadata>("struct ProfileMetadata", 4)
                               .required("name", &ProfileMetadata::name)
                               .optional("description", &ProfileMetadata::description)
                               .required("created_at", &ProfileMetadata::created_at)
                               .optional("last_used", &ProfileMetadata::last_used);
  return spec;
}

korvane::Result<std::string> write_metadata(const ProfileMetadata& m) {
  json j = json::object();
  j["name"] = m.name;
  j["description"] = opt_json(m.description);
  j["created_at"] = m.created_at;
  j["last_used"] = opt_json(m.last_used);
  try {
    // The strict handler makes dump throw on a string with invalid UTF-8, which is turned into a
    // failed Result here.
    return j.dump(2, ' ', false, json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return korvane::fail(e.what());
  }
}

korvane::Result<ProfileMetadata> read_metadata(std::string_view text) {
  return korvane::strict_json::read_text<ProfileMetadata>(text);
}

}  // namespace browser::profiles

/*
 * Turns a deep-link payload into URL texts, accepting it only when every entry is a string that
 * parses as a URI; the first bad entry discards all entries collected so far.
 */
#include "deep_link_urls.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace lib {

std::optional<std::vector<std::string>> read_deep_link_urls(const nlohmann::ordered_json& payload) {
  if (!payload.is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const auto& entry : payload) {
    if (!entry.is_string()) return std::nullopt;
    auto parsed = boost::urls::parse_uri(entry.get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    boost::urls::url u(*parsed);
    u.normalize_scheme();
    urls.emplace_back(u.buffer());
  }
  return urls;
}

}  // namespace lib

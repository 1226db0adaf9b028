// The updater's pieces that need no network: release versions, the endpoint's
// placeholders and the release manifest (updater.hpp). The plug-in is in updater.cpp.
#include "updater/updater.hpp"

#include "common/platform.hpp"

namespace fw::updater {
namespace {

bool parse_number(std::string_view s, std::uint64_t& out) {
  // Refuses an empty text, a leading zero ("0" alone is allowed) and more than 19 digits, which
  // keeps the value below the uint64 limit.
  if (s.empty() || (s.size() > 1 && s[0] == '0') || s.size() > 19) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

bool numeric(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Empty pieces are kept: "1..2" gives three parts and an empty text gives one empty part, so
// callers see the gap and reject it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto p = s.find(sep);
    out.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return out;
    s.remove_prefix(p + 1);
  }
}

}  // namespace

// Accepts an optional leading 'v', then major.minor.patch, then an optional pre-release after the
// first '-' and build metadata after '+'. Build metadata is checked but not kept. Example:
// "v1.2.3-rc.1+b.5" gives 1, 2, 3 with pre-release ["rc", "1"].
std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = text.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (id.empty() || id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
                            std::string_view::npos)
        return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    // A '-' with nothing after it, as in "1.2.3-", is refused.
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  Version v;
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch))
    return std::nullopt;
  if (!pre.empty())
    for (auto id : split(pre, '.')) {
      std::string s(id);
      if (s.empty() || s.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
                           std::string::npos)
        return std::nullopt;
      std::uint64_t ignored;
      // A numeric identifier must also pass parse_number, so "01", or one of more than 19 digits,
      // is refused.
      if (numeric(s) && !parse_number(s, ignored)) return std::nullopt;  // no leading zeros
      v.pre.push_back(std::move(s));
    }
  return v;
}

// Returns -1, 0 or 1; pre-release identifiers are compared one by one after the three numbers.
int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release ranks above its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    if (x == y) continue;
    bool xn = numeric(x), yn = numeric(y);
    // Without leading zeros a longer number is larger, so "10" beats "9"; numbers of equal length
    // compare as strings.
    if (xn && yn) return x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : (x < y ? -1 : 1);
    if (xn != yn) return xn ? -1 : 1;  // numeric identifiers rank lower
    // Two non-numeric identifiers compare byte by byte.
    return x < y ? -1 : 1;
  }
  if (a.pre.size() == b.pre.size()) return 0;
  // When every shared identifier is equal, the longer list ranks higher: 1.0.0-alpha.1 is above
  // 1.0.0-alpha.
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

bool version_newer(const std::string& candidate, const std::string& current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  // If either side does not parse, the candidate never counts as newer.
  return a && b && compare(*a, *b) > 0;
}

std::string target_name() { return platform::kMacos ? "darwin" : "linux"; }

std::string platform_key() { return target_name() + "-" + std::string(platform::kArch); }

std::string expand_endpoint(std::string url) {
  const std::pair<std::string, std::string> subs[] = {{"{{target}}", target_name()},
                                                      {"{{arch}}", std::string(platform::kArch)}};
  for (const auto& [from, to] : subs)
    for (auto pos = url.find(from); pos != std::string::npos; pos = url.find(from, pos + to.size()))
      url.replace(pos, from.size(), to);
  return url;
}

korvane::Result<Release> read_manifest(std::string_view body, const std::string& platform) {
  using json = nlohmann::ordered_json;
  // ordered_json keeps the manifest's key order, so the offered platforms are listed as they were
  // written.
  json m;
  try {
    m = json::parse(body);
  } catch (const json::exception& e) {  // parse_error, and out_of_range for a number too large
    return korvane::fail(std::string("the release manifest is not valid JSON: ") + e.what());
  }
  if (!m.is_object()) return korvane::fail("the release manifest is not a JSON object");
  if (!m.contains("version") || !m["version"].is_string())
    return korvane::fail("the release manifest holds no version");
  Release r;
  r.version = m["version"].get<std::string>();
  if (!parse_version(r.version))
    return korvane::fail("the release manifest's version \"" + r.version + "\" is not a semantic version");
  // A date or notes entry that is absent or not a string becomes null rather than an error.
  r.date = m.contains("pub_date") && m["pub_date"].is_string() ? m["pub_date"] : json(nullptr);
  r.notes = m.contains("notes") && m["notes"].is_string() ? m["notes"] : json(nullptr);
  if (!m.contains("platforms") || !m["platforms"].is_object())
    return korvane::fail("the release manifest lists no platforms");
  const auto& platforms = m["platforms"];
  if (!platforms.contains(platform)) {
    std::string offered;
    for (const auto& [k, v] : platforms.items()) offered += (offered.empty() ? "" : ", ") + k;
    return korvane::fail("the release manifest has no build for " + platform + " (it offers: " +
                         (offered.empty() ? "none" : offered) + ")");
  }
  const auto& entry = platforms[platform];
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string())
    return korvane::fail("the release manifest gives no download address for " + platform);
  r.url = entry["url"].get<std::string>();
  if (r.url.rfind("https://", 0) != 0)
    return korvane::fail("the download address for " + platform + " does not use https: " + r.url);
  // The signature is optional here: when it is absent or not a string, r.signature keeps its
  // default.
  if (entry.contains("signature") && entry["signature"].is_string()) r.signature = entry["signature"].get<std::string>();
  return r;
}

}  // namespace fw::updater

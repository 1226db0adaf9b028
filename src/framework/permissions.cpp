/*
 * Decides whether a window's page may make a call, and which URLs that call may reach.
 * Authority::from_json reads allowed and denied entries per key, numbered scopes, and global
 * scopes per plug-in. check refuses a call on a matching denial; otherwise it collects the scopes
 * of the matching allowed entries and the plug-in's global scope into a CallScope. url_admitted
 * tests a URL against that CallScope's deny and allow lists through url_pattern_match, which
 * compares scheme, host, port and path as globs.
 */
#include "framework/permissions.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace fw::permissions {
namespace {

using nlohmann::json;

// The cast keeps bytes above 127 from reaching tolower as negative values.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Lets ":443" on https match a URL with no port, and the reverse. Any other scheme gets "", which
// never equals a port that is present.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return "";
}

struct PatternParts {
  std::string scheme, host, port, path;
  bool has_port = false;
};

std::optional<PatternParts> split_pattern(std::string_view p) {
  auto sep = p.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  PatternParts out;
  out.scheme = lower(p.substr(0, sep));
  auto rest = p.substr(sep + 3);
  auto slash = rest.find('/');
  auto authority = rest.substr(0, slash);
  out.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  if (auto q = out.path.find_first_of("?#"); q != std::string::npos) out.path.erase(q);
  auto colon = authority.rfind(':');
  // A colon followed by ']' lies inside a bracketed IPv6 host: "[::1]" has no port, while
  // "[::1]:80" splits at its last colon.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    out.host = lower(authority.substr(0, colon));
    out.port = std::string(authority.substr(colon + 1));
    out.has_port = true;
  } else {
    out.host = lower(authority);
  }
  if (out.host.empty()) return std::nullopt;
  return out;
}

// An entry applies to local pages unless it says otherwise. Window names that are not strings are
// skipped, and the scope is read only when it is an integer.
Authority::Entry read_entry(const json& j) {
  Authority::Entry e;
  e.local = j.value("local", true);
  if (j.contains("windows") && j["windows"].is_array())
    for (const auto& w : j["windows"])
      if (w.is_string()) e.windows.push_back(w.get<std::string>());
  if (j.contains("scope") && j["scope"].is_number_integer()) e.scope = j["scope"].get<long>();
  return e;
}

// Allow and deny items stay raw JSON; url_admitted uses only objects with a string "url".
Scope read_scope(const json& j) {
  Scope s;
  if (j.contains("allow") && j["allow"].is_array())
    for (const auto& v : j["allow"]) s.allow.push_back(v);
  if (j.contains("deny") && j["deny"].is_array())
    for (const auto& v : j["deny"]) s.deny.push_back(v);
  return s;
}

}  // namespace

// '?' takes one character and '*' any run, including none; there is no escaping. For "a*c" against
// "abbc", the star marks t=1, and 'c' fails on each 'b' until the mark reaches t=3. Trailing stars
// are consumed after the text ends, and an empty pattern matches only empty text.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one back-track point for the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_pattern_match(std::string_view pattern, std::string_view url) {
  auto pat = split_pattern(pattern);
  if (!pat) return false;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  const auto& u = *parsed;
  std::string scheme = lower(u.scheme());
  if (!glob_match(pat->scheme, scheme)) return false;
  if (!u.has_authority()) return false;
  std::string host = lower(u.encoded_host());
  if (host.empty() || !glob_match(pat->host, host)) return false;
  std::string port(u.port());
  // Default ports are cleared on both sides, so a pattern without a port admits only the scheme's
  // default port.
  if (port == default_port(scheme)) port.clear();
  if (pat->has_port) {
    std::string want = pat->port == default_port(pat->scheme) ? "" : pat->port;
    if (!glob_match(want, port)) return false;
  } else if (!port.empty()) {
    return false;
  }
  // A pattern path of "" or "/" admits every path. Otherwise a URL without a path counts as "/";
  // the URL's query and fragment are never compared.
  if (pat->path.empty() || pat->path == "/") return true;
  std::string path(u.encoded_path());
  if (path.empty()) path = "/";
  return glob_match(pat->path, path);
}

// A deny in any command scope or in the global scope outweighs every allow. With no scopes,
// nothing is admitted.
bool url_admitted(const CallScope& scope, std::string_view url) {
  auto matches = [&](const std::vector<json>& list) {
    for (const auto& v : list)
      if (v.is_object() && v.contains("url") && v["url"].is_string() &&
          url_pattern_match(v["url"].get<std::string>(), url))
        return true;
    return false;
  };
  bool allowed = false;
  for (const auto& s : scope.command) {
    if (matches(s.deny)) return false;
    allowed = allowed || matches(s.allow);
  }
  if (scope.global) {
    if (matches(scope.global->deny)) return false;
    allowed = allowed || matches(scope.global->allow);
  }
  return allowed;
}

korvane::Result<Authority> Authority::from_json(std::string_view resolved) {
  // Parsing does not throw here: invalid text yields a discarded value, which is not an object.
  auto j = json::parse(resolved, nullptr, false);
  if (!j.is_object()) return korvane::fail("the permission list is not a JSON object");
  Authority a;
  auto read_map = [](const json& m, std::map<std::string, std::vector<Entry>, std::less<>>& out) {
    if (!m.is_object()) return;
    for (auto it = m.begin(); it != m.end(); ++it) {
      // A key whose value is not an array still gets an empty list, so check finds the key but
      // refuses it.
      auto& list = out[it.key()];
      if (it->is_array())
        for (const auto& e : *it) list.push_back(read_entry(e));
    }
  };
  read_map(j.value("allowed", json::object()), a.allowed_);
  read_map(j.value("denied", json::object()), a.denied_);
  auto scopes = j.value("scopes", json::object());
  for (auto it = scopes.begin(); it != scopes.end(); ++it) a.scopes_[std::stol(it.key())] = read_scope(*it);
  auto globals = j.value("global_scopes", json::object());
  for (auto it = globals.begin(); it != globals.end(); ++it) a.global_scopes_[it.key()] = read_scope(*it);
  return a;
}

// An entry with no windows matches nothing, and the entry's local flag must equal the page's.
bool Authority::entry_matches(const Entry& e, std::string_view window, bool local) {
  if (e.local != local) return false;
  return std::any_of(e.windows.begin(), e.windows.end(), [&](const std::string& w) { return glob_match(w, window); });
}

// Denials are checked first. A key missing from allowed, or with no matching entry, is refused,
// and scope numbers missing from scopes_ add nothing.
korvane::Result<CallScope> Authority::check(std::string_view key, std::string_view window, bool local) const {
  auto refuse = [&] {
    return korvane::fail(std::string(key) + " not allowed on window \"" + std::string(window) + "\"" +
                         (local ? "" : " from a remote page"));
  };
  if (auto d = denied_.find(key); d != denied_.end())
    for (const auto& e : d->second)
      if (entry_matches(e, window, local)) return refuse();
  auto it = allowed_.find(key);
  if (it == allowed_.end()) return refuse();
  CallScope out;
  bool any = false;
  for (const auto& e : it->second) {
    if (!entry_matches(e, window, local)) continue;
    any = true;
    if (e.scope)
      if (auto s = scopes_.find(*e.scope); s != scopes_.end()) out.command.push_back(s->second);
  }
  if (!any) return refuse();
  auto bar = key.find('|');
  // The plug-in name runs from index 7 of the key to its first '|', or to the end of the key.
  auto plugin = key.substr(7, bar == std::string_view::npos ? std::string_view::npos : bar - 7);
  if (auto g = global_scopes_.find(plugin); g != global_scopes_.end()) out.global = g->second;
  return out;
}

}  // namespace fw::permissions

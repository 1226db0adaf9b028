#pragma once
// The permission list of the window: which plug-in commands a page may call, from which
// windows and origins, and the scopes that limit their values (URLs, paths, programs).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace fw::permissions {

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// What a page call of a scoped command carries to the plug-in: the scopes of the grant
// entries that admitted it and the plug-in's global scope.
struct CallScope {
  std::vector<Scope> command;
  std::optional<Scope> global;
};

class Authority {
 public:
  Authority() = default;
  // From the resolved list built into the context ("allowed", "denied", "scopes",
  // "global_scopes").
  static korvane::Result<Authority> from_json(std::string_view resolved);

  // Admits a page call of `key` ("plugin:store|get") from `window` when some allowed entry
  // matches the window and the origin kind and no denied entry does.
  korvane::Result<CallScope> check(std::string_view key, std::string_view window, bool local) const;
  std::size_t allowed_count() const { return allowed_.size(); }

  struct Entry {
    bool local = true;
    std::vector<std::string> windows;
    std::optional<long> scope;
  };

 private:
  static bool entry_matches(const Entry& e, std::string_view window, bool local);
  std::map<std::string, std::vector<Entry>, std::less<>> allowed_;
  std::map<std::string, std::vector<Entry>, std::less<>> denied_;
  std::map<long, Scope> scopes_;
  std::map<std::string, Scope, std::less<>> global_scopes_;
};

// Glob of window labels and scope patterns: "*" any run of characters, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

// A URL scope pattern ("https://*.example.com/*", "http://localhost:*", "https://*:*").
// Scheme and host compare without letter case; a pattern without a port admits only the
// scheme's default port, "*" any port; a pattern without a path (or with "/") admits every
// path; query and fragment are not compared.
bool url_pattern_match(std::string_view pattern, std::string_view url);

// True when some "allow" entry ({"url": pattern}) of the scopes matches and no "deny"
// entry does.
bool url_admitted(const CallScope& scope, std::string_view url);

}  // namespace fw::permissions

#pragma once
// Data compiled into the executable by the build (app-config/gen_context.py): the
// configuration document, the resolved permissions of window "main" and the table of
// interface files. The generated sources define the two functions below.
#include <cstddef>
#include <string_view>

namespace fw::embedded {

struct Asset {
  std::string_view key;     // "/index.html", "/assets/index-1a2b.js" (exact, case-sensitive)
  std::string_view mime;    // "text/html", "text/javascript", ...
  std::string_view brotli;  // the file's bytes, Brotli-compressed
  std::size_t plain_size;
  // HTML pages: one CSP hash source per script element, in document order.
  const std::string_view* page_hashes;
  std::size_t page_hash_count;
};

struct Assets {
  const Asset* assets;  // sorted by key (byte order)
  std::size_t count;
  // One CSP hash source per script file of the table.
  const std::string_view* global_hashes;
  std::size_t global_hash_count;
  std::string_view icon_png;  // the default window icon (first PNG of the bundle icons)
};

// The interface files (or the test page, in test builds).
const Assets& assets();

struct ConfigData {
  std::string_view config_json;       // the configuration document, as built
  std::string_view csp;               // the policy, one string
  std::string_view permissions_json;  // resolved grants: allowed, denied, scopes, global scopes
  std::string_view manifests_json;    // permission definitions by module
};
const ConfigData& config();

// Marker that the build writes into inline style elements; each HTML response replaces
// every occurrence with a fresh nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__KORVANE_STYLE_NONCE__";

}  // namespace fw::embedded

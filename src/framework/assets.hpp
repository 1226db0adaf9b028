#pragma once
// The asset server's rules: resolving a request path to an embedded file, completing the
// security policy for an HTML response, and the answer itself. Nothing here touches GTK.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "framework/embedded.hpp"

namespace fw::assets {

class AssetTable {
 public:
  explicit AssetTable(const embedded::Assets& data) : data_(&data) {}
  // Exact, case-sensitive lookup by key ("/index.html").
  const embedded::Asset* find(std::string_view key) const;
  // The decompressed bytes (each call decompresses anew), or none.
  std::optional<std::string> get(std::string_view key) const;
  // For an HTML key: the global hashes followed by the page's own.
  std::vector<std::string_view> csp_hashes(std::string_view key) const;
  std::size_t size() const { return data_->count; }

 private:
  const embedded::Assets* data_;
};

// Decodes a Brotli body.
korvane::Result<std::string> brotli_decompress(std::string_view compressed, std::size_t size_hint = 0);

// The key that answers a request path (query and fragment ignored): the path itself, then
// with ".html", then with "/index.html", then the root page. Error when even that is missing.
korvane::Result<std::string> resolve_key(const AssetTable& table, std::string_view request_path);

// Adds the sources to the policy: style nonces to "style-src", hashes to "script-src",
// each receiving directive first getting "'self'" when it lacks it. Directives that
// receive nothing stay as they are.
std::string complete_csp(std::string_view policy, const std::vector<std::string>& style_nonces,
                         const std::vector<std::string_view>& script_hashes);

// Replaces every style-nonce placeholder in an HTML text by a fresh random number and
// gives the nonces in order.
std::vector<std::string> insert_style_nonces(std::string& html);

struct Response {
  std::string key;
  std::string mime;
  std::string body;
  std::optional<std::string> csp;  // HTML only
};

korvane::Result<Response> answer(const AssetTable& table, std::string_view policy, std::string_view request_path);

}  // namespace fw::assets

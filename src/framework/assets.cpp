/*
 * Serves the interface files compiled into the executable. AssetTable finds an asset by binary
 * search over the byte-sorted table and decompresses its Brotli body on each request. resolve_key
 * maps a request path to the first key that exists among a few candidates. answer resolves the key
 * and decompresses the body; for a key ending in ".html" it also swaps each style-nonce
 * placeholder for a fresh random number and builds the policy from the configured one, those
 * nonces and the table's script hashes.
 */
#include "framework/assets.hpp"

#include <brotli/decode.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdint>
#include <random>

namespace fw::assets {

const embedded::Asset* AssetTable::find(std::string_view key) const {
  const auto* begin = data_->assets;
  const auto* end = data_->assets + data_->count;
  // lower_bound needs the table sorted in byte order, which string_view's operator< follows. It
  // gives the first entry not less than the key, so the equality check below rejects a near miss
  // such as "/a.html" when "/a" is asked.
  auto it = std::lower_bound(begin, end, key, [](const embedded::Asset& a, std::string_view k) { return a.key < k; });
  if (it == end || it->key != key) return nullptr;
  return it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const auto* a = find(key);
  if (!a) return std::nullopt;
  auto body = brotli_decompress(a->brotli, a->plain_size);
  if (!body) return std::nullopt;
  return std::move(*body);
}

std::vector<std::string_view> AssetTable::csp_hashes(std::string_view key) const {
  // Global hashes come first, then the page's own; an unknown key gives only the global ones.
  std::vector<std::string_view> out(data_->global_hashes, data_->global_hashes + data_->global_hash_count);
  if (const auto* a = find(key))
    for (std::size_t i = 0; i < a->page_hash_count; ++i) out.push_back(a->page_hashes[i]);
  return out;
}

korvane::Result<std::string> brotli_decompress(std::string_view compressed, std::size_t size_hint) {
  std::string out;
  out.reserve(size_hint);
  auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return korvane::fail("out of memory");
  std::size_t avail_in = compressed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  BrotliDecoderResult r;
  // Output drains through a 64 KiB stack buffer. Each pass appends what the decoder wrote, and the
  // loop repeats only while the decoder reports that the buffer filled.
  std::uint8_t buf[65536];
  do {
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // A stream that stops early ends with NEEDS_MORE_INPUT, so it counts as corrupt like any error
  // result. The decoder is already destroyed on every path after its creation.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return korvane::fail("corrupt embedded asset");
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; bytes that do not form valid UTF-8 become U+FFFD.
std::string percent_decode(std::string_view in) {
  std::string raw;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Only a '%' followed by two hex digits is decoded: "%41" becomes 'A', while "%4g" or a
    // trailing "%4" stays literal.
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
        hex_value(in[i + 2]) >= 0) {
      raw += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      raw += in[i];
    }
  }
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    auto c = static_cast<unsigned char>(raw[i]);
    // The lead byte sets the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. A stray continuation byte or 0xF8 and above gives 0, which is invalid.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= raw.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(raw[i + k]) >> 6) == 2;
    // Two-byte leads 0xC0 and 0xC1 would encode values below 0x80, so they are refused.
    if (ok && len == 2) ok = c >= 0xc2;
    if (ok) {
      out.append(raw, i, len);
      i += len;
    } else {
      // An invalid byte becomes U+FFFD and decoding resumes at the next byte, so "%FF%41" gives
      // U+FFFD followed by "A".
      out += "\xef\xbf\xbd";
      i += 1;
    }
  }
  return out;
}

std::uint64_t random_u64() {
  std::uint64_t v = 0;
  // getrandom counts only when it filled all eight bytes; otherwise two 32-bit random_device draws
  // are combined.
  if (getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
  std::random_device rd;
  return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

korvane::Result<std::string> resolve_key(const AssetTable& table, std::string_view request_path) {
  std::string_view path = request_path;
  // Query and fragment are cut before percent-decoding, so an encoded "%3F" stays in the path.
  // Example: "/docs/?tab=1" becomes "docs" and is tried as "/docs", "/docs.html",
  // "/docs/index.html", then "/index.html".
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  // An empty path, from "" or "/", means the root page.
  std::string p = decoded.empty() ? std::string("index.html") : decoded;
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  for (const auto& candidate : {p, p + ".html", p + "/index.html", std::string("index.html")}) {
    std::string key = "/" + candidate;
    if (table.find(key)) return key;
  }
  return korvane::fail("asset not found: " + std::string(request_path));
}

std::vector<std::string> insert_style_nonces(std::string& html) {
  std::vector<std::string> nonces;
  const auto marker = embedded::kStyleNoncePlaceholder;
  std::size_t pos = 0;
  // The search resumes after the inserted digits, which cannot hold the marker, so each occurrence
  // is replaced once and the nonces come out in document order.
  while ((pos = html.find(marker, pos)) != std::string::npos) {
    auto n = std::to_string(random_u64());
    html.replace(pos, marker.size(), n);
    pos += n.size();
    nonces.push_back(std::move(n));
  }
  return nonces;
}

std::string complete_csp(std::string_view policy, const std::vector<std::string>& style_nonces,
                         const std::vector<std::string_view>& script_hashes) {
  struct Directive {
    std::string name;
    std::vector<std::string> sources;
  };
  std::vector<Directive> directives;
  std::size_t start = 0;
  // Splits the policy at ';' and trims each part, then splits the part on single spaces. The first
  // token is the directive name and the rest are its sources; empty parts, such as after a
  // trailing ';', are skipped.
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    auto part = trim(policy.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!part.empty()) {
      Directive d;
      std::size_t i = 0;
      while (i < part.size()) {
        while (i < part.size() && part[i] == ' ') ++i;
        auto j = part.find(' ', i);
        auto tok = part.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
        if (!tok.empty()) {
          if (d.name.empty())
            d.name = std::string(tok);
          else
            d.sources.emplace_back(tok);
        }
        if (j == std::string_view::npos) break;
        i = j;
      }
      directives.push_back(std::move(d));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  auto receive = [&](const std::string& name, const std::vector<std::string>& sources) {
    if (sources.empty()) return;
    // The first directive with that name receives the sources, and a missing one is appended at
    // the end. Example: "style-src 'unsafe-inline'" with nonce 42 becomes "style-src
    // 'unsafe-inline' 'self' 'nonce-42';".
    auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
    if (it == directives.end()) {
      directives.push_back({name, {}});
      it = std::prev(directives.end());
    }
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
      it->sources.push_back("'self'");
    for (const auto& s : sources) it->sources.push_back(s);
  };
  std::vector<std::string> nonce_sources;
  for (const auto& n : style_nonces) nonce_sources.push_back("'nonce-" + n + "'");
  receive("style-src", nonce_sources);
  receive("script-src", std::vector<std::string>(script_hashes.begin(), script_hashes.end()));
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += ' ';
    out += d.name;
    for (const auto& s : d.sources) out += ' ' + s;
    out += ';';
  }
  return out;
}

korvane::Result<Response> answer(const AssetTable& table, std::string_view policy, std::string_view request_path) {
  auto key = resolve_key(table, request_path);
  if (!key) return korvane::fail(key.error());
  const auto* asset = table.find(*key);
  auto body = brotli_decompress(asset->brotli, asset->plain_size);
  if (!body) return korvane::fail(body.error() + ": " + *key);
  Response r;
  r.key = *key;
  r.mime = std::string(asset->mime);
  r.body = std::move(*body);
  // Only HTML responses get nonces and a policy; every other type leaves csp empty.
  if (key->ends_with(".html")) {
    auto nonces = insert_style_nonces(r.body);
    r.csp = complete_csp(policy, nonces, table.csp_hashes(*key));
  }
  return r;
}

}  // namespace fw::assets

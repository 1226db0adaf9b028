#include "shell/deep_link_urls.hpp"

#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lib {
namespace {


// ---------------------------------------------------------------------------------------
// Reading a URL as browsers do (the WHATWG URL standard), without a base URL. What a
// browser accepts and percent-encodes (a space, quotes, "{", "|", letters beyond ASCII in
// a query) is accepted and written back percent-encoded; only what the standard refuses
// (no scheme, a forbidden character in the host, a bad port) is not a URL. Boost.URL then
// checks the pieces once more in their strict RFC 3986 form.

using ByteSet = std::array<bool, 256>;

ByteSet make_set(std::string_view extra) {
  ByteSet set{};
  for (int c = 0; c < 256; ++c) set[c] = c < 0x20 || c > 0x7E;  // C0 controls and beyond ASCII
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

const ByteSet kC0Control = make_set("");
const ByteSet kFragment = make_set(" \"<>`");
const ByteSet kQuery = make_set(" \"#<>");
const ByteSet kSpecialQuery = make_set(" \"#<>'");
const ByteSet kPath = make_set(" \"#<>?^`{}");
const ByteSet kUserinfo = make_set(" \"#<>?^`{}/:;=@[\\]|");
// What RFC 3986 allows raw in a path segment, a query or a fragment ("%" only before two
// hex digits): everything else goes percent-encoded into the copy that Boost.URL checks.
const ByteSet kNotRfcPchar = [] {
  ByteSet set{};
  const std::string_view allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/?";
  for (int c = 0; c < 256; ++c) set[c] = allowed.find(static_cast<char>(c)) == std::string_view::npos;
  return set;
}();

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string percent_encode(std::string_view in, const ByteSet& set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (set[c]) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// The strict copy of an already encoded piece: a "%" that starts no escape becomes "%25".
std::string strict_copy(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += in.substr(i, 3);
      i += 2;
    } else {
      out += percent_encode(in.substr(i, 1), kNotRfcPchar);
    }
  }
  return out;
}

std::string ascii_lower(std::string_view in) {
  std::string out(in);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

bool single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }
bool double_dot(std::string_view s) {
  auto l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// The host between "//" (and any user information) and the port. Empty when refused.
std::optional<std::string> read_host(std::string_view host, bool special) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']') || !boost::urls::parse_ipv6_address(host.substr(1, host.size() - 2)))
      return std::nullopt;
    return ascii_lower(host);
  }
  // Characters no host may hold; a domain (special schemes) refuses controls and "%" too.
  constexpr std::string_view kForbidden = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17);
  if (!special) {
    for (char c : host)
      if (kForbidden.find(c) != std::string_view::npos) return std::nullopt;
    return percent_encode(host, kC0Control);
  }
  auto domain = ascii_lower(percent_decode(host));
  for (char c : domain) {
    auto u = static_cast<unsigned char>(c);
    if (kForbidden.find(c) != std::string_view::npos || u < 0x20 || u == 0x7F || c == '%') return std::nullopt;
  }
  // Names beyond ASCII would be written in their IDNA form; for the check they are kept.
  return domain;
}

struct ReadUrl {
  std::string text;    // the form browsers write back
  std::string strict;  // the same URL in strict RFC 3986 form, for the second check
};

std::optional<ReadUrl> read_whatwg(std::string_view input) {
  // Leading and trailing controls and spaces go, and tabs and line breaks anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string cleaned;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  std::string_view rest = cleaned;

  // The scheme: a letter, then letters, digits, "+", "-" or ".", up to ":".
  auto colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(rest[0])) return std::nullopt;
  for (char c : rest.substr(0, colon))
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  const std::string scheme = ascii_lower(rest.substr(0, colon));
  const bool special = is_special(scheme);
  rest.remove_prefix(colon + 1);

  // The fragment and the query are split off first: nothing before them holds "#" or "?".
  std::optional<std::string_view> fragment, query;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  std::string path_text = std::string(rest);
  if (special)
    for (auto& c : path_text)
      if (c == '\\') c = '/';
  std::string_view path = path_text;

  ReadUrl out;
  out.text = scheme + ":";
  out.strict = scheme + ":";
  bool has_authority = false;
  if (special && scheme != "file") {
    while (path.starts_with('/')) path.remove_prefix(1);  // "http:x", "http:///x" as "http://x"
    has_authority = true;
  } else if (path.starts_with("//")) {
    path.remove_prefix(2);
    has_authority = true;
  }
  if (has_authority) {
    auto end = path.find('/');
    auto authority = path.substr(0, end);
    path = end == std::string_view::npos ? std::string_view() : path.substr(end);
    std::string userinfo;
    bool at_seen = false;
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      at_seen = true;
      auto info = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      auto sep = info.find(':');
      userinfo = percent_encode(info.substr(0, sep), kUserinfo);
      if (sep != std::string_view::npos && sep + 1 < info.size())
        userinfo += ":" + percent_encode(info.substr(sep + 1), kUserinfo);
    }
    // The port follows the last ":" outside brackets.
    std::string_view host = authority, port;
    auto bracket = authority.rfind(']');
    auto port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
      host = authority.substr(0, port_colon);
      port = authority.substr(port_colon + 1);
    }
    if (host.empty() && (at_seen || port_colon != std::string_view::npos || (special && scheme != "file")))
      return std::nullopt;
    std::string port_text;
    if (!port.empty()) {
      std::uint32_t value = 0;
      for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
      }
      port_text = std::to_string(value);
      if (port_text == default_port(scheme)) port_text.clear();
    }
    auto host_text = read_host(host, special);
    if (!host_text) return std::nullopt;
    std::string auth = "//";
    if (!userinfo.empty()) auth += userinfo + "@";
    auth += *host_text;
    if (!port_text.empty()) auth += ":" + port_text;
    out.text += auth;
    out.strict += "//" + (userinfo.empty() ? "" : strict_copy(userinfo) + "@") +
                  (host_text->starts_with('[') ? *host_text : strict_copy(*host_text)) +
                  (port_text.empty() ? "" : ":" + port_text);
  }

  if (!special && !has_authority && !path.starts_with('/')) {
    // An opaque path ("mailto:x", "korvane:x"): only controls are encoded.
    auto opaque = percent_encode(path, kC0Control);
    out.text += opaque;
    out.strict += strict_copy(opaque);
  } else {
    // A hierarchical path: its segments, with "." and ".." resolved.
    std::vector<std::string> segments;
    if (!path.empty() || special) {
      std::string_view p = path.starts_with('/') ? path.substr(1) : path;
      for (;;) {
        auto slash = p.find('/');
        auto seg = p.substr(0, slash);
        bool last = slash == std::string_view::npos;
        if (double_dot(seg)) {
          if (!segments.empty()) segments.pop_back();
          if (last) segments.emplace_back();
        } else if (single_dot(seg)) {
          if (last) segments.emplace_back();
        } else {
          segments.push_back(percent_encode(seg, kPath));
        }
        if (last) break;
        p.remove_prefix(slash + 1);
      }
    }
    std::string joined;
    for (const auto& seg : segments) joined += "/" + seg;
    // Without a host, a path that starts with an empty segment would read as "//host".
    if (!has_authority && segments.size() > 1 && segments.front().empty()) joined = "/." + joined;
    out.text += joined;
    out.strict += strict_copy(joined);
  }
  if (query) {
    auto q = percent_encode(*query, special ? kSpecialQuery : kQuery);
    out.text += "?" + q;
    out.strict += "?" + strict_copy(q);
  }
  if (fragment) {
    auto f = percent_encode(*fragment, kFragment);
    out.text += "#" + f;
    out.strict += "#" + strict_copy(f);
  }
  return out;
}

}  // namespace

std::optional<std::string> read_url(std::string_view input) {
  auto read = read_whatwg(input);
  if (!read || !boost::urls::parse_uri(read->strict)) return std::nullopt;
  return read->text;
}

std::optional<std::vector<std::string>> read_deep_link_urls(const nlohmann::ordered_json& payload) {
  if (!payload.is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const auto& entry : payload) {
    if (!entry.is_string()) return std::nullopt;
    auto text = read_url(entry.get_ref<const std::string&>());
    if (!text) return std::nullopt;
    urls.push_back(std::move(*text));
  }
  return urls;
}

}  // namespace lib

// libFuzzer target for the release manifest, which comes from the release server.
//
// Any body gives a release or an error text. A release read is written out again as a
// manifest of its own and must read back the same; its version, written out, reads back
// to the same version; and its signature text goes through the minisign reader as the
// updater hands it on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace up = fw::updater;

namespace {

std::string version_text(const up::Version& v) {
  auto out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  for (std::size_t i = 0; i < v.pre.size(); ++i) out += (i == 0 ? "-" : ".") + v.pre[i];
  return out;
}

void check_version(const std::string& text) {
  auto v = up::parse_version(text);
  if (!v) std::abort();  // the manifest reader accepted it
  auto back = up::parse_version(version_text(*v));
  if (!back || up::compare(*v, *back) != 0 || back->pre != v->pre) std::abort();
  if (up::version_newer(text, text)) std::abort();
  // Precedence is a total order: against a fixed release and a pre-release, both ways.
  for (const char* other : {"3.0.3", "3.0.4-beta.2", "0.0.0"}) {
    auto o = up::parse_version(other);
    if (up::compare(*v, *o) != -up::compare(*o, *v)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string platform = up::platform_key();
  auto r = up::read_manifest(body, platform);
  if (!r) {
    if (r.error().empty()) std::abort();
    return 0;
  }
  check_version(r->version);

  nlohmann::ordered_json entry = {{"url", r->url}};
  if (!r->signature.empty()) entry["signature"] = r->signature;
  nlohmann::ordered_json m = {{"version", r->version}, {"platforms", {{platform, entry}}}};
  if (!r->notes.is_null()) m["notes"] = r->notes;
  if (!r->date.is_null()) m["pub_date"] = r->date;
  auto back = up::read_manifest(m.dump(), platform);
  if (!back || back->version != r->version || back->url != r->url || back->signature != r->signature ||
      back->notes != r->notes || back->date != r->date)
    std::abort();

  if (!r->signature.empty()) (void)fw::minisign::parse_signature(r->signature);
  return 0;
}

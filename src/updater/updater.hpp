#pragma once
// The updater plug-in's pieces that need no network: release versions, the endpoint's
// placeholders and the release manifest (update_release.cpp). The plug-in itself (check,
// download, install) is in updater.cpp; plugins.hpp declares it.
//
// Release manifest, one per platform endpoint ("/updater/linux-x86_64.json"):
//   {"version": "3.0.4", "notes": "...", "pub_date": "2025-03-01T09:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../korvane-3.0.4",
//                                   "signature": "<the minisign signature file, base64>"}}}
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace fw::updater {

// A semantic version: major.minor.patch, an optional pre-release ("-beta.2") and build
// metadata ("+sha.1", ignored in comparisons). A leading "v" is accepted.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};
std::optional<Version> parse_version(std::string_view text);
// Semantic-version precedence: negative, zero or positive.
int compare(const Version& a, const Version& b);
// Whether `candidate` is a valid version above `current` ("3.0.4" over "3.0.3").
bool version_newer(const std::string& candidate, const std::string& current);

// The running platform's key in manifests and endpoints: "linux-x86_64", "darwin-aarch64".
std::string target_name();
std::string platform_key();
// The endpoint with "{{target}}" and "{{arch}}" replaced.
std::string expand_endpoint(std::string url);

struct Release {
  std::string version;
  nlohmann::ordered_json date;   // "pub_date", or null
  nlohmann::ordered_json notes;  // "notes", or null
  std::string url;               // https address of the new program
  std::string signature;         // as the manifest gives it; empty when absent
};
// Reads a manifest and picks the build for `platform` (errors name what is wrong).
korvane::Result<Release> read_manifest(std::string_view body, const std::string& platform);

// Removes the files beside the program of downloads not installed (running or finished):
// called as the process ends, which leaves no task to clean up after itself.
void remove_unfinished_downloads();

}  // namespace fw::updater

// libFuzzer target for the reading of deep links, which any program can open
// ("korvane://..." handed to the agent by the system or by a second launch).
//
// The input's lines are the links of one deep-link event. Any list gives its URLs or
// none. URLs read, handed over again, read back to themselves (the reader's form is its
// own fixed point), and their scheme is in lower case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/deep_link_urls.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto payload = nlohmann::ordered_json::array();
  for (;;) {
    auto nl = text.find('\n');
    payload.push_back(std::string(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  auto urls = lib::read_deep_link_urls(payload);
  if (!urls) return 0;
  if (urls->size() != payload.size()) std::abort();
  for (const auto& u : *urls) {
    auto colon = u.find(':');
    if (colon == std::string::npos || colon == 0) std::abort();
    for (char c : u.substr(0, colon))
      if (c >= 'A' && c <= 'Z') std::abort();
  }
  auto again = lib::read_deep_link_urls(nlohmann::ordered_json(*urls));
  if (!again || *again != *urls) std::abort();
  return 0;
}

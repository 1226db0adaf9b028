// libFuzzer target for the reader of a browser profile's "profile-metadata.json", which
// lies on disk where another program or a crash can leave it in any state.
//
// Any text gives the metadata or an error text. Metadata read is written out as the
// agent writes it (when a profile is used), and that text must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "browser/profile_metadata.hpp"

namespace bp = browser::profiles;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = bp::read_metadata(text);
  if (!m) {
    if (m.error().empty()) std::abort();
    return 0;
  }
  auto written = bp::write_metadata(*m);
  if (!written) std::abort();  // what was read must be writable again
  auto back = bp::read_metadata(*written);
  if (!back || back->name != m->name || back->description != m->description || back->created_at != m->created_at ||
      back->last_used != m->last_used)
    std::abort();
  return 0;
}

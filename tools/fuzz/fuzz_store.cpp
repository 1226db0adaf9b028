// libFuzzer target for the store file reader: store files lie on disk, where another
// program or a crash can leave them in any state.
//
// Any text gives the store's values or none. Values read are saved as the store saves
// them and must read back the same, and saving those again must give the same text (a
// save after a load loses and changes nothing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/store_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto values = fw::read_store_text(text);
  if (!values) return 0;
  if (!values->is_object()) std::abort();
  const auto saved = fw::write_store_text(*values);
  auto back = fw::read_store_text(saved);
  if (!back || *back != *values) std::abort();
  if (fw::write_store_text(*back) != saved) std::abort();
  return 0;
}

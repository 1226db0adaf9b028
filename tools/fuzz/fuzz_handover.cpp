// libFuzzer target for the single-instance hand-over message, which any local process
// that reaches the socket can send.
//
// Any line gives a hand-over or none, with no more stack for a line that nests deep
// than for a flat one. A line read nests within the limit; a hand-over read is written
// out again as the second launch writes it: one line (its only line feed at the end)
// that reads back to the same arguments and working directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/nesting.hpp"
#include "framework/single_instance.hpp"

namespace si = fw::single_instance;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto h = si::read_handover(text);
  if (!h) return 0;
  if (fw::text_nests_deeper(text, fw::kMaxValueNesting)) std::abort();
  const auto line = si::write_handover(*h);
  if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
  auto back = si::read_handover(line);
  if (!back || back->args != h->args || back->cwd != h->cwd) std::abort();
  return 0;
}

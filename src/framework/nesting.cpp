#include "framework/nesting.hpp"

namespace fw {

std::string nesting_limit_text() { return "deeper than " + std::to_string(kMaxValueNesting) + " levels"; }

bool text_nests_deeper(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

bool value_nests_deeper(const nlohmann::ordered_json& value, int limit) {
  if (!value.is_array() && !value.is_object()) return false;
  if (limit <= 0) return true;
  for (const auto& child : value)
    if (value_nests_deeper(child, limit - 1)) return true;
  return false;
}

}  // namespace fw

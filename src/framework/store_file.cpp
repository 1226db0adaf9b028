#include "framework/store_file.hpp"

#include "framework/nesting.hpp"

namespace fw {
namespace {

using json = nlohmann::ordered_json;

std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// As json::dump(2) writes, up to kIndentedLevels; `level` is the nesting of `v`'s own
// line. (The values' nesting is bounded, so is this recursion.)
void write_value(std::string& out, const json& v, int level) {
  if (!(v.is_array() || v.is_object()) || v.empty() || level >= kIndentedLevels) {
    out += compact(v);
    return;
  }
  const std::string inner(2 * static_cast<std::size_t>(level + 1), ' ');
  out += v.is_array() ? "[\n" : "{\n";
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) out += ",\n";
    first = false;
    out += inner;
    if (v.is_object()) {
      out += compact(json(it.key()));
      out += ": ";
    }
    write_value(out, *it, level + 1);
  }
  out += '\n';
  out.append(2 * static_cast<std::size_t>(level), ' ');
  out += v.is_array() ? ']' : '}';
}

}  // namespace

korvane::Result<json> read_store_text(std::string_view text) {
  // Checked on the text, before a value is built: the file is an object of values.
  if (text_nests_deeper(text, kMaxValueNesting + 1)) return korvane::fail("nests its values " + nesting_limit_text());
  auto parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object()) return korvane::fail("is not a JSON object");
  return parsed;
}

std::string write_store_text(const json& values) {
  std::string out;
  write_value(out, values, 0);
  return out;
}

}  // namespace fw

#include "framework/store_file.hpp"

namespace fw {

std::optional<nlohmann::ordered_json> read_store_text(std::string_view text) {
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

std::string write_store_text(const nlohmann::ordered_json& values) {
  return values.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace fw

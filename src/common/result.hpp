#pragma once
// Every fallible operation gives either its value or an error text.
#include <expected>
#include <string>

namespace korvane {
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }
}  // namespace korvane

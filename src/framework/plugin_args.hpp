#pragma once
// Reading the arguments of a plug-in command. The page sends whatever JSON it likes; each
// command reads its arguments through these checks, and a value of the wrong kind is
// answered with an error text that names the argument, never taken as a default or left
// to throw.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "framework/app.hpp"

namespace fw::plugins::args {

// "a string", "a number", ... for the error texts.
inline std::string kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::number_float: return "a number with a fraction";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    default: return "an unknown value";
  }
}

inline std::string wrong(const std::string& key, const char* expected, const json& found) {
  return "invalid argument `" + key + "`: expected " + expected + ", found " + kind_of(found);
}

// The arguments as a whole: an object (no arguments at all count as an empty one).
inline korvane::Result<void> object(const json& a) {
  if (a.is_object() || a.is_null()) return {};
  return korvane::fail("invalid arguments: expected an object, found " + kind_of(a));
}

// Absent and null give none; a value of another kind is an error.
inline korvane::Result<std::optional<std::string>> optional_string(const json& a, const std::string& key) {
  if (!a.is_object() || !a.contains(key) || a[key].is_null()) return std::optional<std::string>();
  if (!a[key].is_string()) return korvane::fail(wrong(key, "a string", a[key]));
  return std::optional<std::string>(a[key].get<std::string>());
}

inline korvane::Result<std::string> string(const json& a, const std::string& key) {
  auto v = optional_string(a, key);
  if (!v) return korvane::fail(v.error());
  if (!*v) return korvane::fail("missing argument `" + key + "`");
  return std::move(**v);
}

inline korvane::Result<std::optional<std::int64_t>> optional_integer(const json& a, const std::string& key) {
  if (!a.is_object() || !a.contains(key) || a[key].is_null()) return std::optional<std::int64_t>();
  const json& v = a[key];
  if (v.is_number_integer()) return std::optional<std::int64_t>(v.get<std::int64_t>());
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return std::optional<std::int64_t>(static_cast<std::int64_t>(u));
    return korvane::fail("invalid argument `" + key + "`: the number is too large");
  }
  return korvane::fail(wrong(key, "an integer", v));
}

inline korvane::Result<std::int64_t> integer(const json& a, const std::string& key) {
  auto v = optional_integer(a, key);
  if (!v) return korvane::fail(v.error());
  if (!*v) return korvane::fail("missing argument `" + key + "`");
  return **v;
}

}  // namespace fw::plugins::args

/*
 * Reads typed values out of a command's JSON arguments. lookup checks the payload shape and finds
 * the key; text, opt_text and opt_int then check the value's type and build "invalid args" texts
 * through invalid and describe_json.
 */
#include "state/command_args.hpp"

#include <fmt/core.h>

#include "messages/strict_json.hpp"

namespace commands {

// Types that fall to the default case are reported as bytes, and strings are dumped with their
// JSON quotes, with invalid UTF-8 replaced instead of throwing.
std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: return "floating point `" + korvane::strict_json::format_float(v.get<double>()) + "`";
    case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "bytes";
  }
}

std::string CommandArgs::invalid(const std::string& key, const std::string& reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

// A null argument payload counts as an empty map, so the key is simply missing; any other
// non-object, such as an array, fails with "expected a map".
korvane::Result<const json*> CommandArgs::lookup(const std::string& key, bool required) const {
  if (!std::holds_alternative<json>(args_))
    return korvane::fail(invalid(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  const json& obj = std::get<json>(args_);
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end()) return &*it;
  } else if (!obj.is_null()) {
    return korvane::fail(invalid(key, fmt::format("invalid type: {}, expected a map", describe_json(obj))));
  }
  if (required) return korvane::fail(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  // An absent optional key yields a null pointer, which the optional readers turn into an empty
  // value.
  return static_cast<const json*>(nullptr);
}

korvane::Result<std::string> CommandArgs::text(const std::string& key) const {
  auto v = lookup(key, true);
  if (!v) return korvane::fail(v.error());
  // A null value also fails here, with "invalid type: null, expected a string", because text has
  // no empty case.
  if (!(*v)->is_string())
    return korvane::fail(invalid(key, fmt::format("invalid type: {}, expected a string", describe_json(**v))));
  return (*v)->get<std::string>();
}

korvane::Result<std::optional<std::string>> CommandArgs::opt_text(const std::string& key) const {
  auto v = lookup(key, false);
  if (!v) return korvane::fail(v.error());
  if (!*v || (*v)->is_null()) return std::optional<std::string>{};
  if (!(*v)->is_string())
    return korvane::fail(invalid(key, fmt::format("invalid type: {}, expected a string", describe_json(**v))));
  return std::optional<std::string>((*v)->get<std::string>());
}

korvane::Result<std::optional<std::int64_t>> CommandArgs::opt_int(const std::string& key) const {
  auto v = lookup(key, false);
  if (!v) return korvane::fail(v.error());
  const json* j = *v;
  if (!j || j->is_null()) return std::optional<std::int64_t>{};
  if (j->is_number_unsigned()) {
    auto u = j->get<std::uint64_t>();
    // Unsigned values above INT64_MAX, such as 9223372036854775808, fail as out of range instead
    // of wrapping to a negative number.
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return std::optional<std::int64_t>(static_cast<std::int64_t>(u));
    return korvane::fail(invalid(key, fmt::format("invalid value: integer `{}`, expected i64", u)));
  }
  if (j->is_number_integer()) return std::optional<std::int64_t>(j->get<std::int64_t>());
  // Floats are rejected even when they hold a whole number, as are strings, booleans, arrays and
  // maps.
  return korvane::fail(invalid(key, fmt::format("invalid type: {}, expected i64", describe_json(*j))));
}

}  // namespace commands

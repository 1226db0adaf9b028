#pragma once
// The reader of a command's keyed arguments, as the interface sends them: the shell's
// command table hands one to every command body, including the bodies that live with the
// browser runtime.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "framework/app.hpp"

namespace commands {

using fw::json;

// Reads the keyed arguments of one call; errors are the "invalid args" texts.
class CommandArgs {
 public:
  CommandArgs(std::string command, std::variant<json, std::vector<std::uint8_t>> args)
      : command_(std::move(command)), args_(std::move(args)) {}
  const std::string& command() const { return command_; }
  korvane::Result<std::string> text(const std::string& key) const;
  korvane::Result<std::optional<std::string>> opt_text(const std::string& key) const;
  korvane::Result<std::optional<std::int64_t>> opt_int(const std::string& key) const;

 private:
  korvane::Result<const json*> lookup(const std::string& key, bool required) const;
  std::string invalid(const std::string& key, const std::string& reason) const;
  std::string command_;
  std::variant<json, std::vector<std::uint8_t>> args_;
};

// How the JSON reader describes a value in a type-mismatch text ("integer `5`", "map").
std::string describe_json(const json& value);

}  // namespace commands

#pragma once
// The table of commands the interface calls by name, and the rules by which their
// arguments are read.
#include <cstdint>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "result.hpp"

namespace state {
class AppState;
}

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

using CommandBody = fw::awaitable<korvane::Result<json>> (*)(fw::AppHandle, CommandArgs);

// The shared state managed by the application (set up at start).
std::shared_ptr<state::AppState> app_state(const fw::AppHandle& app);

// The application's command handler. Takes the call (and answers it later) or declines it.
bool command_dispatcher(fw::AppHandle app, fw::Invoke& call);

// Answered on the spot: whether the executable runs from the applications folder.
bool is_in_applications_folder();

}  // namespace commands

// Reads one control-channel message from standard input and prints the
// command it gives (as JSON) or the reader's error text.
//
//   echo '{"type":"close_browser","session_id":"s1"}' | korvane-read-message
//   {"type":"close_browser","session_id":"s1"}
//
// Exit status: 0 for a command, 1 for a rejected message.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "messages/message_types.hpp"

int main(int argc, char** argv) {
  bool pretty = argc > 1 && std::string(argv[1]) == "--pretty";
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  // A shell's trailing line feed is white space the reader accepts anyway.
  auto command = websocket::message_types::parse_control_command(text);
  if (!command) {
    std::cout << "error: " << command.error() << '\n';
    return 1;
  }
  auto j = websocket::message_types::command_to_json(*command);
  std::cout << j.dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  return 0;
}

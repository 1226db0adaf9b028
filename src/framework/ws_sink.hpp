#pragma once
// The write half of a WebSocket, as the control channel and the DevTools bridge share it.
// The concrete socket lives in the WebSocket client; holders see only this.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "framework/runtime.hpp"

namespace fw {

class WsSink {
 public:
  virtual ~WsSink() = default;
  virtual awaitable<korvane::Result<void>> send_text(std::string text) = 0;
  virtual awaitable<korvane::Result<void>> send_binary(std::string bytes) = 0;
  // Sends a close frame: without a status code when none is given.
  virtual awaitable<korvane::Result<void>> close(std::optional<std::uint16_t> code = std::nullopt) = 0;
};

// A writer shared by several tasks: take the mutex for each frame.
using SharedWsSink = std::shared_ptr<Mutex<std::shared_ptr<WsSink>>>;

inline SharedWsSink make_shared_sink(std::shared_ptr<WsSink> sink) {
  return std::make_shared<Mutex<std::shared_ptr<WsSink>>>(std::move(sink));
}

}  // namespace fw

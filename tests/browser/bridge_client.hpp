#pragma once
// The test's two peers of the agent: the control channel (a WebSocket to the fake cloud
// whose writer is put where the control channel keeps it) and the cloud's DevTools
// client, which drives the browser through the fake cloud's bridge endpoint.
#include "browser/cdp_client.hpp"
#include "net/ws_client.hpp"
#include "support.hpp"

namespace testsupport {

class ControlSide {
 public:
  bool open(const std::string& url, const std::shared_ptr<state::AppState>& st);
  void close(const std::shared_ptr<state::AppState>& st);

 private:
  std::shared_ptr<fw::WsSink> writer_;
  fw::TaskHandle<void> reader_;
};

class CdpThroughFake {
 public:
  ~CdpThroughFake() { close(); }
  bool open(const std::string& url);
  korvane::Result<void> navigate(const std::string& url);
  korvane::Result<std::string> eval_string(const std::string& expression);
  korvane::Result<nlohmann::json> page_command(const std::string& method, nlohmann::json params);
  // Sends a page command without waiting for its answer.
  void fire_page_command(const std::string& method, nlohmann::json params);
  void fire_browser_command(const std::string& method);
  void close();

  static std::string pattern_expression(std::size_t n);
  static bool matches_pattern(const std::string& s);

  std::string error;
  std::shared_ptr<browser::cdp_client::Browser> browser;
  std::shared_ptr<browser::cdp_client::Page> page;

 private:
  fw::TaskHandle<void> pump_;
};

}  // namespace testsupport

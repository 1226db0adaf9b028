#pragma once
// The application without a window: events go to a sink (the test host prints them as
// JSON lines), and window "main" can be simulated for close-request tests.
#include <condition_variable>

#include "framework/app.hpp"

namespace fw {

class HeadlessWindow;

class HeadlessApp : public App {
 public:
  using EventSink = std::function<void(const std::string& event, const json& payload)>;
  explicit HeadlessApp(EventSink sink, bool with_main_window = true);

  std::shared_ptr<Window> get_window(const std::string& label) override;
  void exit(int code) override;

  // Blocks the calling thread until exit() is called or window "main" is destroyed (when
  // there is one); gives the exit status.
  int run_until_exit();
  // Raises a close request on window "main", as a user closing it would.
  void request_close();

 protected:
  korvane::Result<void> emit_to_page(const std::string& event, const json& payload) override;

 private:
  friend class HeadlessWindow;
  void window_destroyed();
  EventSink sink_;
  std::shared_ptr<HeadlessWindow> main_;
  std::mutex exit_mu_;
  std::condition_variable exit_cv_;
  std::optional<int> exit_code_;
};

}  // namespace fw

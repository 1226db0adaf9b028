/*
 * Applies a viewport change to one test session's page over DevTools. It finds the session, copies
 * out its page handle, sends the device metrics override, then the user agent override when the
 * config has one, and sleeps for the configured settle time. Each command is awaited before the
 * next is sent. A missing session or page, or a rejected command, ends the call with a failure
 * naming that step, and no later step is sent.
 */
#include "browser/viewport.hpp"

#include "browser/cdp_client.hpp"
#include "framework/log.hpp"
#include "state/config.hpp"
#include "state/state.hpp"

namespace browser::viewport {

namespace {
constexpr std::string_view kTarget = "korvane_app_lib::browser::viewport";
}

fw::awaitable<korvane::Result<void>> set_viewport(std::shared_ptr<state::AppState> state, std::string session_id,
                                                  std::string device_type, ViewportConfig viewport) {
  klog::info(kTarget, "Setting viewport for test {} to device type '{}': {}x{}", session_id, device_type,
             viewport.width, viewport.height);

  auto session = co_await state->get_test_session(session_id);
  if (!session) co_return korvane::fail(fmt::format("Test session {} not found", session_id));

  // The page handle is copied out so that the session's lock is not held while the
  // commands travel.
  std::shared_ptr<cdp_client::Page> page;
  {
    auto s = co_await session->lock();
    page = s->page;
  }
  // A session whose page handle is still empty gets no command: the call fails at once rather than
  // waiting for the page.
  if (!page) co_return korvane::fail("Page not available yet");

  klog::debug(kTarget, "Setting device metrics for test {}", session_id);
  nlohmann::json metrics = nlohmann::json::object();
  metrics["width"] = viewport.width;
  metrics["height"] = viewport.height;
  metrics["deviceScaleFactor"] = viewport.device_scale_factor;
  metrics["mobile"] = viewport.mobile;
  auto metrics_op = page->send("Emulation.setDeviceMetricsOverride", std::move(metrics));
  auto set_metrics = co_await std::move(metrics_op);
  // A rejected metrics override stops here, so the user agent is never changed without the size.
  if (!set_metrics) co_return korvane::fail(fmt::format("Failed to set device metrics: {}", set_metrics.error()));
  klog::debug(kTarget, "Device metrics set for test {}", session_id);

  // Presence, not content, decides: an engaged but empty user agent is still sent.
  if (viewport.user_agent) {
    klog::debug(kTarget, "Setting user agent for test {}", session_id);
    nlohmann::json ua = nlohmann::json::object();
    ua["userAgent"] = *viewport.user_agent;
    auto ua_op = page->send("Emulation.setUserAgentOverride", std::move(ua));
    auto set_ua = co_await std::move(ua_op);
    if (!set_ua) co_return korvane::fail(fmt::format("Failed to set user agent: {}", set_ua.error()));
    klog::debug(kTarget, "User agent set for test {}", session_id);
  }

  // Layout, media queries and resize handlers of the page run before the caller reports
  // the change.
  co_await fw::sleep(config::VIEWPORT_CHANGE_WAIT);
  klog::info(kTarget, "Viewport successfully set for test {}", session_id);
  co_return korvane::Result<void>{};
}

}  // namespace browser::viewport

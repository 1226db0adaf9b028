// The control channel's command dispatch, its progress forwarding and the detached tasks
// that act on test browsers. Only short steps are awaited here; browser work is spawned.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "browser/manager.hpp"
#include "browser/screencast.hpp"
#include "browser/viewport.hpp"
#include "browser/zombie_monitor.hpp"
#include "channel/control_channel.hpp"
#include "common/text.hpp"
#include "framework/log.hpp"
#include "state/state.hpp"

namespace websocket::control_channel {
namespace {

// The log target that every record in this file is written under.
constexpr std::string_view kTarget = "korvane_app_lib::websocket::control_channel";
using J = nlohmann::json;
using websocket::message_types::diagnostic_name;

// Turns an absent optional into JSON null and a present one into its value, so each payload key is
// always written, e.g. an empty phase gives "phase": null rather than no key.
template <class T>
J opt(const std::optional<T>& v) {
  return v ? J(*v) : J(nullptr);
}

// Present details go through the shared message_types writer, so their JSON matches what that
// module writes elsewhere; absent details become null.
J details_or_null(const std::optional<ProgressUpdateDetails>& d) {
  return d ? websocket::message_types::write_progress_update_details(*d) : J(nullptr);
}
// Same rule for the plan: a present plan, even an empty one, is written as the writer's array
// form, and an absent plan becomes null.
J plan_or_null(const std::optional<std::vector<PlanStep>>& plan) {
  return plan ? websocket::message_types::write_plan_steps(*plan) : J(nullptr);
}

// Events carry their members in ascending key order: nlohmann::json sorts, and the
// ordered form handed to the framework keeps that order.
void emit_sorted(const fw::AppHandle& app, const std::string& event, const J& payload) {
  // An empty app handle drops the event without a trace, and the result of emit is discarded, so a
  // failed emit is never reported to the caller.
  if (app) (void)app->emit(event, fw::json(payload));
}

// Starts f as a task nobody awaits or cancels here; everything it needs must be captured by value,
// which is why each caller copies the app handle and the shared state into the lambda.
template <class F>
void detach(F f) {
  (void)fw::spawn_fn(std::move(f));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Value forms in log records

std::string debug_opt(const std::optional<std::string>& value) {
  // The value is quoted by text::debug_string, e.g. "abc" gives Some("abc") and an absent value
  // gives None.
  return value ? "Some(" + text::debug_string(*value) + ")" : "None";
}

// Numbers are written bare, e.g. 5 gives Some(5).
std::string debug_opt(const std::optional<std::uint32_t>& value) {
  if (!value) return "None";
  return "Some(" + std::to_string(*value) + ")";
}

// NaN and the infinities are written out by hand before to_chars, giving "NaN", "inf" and "-inf".
std::string format_scale(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Fixed notation with no precision writes the shortest digits that read back as the same double,
  // e.g. 2.0 gives "2" and 1.5 gives "1.5"; 400 bytes holds the longest fixed form of any finite
  // double, about 330 characters for the smallest subnormal.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// ---------------------------------------------------------------------------------------
// Event payloads

J status_payload(const ControlCommand::Status& c) {
  // Every key is always written, e.g. a status with only session_id "s1" gives message, percentage
  // and status as null beside "session_id": "s1" and "type": "status".
  J j = J::object();
  j["type"] = "status";
  j["session_id"] = opt(c.session_id);
  j["status"] = opt(c.status);
  j["message"] = opt(c.message);
  j["percentage"] = opt(c.percentage);
  return j;
}

// Execution id, status, message and percentage are always present on this command; only phase,
// step, total_steps and plan can be null.
J plan_update_payload(const ControlCommand::PlanUpdate& c) {
  J j = J::object();
  j["type"] = "plan_update";
  j["execution_id"] = c.execution_id;
  j["status"] = c.status;
  j["message"] = c.message;
  j["percentage"] = c.percentage;
  j["phase"] = opt(c.phase);
  j["step"] = opt(c.step);
  j["total_steps"] = opt(c.total_steps);
  j["plan"] = plan_or_null(c.plan);
  return j;
}

// The details object is required here, so it is always written through its writer and is never
// null.
J static_scan_payload(const ControlCommand::StaticScanProgress& c) {
  J j = J::object();
  j["type"] = "static_scan_progress";
  j["session_id"] = c.session_id;
  j["status"] = c.status;
  j["message"] = c.message;
  j["details"] = websocket::message_types::write_static_scan_progress_details(c.details);
  return j;
}

// Report events go out under "report:status", not "test:status"; see on_report.
J report_payload(const ControlCommand::ReportStatusUpdate& c) {
  J j = J::object();
  j["type"] = "report_status_update";
  j["report_id"] = c.report_id;
  j["execution_id"] = c.execution_id;
  j["status"] = c.status;
  j["title"] = c.title;
  j["message"] = c.message;
  j["details"] = websocket::message_types::write_report_progress_details(c.details);
  return j;
}

// The type comes from the command's tag, so one builder serves every task progress command; data,
// when present, is copied in as the JSON it already is.
J task_event_payload(const TaskPayload& p, std::string_view type) {
  J j = J::object();
  j["type"] = std::string(type);
  j["task_id"] = p.task_id;
  j["status"] = p.status;
  j["message"] = p.message;
  j["percentage"] = p.percentage;
  j["phase"] = opt(p.phase);
  j["details"] = details_or_null(p.details);
  j["data"] = p.data ? *p.data : J(nullptr);
  return j;
}

// Keyed by session_id; the rest mirrors the task payload.
J discovery_event_payload(const DiscoveryPayload& p, std::string_view type) {
  J j = J::object();
  j["type"] = std::string(type);
  j["session_id"] = p.session_id;
  j["status"] = p.status;
  j["message"] = p.message;
  j["percentage"] = p.percentage;
  j["phase"] = opt(p.phase);
  j["details"] = details_or_null(p.details);
  j["data"] = p.data ? *p.data : J(nullptr);
  return j;
}

// The widest payload: it adds flow_id, the step counters and the plan to the discovery fields,
// each null when absent.
J execution_event_payload(const ExecutionPayload& p, std::string_view type) {
  J j = J::object();
  j["type"] = std::string(type);
  j["execution_id"] = p.execution_id;
  j["flow_id"] = opt(p.flow_id);
  j["status"] = p.status;
  j["message"] = p.message;
  j["percentage"] = p.percentage;
  j["phase"] = opt(p.phase);
  j["step"] = opt(p.step);
  j["total_steps"] = opt(p.total_steps);
  j["details"] = details_or_null(p.details);
  j["data"] = p.data ? *p.data : J(nullptr);
  j["plan"] = plan_or_null(p.plan);
  return j;
}

// ---------------------------------------------------------------------------------------
// Progress handlers

namespace {

// A job's screencast starts half a second after its start event, on a page that the cloud
// has usually just begun to navigate, and the browser refuses a start while its page is
// between two documents ("Not attached to an active page"). So a failed start is tried
// again, half a second apart, seven attempts in all (about three seconds), until the job
// ends or its session closes; only the last failure is reported.
constexpr auto kScreencastDelay = std::chrono::milliseconds(500);
// Counts the first attempt too: one start plus at most six retries with six pauses of 500 ms,
// about three seconds after the initial 500 ms delay.
constexpr int kScreencastAttempts = 7;
constexpr auto kScreencastRetryPause = std::chrono::milliseconds(500);

// The cutoffs of the jobs' screencasts, by state and job id: a job's terminal event passes
// them, before it goes out, and from then on no frame of the job's screencast is forwarded
// and its start is tried no more. A cutoff is held by its job's screencast task and by the
// frame listener that the task started, and its entry lasts while either runs; both hold
// the state alive, so the state pointer of an entry whose cutoff is alive is never stale.
using browser::screencast::Cutoff;
using JobKey = std::pair<const state::AppState*, std::string>;
// Guards g_cutoffs, which detached tasks and event handlers reach from different tasks.
std::mutex g_cutoffs_mu;
// A multimap, because each start event of a job adds its own entry; the pointers are weak so the
// map never keeps a cutoff alive, and expired entries stay until the next track_cutoff removes
// them.
std::multimap<JobKey, std::weak_ptr<Cutoff>> g_cutoffs;

// Every insert first sweeps out the expired entries; this is the only place entries are removed,
// so the map holds at most the live cutoffs plus those that expired since the last start.
std::shared_ptr<Cutoff> track_cutoff(const JobKey& key) {
  auto cutoff = std::make_shared<Cutoff>();
  std::lock_guard lk(g_cutoffs_mu);
  std::erase_if(g_cutoffs, [](const auto& entry) { return entry.second.expired(); });
  g_cutoffs.emplace(key, cutoff);
  return cutoff;
}

// Live cutoffs are collected under the lock and passed after it is released, so pass() never runs
// while g_cutoffs_mu is held; a key with no entry, or only expired ones, passes nothing.
void pass_cutoffs(const JobKey& key) {
  std::vector<std::shared_ptr<Cutoff>> cutoffs;
  {
    std::lock_guard lk(g_cutoffs_mu);
    auto [first, last] = g_cutoffs.equal_range(key);
    for (auto it = first; it != last; ++it)
      if (auto cutoff = it->second.lock()) cutoffs.push_back(std::move(cutoff));
  }
  for (const auto& cutoff : cutoffs) cutoff->pass();
}

// Each attempt is made only while the job runs, the first as the others; a start that the
// browser answers after the job's end is stopped again by start_screencast, and its
// success is not reported.
fw::awaitable<void> job_screencast_task(fw::AppHandle app, SharedState state, std::string id, bool discovery,
                                        std::shared_ptr<Cutoff> cutoff) {
  // Only used in the log records below.
  const std::string_view kind = discovery ? "discovery" : "execution";
  // The first attempt waits out the delay, then checks the cutoff, so a job that ended inside that
  // half second never has its screencast started.
  co_await fw::sleep(kScreencastDelay);
  if (cutoff->passed()) {
    klog::info(kTarget, "🎬 [SCREENCAST] The {} {} ended before its screencast started; not starting it", kind,
               id);
    co_return;
  }
  if (discovery)
    klog::info(kTarget, "🎬 [SCREENCAST] Starting live screencast for discovery {}", id);
  else
    klog::info(kTarget, "🎬 [SCREENCAST] Starting live screencast for execution {}", id);
  // Each attempt asks for a 1280x720 screencast and hands over the cutoff, so start_screencast can
  // stop a stream that comes up after the job has ended.
  auto r = co_await browser::screencast::start_screencast(app, id, std::optional<std::int64_t>(1280),
                                                          std::optional<std::int64_t>(720), state, cutoff);
  // The counter starts at 2 because the first attempt was made above; the loop ends on success,
  // after attempt 7, when the cutoff has passed, or when the session is gone.
  for (int attempt = 2; !r && attempt <= kScreencastAttempts; ++attempt) {
    co_await fw::sleep(kScreencastRetryPause);
    if (cutoff->passed()) break;
    // A session the state no longer knows ends the retries, and the last failure is then reported
    // below.
    auto session = co_await state->get_test_session(id);
    if (!session) break;
    // Each retry logs the error of the attempt before it, which would otherwise be lost when r is
    // overwritten.
    klog::debug(kTarget, "🎬 [SCREENCAST] Trying again to start screencast for {} {} (attempt {} of {}) after: {}",
                kind, id, attempt, kScreencastAttempts, r.error());
    r = co_await browser::screencast::start_screencast(app, id, std::optional<std::int64_t>(1280),
                                                       std::optional<std::int64_t>(720), state, cutoff);
  }
  // Leaving the loop early leaves r holding the last failure, so a cutoff or a closed session
  // after a failed start still ends in the warning below.
  if (r) {
    // Logged while the job runs: its end, and so its "Stopped screencast", waits for it.
    bool running = cutoff->unless_passed([&] {
      if (discovery)
        klog::info(kTarget, "✅ [SCREENCAST] Screencast started for discovery {}", id);
      else
        klog::info(kTarget, "✅ [SCREENCAST] Screencast started for execution {}", id);
    });
    if (!running)
      klog::info(kTarget, "🎬 [SCREENCAST] The {} {} ended while its screencast was starting; no frame of it goes out",
                 kind, id);
  } else {
    if (discovery)
      klog::warn(kTarget, "⚠️  [SCREENCAST] Failed to start screencast for discovery {}: {}", id, r.error());
    else
      klog::warn(kTarget, "⚠️  [SCREENCAST] Failed to start screencast for execution {}: {}", id, r.error());
  }
}

// The job's id is the session id that close_browser uses; its result is only logged, never sent to
// the cloud.
fw::awaitable<void> job_cleanup_task(fw::AppHandle app, SharedState state, std::string id, std::string type,
                                     bool discovery) {
  if (discovery)
    klog::info(kTarget, "🔄 [DISCOVERY] Cleanup initiated for session {} after {}", id, type);
  else
    klog::info(kTarget, "🔄 [EXECUTION] Cleanup initiated for execution {} after {}", id, type);
  auto r = co_await browser::manager::close_browser(app, state, id);
  if (r) {
    if (discovery)
      klog::info(kTarget, "✅ [DISCOVERY] Cleanup successful for session {}", id);
    else
      klog::info(kTarget, "✅ [EXECUTION] Cleanup successful for execution {}", id);
  } else {
    if (discovery)
      klog::warn(kTarget, "⚠️  [DISCOVERY] Cleanup failed for session {}: {}", id, r.error());
    else
      klog::warn(kTarget, "⚠️  [EXECUTION] Cleanup failed for execution {}: {}", id, r.error());
  }
}

// Steps 3 to 5 of both job handlers: emit, start the screencast, end the job's browser.
fw::awaitable<void> forward_job_event(fw::AppHandle app, SharedState state, std::string id, std::string type,
                                      bool terminal, const J& payload, bool discovery) {
  // A terminal event passes the job's cutoffs before it goes out: no frame follows it.
  if (terminal) pass_cutoffs(JobKey{state.get(), id});
  // The payload is emitted after the cutoffs are passed, so the interface sees no frame of the job
  // after its terminal event.
  emit_sorted(app, "test:status", payload);
  // Only the job's own start event starts a screencast; a repeated start event tracks a second
  // cutoff and spawns a second task.
  if (type == (discovery ? "discovery:start" : "execution:start")) {
    // The cutoff is tracked before the task is spawned, so a terminal event that arrives during
    // the delay already finds it.
    auto cutoff = track_cutoff(JobKey{state.get(), id});
    detach([app, state, id, discovery, cutoff]() { return job_screencast_task(app, state, id, discovery, cutoff); });
  }
  // Non-terminal events end here; the steps below run once per terminal event.
  if (!terminal) co_return;
  // The test is marked completed before its screencast is stopped and its browser closed.
  co_await state->mark_test_completed(id);
  // A failed stop is only logged at debug level, since the stream may never have started or may
  // already have been stopped.
  auto stopped = co_await browser::screencast::stop_screencast(id, state);
  if (stopped) {
    if (discovery)
      klog::info(kTarget, "🎬 [SCREENCAST] Stopped screencast for discovery {}", id);
    else
      klog::info(kTarget, "🎬 [SCREENCAST] Stopped screencast for execution {}", id);
  } else {
    if (discovery)
      klog::debug(kTarget, "🎬 [SCREENCAST] Could not stop screencast for discovery {}: {} (may have already stopped)",
                  id, stopped.error());
    else
      klog::debug(kTarget, "🎬 [SCREENCAST] Could not stop screencast for {}: {} (may have already stopped)", id,
                  stopped.error());
  }
  // The browser is closed in a detached task, so the command loop, which handles commands one at a
  // time, does not wait on it.
  detach([app, state, id, type, discovery]() { return job_cleanup_task(app, state, id, type, discovery); });
}

}  // namespace

// Task events carry no session, so unlike discovery and execution events they update no activity
// and start no screencast; they are only logged and emitted.
fw::awaitable<void> handle_task_event(fw::AppHandle app, TaskPayload payload, std::string type) {
  klog::info(kTarget, "Received {}: task_id={}, status={}, pct={}, phase={}", type, payload.task_id, payload.status,
             payload.percentage, debug_opt(payload.phase));
  emit_sorted(app, "test:status", task_event_payload(payload, type));
  co_return;
}

fw::awaitable<void> handle_discovery_event(fw::AppHandle app, SharedState state, DiscoveryPayload payload,
                                           std::string type, bool terminal) {
  // Activity is recorded before anything else, keyed by the session id.
  co_await state->update_test_activity(payload.session_id);
  klog::info(kTarget, "Received {}: session_id={}, status={}, pct={}, phase={}", type, payload.session_id,
             payload.status, payload.percentage, debug_opt(payload.phase));
  // Built while type is still intact; type is moved into the call below.
  auto event = discovery_event_payload(payload, type);
  co_await forward_job_event(std::move(app), std::move(state), payload.session_id, std::move(type), terminal, event,
                             true);
}

fw::awaitable<void> handle_execution_event(fw::AppHandle app, SharedState state, ExecutionPayload payload,
                                           std::string type, bool terminal) {
  co_await state->update_test_activity(payload.execution_id);
  klog::info(kTarget, "Received {}: execution_id={}, flow_id={}, status={}, pct={}, step={}/{}", type,
             payload.execution_id, debug_opt(payload.flow_id), payload.status, payload.percentage,
             debug_opt(payload.step), debug_opt(payload.total_steps));
  // Built here for the same reason: type is moved into forward_job_event next.
  auto event = execution_event_payload(payload, type);
  co_await forward_job_event(std::move(app), std::move(state), payload.execution_id, std::move(type), terminal,
                             event, false);
}

// ---------------------------------------------------------------------------------------
// Session command tasks

fw::awaitable<void> apply_viewport_task(SharedState state, std::string session_id, std::string device_type,
                                        ViewportConfig viewport, bool request_ack) {
  // The viewport is applied first, whatever request_ack says; a failure is always logged.
  auto r = co_await browser::viewport::set_viewport(state, session_id, device_type, viewport);
  std::optional<std::string> error;
  if (!r) {
    klog::error(kTarget, "Failed to set viewport: {}", r.error());
    error = r.error();
  }
  // Without a requested acknowledgement the cloud gets no answer, not even on failure.
  if (!request_ack) co_return;
  // The answer carries the success flag and, on failure, the error text; a failed send is ignored.
  ControlResponse answer{ControlResponse::ViewportChanged{session_id, device_type, r.has_value(), error}};
  (void)co_await send_response(state, answer);
}

// Runs detached from on_close; the close request was already recorded there.
fw::awaitable<void> close_browser_task(fw::AppHandle app, std::string session_id, SharedState state) {
  klog::info(kTarget, "🔄 [CLEANUP] Starting browser close task for session {}", session_id);
  auto r = co_await browser::manager::close_browser(app, state, session_id);
  if (r) {
    klog::info(kTarget, "✅ [CLEANUP] Browser closed successfully for session {}", session_id);
    co_return;
  }
  klog::error(kTarget, "❌ [CLEANUP] Failed to close browser for session {}: {}", session_id, r.error());
  // A failed close hands over to the zombie check instead of being retried here.
  detach([app, session_id, state]() { return fallback_zombie_check_task(app, session_id, state); });
}

fw::awaitable<void> fallback_zombie_check_task(fw::AppHandle app, std::string session_id, SharedState state) {
  // Waits one second, then asks the zombie monitor for an immediate check of all browsers, not
  // only this session's.
  co_await fw::sleep(std::chrono::seconds(1));
  klog::warn(kTarget, "🔄 [CLEANUP] Triggering fallback zombie check for session {}", session_id);
  co_await browser::zombie_monitor::trigger_immediate_zombie_check(app, state);
}

fw::awaitable<void> launch_browser_task(fw::AppHandle app, SharedState state, std::string session_id,
                                        SessionContext context, bool headless, BridgeConfig bridge,
                                        std::optional<std::string> profile_id) {
  // A failed launch is only logged; no answer goes to the cloud from here.
  auto r = co_await browser::manager::launch_browser(app, state, session_id, context, headless, std::move(bridge),
                                                     std::move(profile_id));
  if (!r) klog::error(kTarget, "Failed to launch browser: {}", r.error());
}

// ---------------------------------------------------------------------------------------
// The dispatch

namespace {

// The only handler whose failure reaches the caller: the result of sending the pong is returned as
// it is.
fw::awaitable<korvane::Result<void>> on_ping(SharedState state) {
  klog::debug(kTarget, "Received ping command");
  ControlResponse pong{ControlResponse::Pong{}};
  co_return co_await send_response(std::move(state), pong);
}

fw::awaitable<void> on_launch(fw::AppHandle app, SharedState state, ControlCommand::LaunchBrowser c) {
  co_await state->update_test_activity(c.session_id);
  // The bridge token is logged only through mask_token.
  klog::info(kTarget,
             "Received launch_browser: session_id={}, context={}, headless={}, profile_id={}, bridge.url={}, "
             "bridge.token={}",
             c.session_id, diagnostic_name(c.context), c.headless, debug_opt(c.profile_id), c.bridge.url,
             mask_token(c.bridge.token));
  // The command's profile wins; only when it has none is the locally selected profile used, and if
  // neither exists the launch goes ahead with none.
  std::optional<std::string> profile = c.profile_id;
  if (!profile) {
    profile = co_await state->get_selected_profile();
    if (profile) klog::info(kTarget, "Using locally selected browser profile: {}", debug_opt(profile));
  }
  // The lambda is mutable so the moved-in bridge config and profile can be moved again into the
  // launch task.
  detach([app, state, c = std::move(c), profile = std::move(profile)]() mutable {
    return launch_browser_task(app, state, c.session_id, c.context, c.headless, std::move(c.bridge),
                               std::move(profile));
  });
}

fw::awaitable<void> on_set_viewport(SharedState state, ControlCommand::SetViewport c) {
  co_await state->update_test_activity(c.session_id);
  // An absent user agent is logged as an empty string.
  klog::info(kTarget, "Received set_viewport: session_id={}, device_type={}, {}x{}@{} mobile={} ua={}", c.session_id,
             c.device_type, c.viewport.width, c.viewport.height, format_scale(c.viewport.device_scale_factor),
             c.viewport.mobile, c.viewport.user_agent.value_or(""));
  // The command is moved into the task, which applies the viewport and sends any acknowledgement.
  detach([state, c = std::move(c)]() mutable {
    return apply_viewport_task(state, c.session_id, c.device_type, std::move(c.viewport), c.request_ack);
  });
}

fw::awaitable<void> on_close(fw::AppHandle app, SharedState state, ControlCommand::CloseBrowser c) {
  // The close request is recorded in the state before the close task is spawned, so it is in place
  // before any close begins.
  co_await state->mark_close_requested(c.session_id);
  klog::info(kTarget, "🔄 [CLEANUP] Received close_browser command: session_id={}", c.session_id);
  detach([app, id = c.session_id, state]() { return close_browser_task(app, id, state); });
}

fw::awaitable<void> on_status(fw::AppHandle app, SharedState state, ControlCommand::Status c) {
  // A status without a session id updates no activity.
  if (c.session_id) co_await state->update_test_activity(*c.session_id);
  klog::info(kTarget, "Received status: session_id={}, status={}, message={}, percentage={}", debug_opt(c.session_id),
             debug_opt(c.status), debug_opt(c.message), debug_opt(c.percentage));
  // A status without a session id is logged but never emitted.
  if (!c.session_id) co_return;
  emit_sorted(app, "test:status", status_payload(c));
}

fw::awaitable<void> on_plan_update(fw::AppHandle app, SharedState state, ControlCommand::PlanUpdate c) {
  co_await state->update_test_activity(c.execution_id);
  std::size_t steps = c.plan ? c.plan->size() : 0;
  klog::info(kTarget, "Received plan_update: execution_id={}, status={}, pct={}, phase={}, step={}/{}, plan_steps={}",
             c.execution_id, c.status, c.percentage, debug_opt(c.phase), debug_opt(c.step), debug_opt(c.total_steps),
             steps);
  if (c.plan) {
    // At most the first three steps are logged, e.g. a plan of five steps logs steps 0 to 2 and
    // then "… and 2 more steps".
    for (std::size_t i = 0; i < c.plan->size() && i < 3; ++i) {
      const auto& s = (*c.plan)[i];
      klog::debug(kTarget, "Plan step[{}]: index={}, desc={}, module={}, url={}, device_type={}", i, s.step_index,
                  s.description, s.test_module, s.url, debug_opt(s.device_type));
    }
    if (c.plan->size() > 3) klog::debug(kTarget, "… and {} more steps", c.plan->size() - 3);
  }
  // The full plan goes out in the event, whatever was logged.
  emit_sorted(app, "test:status", plan_update_payload(c));
}

fw::awaitable<void> on_static_scan(fw::AppHandle app, SharedState state, ControlCommand::StaticScanProgress c) {
  co_await state->update_test_activity(c.session_id);
  klog::info(kTarget,
             "Received static_scan_progress: session_id={}, status={}, phase={}, target={}, urls_found_in_step={}, "
             "total_urls_found={}",
             c.session_id, c.status, c.details.phase, debug_opt(c.details.target), c.details.urls_found_in_step,
             c.details.total_urls_found);
  // Emitted after activity is updated and the progress is logged.
  emit_sorted(app, "test:status", static_scan_payload(c));
}

// A plain function: report updates touch no state and await nothing, so they are only logged and
// emitted.
void on_report(const fw::AppHandle& app, const ControlCommand::ReportStatusUpdate& c) {
  klog::info(kTarget, "📊 [REPORT] Received report_status_update: report_id={}, execution_id={}, status={}, title={}",
             c.report_id, c.execution_id, c.status, c.title);
  emit_sorted(app, "report:status", report_payload(c));
}

using Kind = ControlCommand::Kind;

// The six kinds that end a job: complete, error and stopped, each for discovery and for execution.
bool is_terminal(Kind k) {
  return k == Kind::DiscoveryComplete || k == Kind::DiscoveryError || k == Kind::DiscoveryStopped ||
         k == Kind::ExecutionComplete || k == Kind::ExecutionError || k == Kind::ExecutionStopped;
}

}  // namespace

fw::awaitable<korvane::Result<void>> handle_command(ControlCommand command, fw::AppHandle app, SharedState state) {
  // The tag is copied before any branch moves parts of the command, and becomes the type of the
  // progress event.
  std::string type(command.tag());
  // Only ping can return a failure; every other branch reports success once its short steps are
  // done, whatever the detached work does later.
  switch (command.kind()) {
    case Kind::Ping:
      co_return co_await on_ping(std::move(state));
    case Kind::LaunchBrowser:
      co_await on_launch(std::move(app), std::move(state), std::move(std::get<ControlCommand::LaunchBrowser>(command.value)));
      co_return korvane::Result<void>{};
    case Kind::SetViewport:
      co_await on_set_viewport(std::move(state), std::move(std::get<ControlCommand::SetViewport>(command.value)));
      co_return korvane::Result<void>{};
    case Kind::CloseBrowser:
      co_await on_close(std::move(app), std::move(state), std::move(std::get<ControlCommand::CloseBrowser>(command.value)));
      co_return korvane::Result<void>{};
    case Kind::Status:
      co_await on_status(std::move(app), std::move(state), std::move(std::get<ControlCommand::Status>(command.value)));
      co_return korvane::Result<void>{};
    case Kind::PlanUpdate:
      co_await on_plan_update(std::move(app), std::move(state), std::move(std::get<ControlCommand::PlanUpdate>(command.value)));
      co_return korvane::Result<void>{};
    case Kind::StaticScanProgress:
      co_await on_static_scan(std::move(app), std::move(state),
                              std::move(std::get<ControlCommand::StaticScanProgress>(command.value)));
      co_return korvane::Result<void>{};
    case Kind::ReportStatusUpdate:
      on_report(app, std::move(std::get<ControlCommand::ReportStatusUpdate>(command.value)));
      co_return korvane::Result<void>{};
    // Progress commands have no case of their own and are routed below by the payload they carry.
    default:
      break;
  }
  // The 26 progress commands.
  if (const auto* p = command.task_payload()) {
    // Task payloads carry no state, so the state is not passed on.
    co_await handle_task_event(std::move(app), *p, std::move(type));
  } else if (const auto* p = command.discovery_payload()) {
    // Terminal kinds pass the job's screencast cutoffs and close its browser.
    bool terminal = is_terminal(command.kind());
    co_await handle_discovery_event(std::move(app), std::move(state), *p, std::move(type), terminal);
  } else if (const auto* p = command.execution_payload()) {
    bool terminal = is_terminal(command.kind());
    co_await handle_execution_event(std::move(app), std::move(state), *p, std::move(type), terminal);
  }
  // A command that matches no case and carries none of the three payloads is ignored and still
  // reported as success.
  co_return korvane::Result<void>{};
}

}  // namespace websocket::control_channel

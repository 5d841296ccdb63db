/*
 * Records a session's usage after its text was delivered and reports the figures. The app-level
 * entry point fills every unset hook with the application's own function, then hands over to a
 * step that works through hooks alone. On-device sessions are reported immediately on the calling
 * thread. Others are recorded in the background, where the answer decides between reporting the
 * figures and clearing the session's usage, before the timing record is finished.
 */
#include "dictation/usage_step.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "account/usage_delivery.h"
#include "dictation/dictation_state.h"
#include "host/app.h"
#include "host/dev_log.h"
#include "host/runtime.h"
#include "platform/time_limit.h"

namespace dictation {

using account::account_gate::UsageFigures;

nlohmann::ordered_json usage_payload_json(const UsageFigures& f) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["session_id"] = f.session_id;
  payload["ts"] = f.ts;
  payload["words"] = f.words;
  payload["duration_ms"] = f.duration_ms;
  payload["app_name"] = f.app_name;
  payload["schema_version"] = account::account_gate::USAGE_SCHEMA_VERSION;
  return payload;
}

// Rounds to the nearest whole number: 25 words in 10,000 ms is 25 / (10000 / 60000) = 150. A zero
// duration gives 0 instead of a division by zero.
uint64_t words_per_minute(uint64_t words, uint64_t duration_ms) {
  if (duration_ms == 0) return 0;
  const double wpm = std::round(static_cast<double>(words) / (static_cast<double>(duration_ms) / 60000.0));
  // 2^64 is exactly representable; anything at or beyond it saturates.
  if (!(wpm < 18446744073709551616.0)) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(wpm);
}

// For 25 words in 10,000 ms this reads "Last dictated WPM: 150 (25 words in 10.0s)".
std::string usage_stats_text(const UsageFigures& f) {
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(f.duration_ms) / 1000.0);
  return "Last dictated WPM: " + std::to_string(words_per_minute(f.words, f.duration_ms)) + " (" +
         std::to_string(f.words) + " words in " + seconds + "s)";
}

void emit_usage_stats(host::App& app, const UsageFigures& figures) {
  host::log_dev("Stats", usage_stats_text(figures));
  app.emit("usage-session-complete", usage_payload_json(figures));
}

void record_usage_after_delivery(host::App& app, const UsageFigures& figures, bool on_device, UsageAfter after,
                                 UsageStepHooks hooks) {
  // The default hooks capture this pointer and the id by value because they may run after this
  // call has returned; the app must therefore outlive the background work.
  host::App* a = &app;
  const uint64_t id = figures.session_id;
  if (!hooks.report) hooks.report = [a](const UsageFigures& f) { emit_usage_stats(*a, f); };
  if (!hooks.clock) hooks.clock = state(app).clock;
  if (!hooks.mark) hooks.mark = [a, id](std::string_view name) { state(*a).timing.mark_dynamic(id, name); };
  if (!hooks.field) {
    hooks.field = [a, id](std::string_view name, std::string_view value) { state(*a).timing.set_field(id, name, value); };
  }
  if (!hooks.clear_session_usage) hooks.clear_session_usage = [a, id] { state(*a).session.clear_session_usage(id); };
  // The record stays open for the usage step: its marks and "usage_accepted"
  // belong in the summary, which the finishing step's own finish must not
  // close first.
  if (!hooks.defer) hooks.defer = [a, id] { state(*a).timing.defer(id); };
  if (!hooks.finish) hooks.finish = [a, id] { dictation_timing::finish(*a, id); };
  if (!hooks.dev_log) hooks.dev_log = [](std::string_view tag, std::string_view message) { host::log_dev(tag, message); };
  if (!hooks.run_in_background) hooks.run_in_background = [](std::function<void()> work) {
    host::runtime::spawn_blocking(std::move(work));
  };
  if (!hooks.record) {
    // Takes copies of the mark and field hooks, since `hooks` itself is moved away below. This
    // block has to stay after their defaults are set, or the copies would be empty; hooks supplied
    // by the caller are passed on the same way.
    hooks.record = [a, mark = hooks.mark, field = hooks.field](const UsageFigures& f) {
      account::account_gate::UsageSessionHooks session;
      session.take_cleanup_report = [a, id = f.session_id] { return state(*a).cleanup_reports.take(id); };
      session.mark = mark;
      session.field = field;
      return account::account_gate::record_usage_event(*a, f, session);
    };
  }
  run_usage_step(figures, on_device, after, std::move(hooks));
}

// On-device runs need only `report`. Otherwise `run_in_background`, `mark`, `record`, `dev_log`,
// `finish` and `report` must be set, while `defer`, `field` and `clear_session_usage` may be
// empty.
void run_usage_step(const UsageFigures& figures, bool on_device, UsageAfter after, UsageStepHooks hooks) {
  // Nothing is recorded, deferred or finished on this path, so closing the timing record is left
  // to the caller.
  if (on_device) {
    hooks.report(figures);
    return;
  }
  // Runs on the calling thread before the work is queued; deferring inside the work could come
  // after the caller's own finish.
  if (hooks.defer) hooks.defer();
  // Copied out first because the closure takes `hooks` by move, which would otherwise empty the
  // very function being called.
  auto run_in_background = hooks.run_in_background;
  run_in_background([hooks = std::move(hooks), figures, after] {
    // Started inside the work, so time spent waiting for a thread is not counted in the logged
    // duration.
    const platform::Stopwatch started(hooks.clock.get());
    hooks.mark("usage_record_start");
    const bool accepted = hooks.record(figures);
    hooks.mark("usage_record_complete");
    if (hooks.field) hooks.field("usage_accepted", accepted ? "true" : "false");
    const auto ms = started.elapsed_ms();
    const std::string flag = accepted ? "true" : "false";
    if (after == UsageAfter::Paste) {
      hooks.dev_log("Stats", "Usage recording completed in " + std::to_string(ms) + "ms (accepted=" + flag + ").");
    } else {
      hooks.dev_log("CommandMode",
                    "Answer usage recording completed in " + std::to_string(ms) + "ms (accepted=" + flag + ")");
    }
    if (accepted) {
      hooks.report(figures);
    } else if (hooks.clear_session_usage) {
      hooks.clear_session_usage();
    }
    // Comes last, whether or not the usage was accepted, so that both marks and "usage_accepted"
    // are in the record before it closes.
    hooks.finish();
  });
}

}  // namespace dictation

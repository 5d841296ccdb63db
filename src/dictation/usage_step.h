// The usage step of a delivered dictation or Assistant answer: the session's
// usage record goes to the account (a cloud session) and, once the account
// took it, the windows hear "usage-session-complete" with the session's
// figures and "dev-log" gets the words-per-minute line.
//
//   account::account_gate::UsageFigures figures{id, ts, words, duration_ms, app_name};
//   dictation::record_usage_after_delivery(app, figures, /*on_device=*/false, dictation::UsageAfter::Paste);
//   dictation::emit_usage_stats(app, figures);   // what an accepted record leads to
//
// An on-device session reports its figures at once, without a record. A
// cloud session's delivery runs on the blocking pool (it waits on the
// network): the caller's thread goes on at once.
//
// Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/usage_record.h"
#include "platform/time_limit.h"

namespace host {
class App;
}

namespace dictation {

// {"session_id", "ts", "words", "duration_ms", "app_name", "schema_version": 2},
// in this order: the payload of "usage-session-complete".
nlohmann::ordered_json usage_payload_json(const account::account_gate::UsageFigures& figures);

// words / (duration_ms / 60000), rounded half away from zero; 0 when the
// duration is 0; the largest u64 beyond its range.
uint64_t words_per_minute(uint64_t words, uint64_t duration_ms);
// "Last dictated WPM: <wpm> (<words> words in <seconds, one decimal>s)".
std::string usage_stats_text(const account::account_gate::UsageFigures& figures);

// Writes "[Stats] <usage_stats_text>" to standard output and "dev-log", then
// emits "usage-session-complete" with usage_payload_json.
void emit_usage_stats(host::App& app, const account::account_gate::UsageFigures& figures);

enum class UsageAfter { Paste, Answer };

// What the step does along the way; an empty member takes the App's own
// (see record_usage_after_delivery). Tests and the dictation road replace them.
struct UsageStepHooks {
  std::function<bool(const account::account_gate::UsageFigures&)> record;  // deliver; true when accepted
  std::function<void(const account::account_gate::UsageFigures&)> report;  // an accepted session's figures
  std::function<void()> clear_session_usage;                              // a refused session's usage state
  std::function<void(std::string_view name)> mark;                        // the session's timing marks
  std::function<void(std::string_view name, std::string_view value)> field;
  std::function<void()> defer;   // the timing record waits for this step...
  std::function<void()> finish;  // ...until it calls this
  std::function<void(std::string_view tag, std::string_view message)> dev_log;
  std::function<void(std::function<void()>)> run_in_background;  // where the delivery runs
  std::shared_ptr<const platform::Clock> clock;  // the dev-log line's span (the App's); nothing: the system's
};

// The step after a paste (UsageAfter::Paste) or an Assistant answer. On
// device: report at once. Otherwise defer, then in the background: mark
// "usage_record_start", record, mark "usage_record_complete", field
// "usage_accepted" "true"/"false", one dev-log line with the time taken
// ("[Stats] Usage recording completed in <ms>ms (accepted=<bool>)." or
// "[CommandMode] Answer usage recording completed in <ms>ms (accepted=<bool>)"),
// report when accepted or clear the session's usage state when not, finish.
// The App's defaults: account_gate::record_usage_event with the session's
// cleanup report and timing marks, emit_usage_stats, the session's usage
// state, host::log_dev, the timing record's marks, fields, defer and finish,
// the blocking pool.
void record_usage_after_delivery(host::App& app, const account::account_gate::UsageFigures& figures, bool on_device,
                                 UsageAfter after, UsageStepHooks hooks = {});
// The step itself, with every hook given (field, defer and
// clear_session_usage may stay empty).
void run_usage_step(const account::account_gate::UsageFigures& figures, bool on_device, UsageAfter after,
                    UsageStepHooks hooks);

}  // namespace dictation

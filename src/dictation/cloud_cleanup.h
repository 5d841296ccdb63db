// The cloud cleanup of a finished dictation, and translation by the same
// request: one call to the maker's cleanup service ("cleanup_transcript",
// "/v1/dictation/cleanup") under a time budget from the settings.
//
//   // on the finish thread, once the transcript is assembled:
//   std::string text = dictation::cloud_cleanup::apply_final_style_cleanup_sync(app, session_id, assembled);
//   auto translated = dictation::cloud_cleanup::translate_final_sync(app, session_id, assembled, "pt");
//   if (!translated) show(translated.error().message);   // "Couldn't translate, so nothing was pasted."
//
// Whatever happens, cleanup gives text to insert (the cleaned text, or the
// assembled transcript when the service is slow, failing, empty or skipped)
// and translation gives the translation or the one error above. Every attempt
// leaves the session's CleanupReport in dictation::state(app).cleanup_reports
// (except for a blank transcript, which is returned without one), and every
// request that goes out writes "[Style]" lines. Log lines carry lengths,
// counts, settings and the application name, never the transcript or the
// reply's text.
//
// Threads: the _sync entry points block the calling thread for at most the
// time budget (plus the settings reads) while the request is in flight. Call
// them on a plain thread of their own (the finish thread), never on the main
// thread or a task of host::runtime. No lock is held during the wait. When the
// budget passes the request is cut off where it stands; nothing of it runs
// afterwards.
//
// The pieces below the entry points are pure (the request body, the budget,
// the language gate, reading the reply) or take their outside world as
// CleanupIo, so each rule can be exercised without a server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "text/cleanup_reports.h"
#include "text/dictation_style.h"
#include "text/settings_source.h"

namespace host {
class App;
}

namespace dictation::cloud_cleanup {

inline constexpr std::string_view TRANSLATION_FAILED = "Couldn't translate, so nothing was pasted.";

inline constexpr std::string_view BUDGET_KEY = "finalCleanupTimeoutMs";
inline constexpr std::chrono::milliseconds DEFAULT_BUDGET{4000};
// A failure text is kept in the report up to this many characters.
inline constexpr std::size_t REPORT_FAILURE_CHARS = 120;

// ---- settings ----

// The stored "finalCleanupTimeoutMs" snapped to the nearest of 1000, 2000,
// 4000, 8000 and 12000 ms, a tie going to the smaller; anything but a JSON
// non-negative integer (missing, negative, fractional, text) gives 4000.
std::chrono::milliseconds snap_budget(const std::optional<nlohmann::json>& stored);
std::chrono::milliseconds load_budget(const text::SettingsReader& read);

// Whether the stored dictation "language" lets cleanup run: automatic
// detection (blank, "auto", "system"), "en", or "en-" followed by more, in any
// ASCII letter case with white space around it ignored. Missing or not a
// string counts as "en".
bool language_allows_cleanup(const std::optional<nlohmann::json>& stored_language);

// ---- the request ----

// Everything a request is made of, read before the budget's clock starts.
struct RequestInputs {
  std::string transcript;  // as assembled, not trimmed
  std::uint64_t session_id = 0;
  std::string target_app;  // as obtained: neither trimmed nor lower-cased
  text::dictation_style::StylePreferences preferences;
  std::optional<std::string> target_language;  // a translation's two-letter code
  std::chrono::milliseconds budget = DEFAULT_BUDGET;
  bool auto_formatting = true;
  bool spoken_commands = true;
  nlohmann::json dictionary = nlohmann::json::array();  // text::dictation_style::dictionary_cleanup_form
  std::optional<std::string> measurement_system;        // "imperial" or "metric" only
  std::optional<std::string> cleanup_model;             // trimmed, never blank
};

// The settings part of the inputs: "autoFormatting" and "spokenCommands"
// (true unless stored as false), the budget, the personal dictionary,
// "measurementSystem" (exactly "imperial" or "metric") and
// "dictationCleanupModel" (trimmed; left out when blank).
RequestInputs read_request_inputs(const text::SettingsReader& read);

// The request body. nlohmann::json keeps object members in ascending byte
// order of their keys, which is the order they go on the wire:
// "autoFormatting", "cleanupModel"?, "context" {"sessionId", "targetApp",
// "timeoutMs", "trigger"}, "dictionary", "measurementSystem"?,
// "spokenCommands", "styleCategory", "stylePreferences", "targetLanguageCode"?,
// "transcript". "trigger" is "desktop-translate" with a target language,
// else "desktop".
nlohmann::json build_request(const RequestInputs& inputs);

// The "[Style] Running cleanup ..." line for a request about to go out.
std::string running_line(const RequestInputs& inputs);

// ---- the reply ----

// How the routed call ended: the service's JSON reply, the call's error
// message, or the budget passing first.
struct CallError {
  std::string message;
};
struct BudgetPassed {};
using CallOutcome = std::variant<nlohmann::json, CallError, BudgetPassed>;

struct CleanupOutcome {
  std::string text;   // the reply's "text", trimmed; never empty
  bool fallback = false;  // the service said it returned the raw transcript
  bool operator==(const CleanupOutcome&) const = default;
};

// What one outcome means: the report to record, the log line to write, and
// the text, when there is usable text.
struct ReadOutcome {
  text::dictation_style::CleanupReport report;
  std::string log_line;
  std::optional<CleanupOutcome> result;
};
// `latency` is the time from the start of the call to its end; `sent_chars`
// the characters of the transcript sent. A reply that is not an object, or
// whose trimmed "text" is empty, is "empty_output"; an error is kept in the
// report as its first 120 characters and logged whole.
ReadOutcome read_outcome(const CallOutcome& outcome, std::chrono::milliseconds budget,
                         std::chrono::milliseconds latency, std::size_t sent_chars,
                         const std::optional<std::string>& target_language);

// ---- the runs, over their outside world ----

struct CleanupIo {
  text::SettingsReader read;
  // The style application remembered at the session's press, if any.
  std::function<std::optional<std::string>(std::uint64_t session_id)> session_app;
  // The style-and-usage name of the frontmost application now.
  std::function<std::string()> current_app;
  // The routed call, bounded by the budget; blocks.
  std::function<CallOutcome(const nlohmann::json& request, std::chrono::milliseconds budget)> call;
  std::function<void(std::uint64_t session_id, text::dictation_style::CleanupReport report)> record;
  // One "[Style]" line (without the tag).
  std::function<void(std::string_view line)> log;
  // The monotonic clock the call's latency is read on; nothing: the system's.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// The program's own: settings.json, the session's style application or the
// frontmost one, the account gateway's cleanup call, the session's cleanup
// reports and text::dictation_style::log_style. `stop` (when given) is polled
// during the call, at least once a second; true abandons it, which counts as
// the failure "cancelled" (the application is exiting).
CleanupIo app_io(host::App& app, std::function<bool()> stop = nullptr);

// The request itself: reads the inputs, logs the running line, calls, records
// the report and logs the result. Nothing when there is no usable text.
std::optional<CleanupOutcome> run_cloud_cleanup(const CleanupIo& io, std::uint64_t session_id, std::string_view text,
                                                const text::dictation_style::StylePreferences& preferences,
                                                std::optional<std::string> target_language);
// A blank text comes back unchanged without a report; level None, then a
// non-English "language", skip the request (report "skipped"); otherwise the
// cleaned text, also when the service fell back, or the text unchanged.
std::string apply_final_style_cleanup(const CleanupIo& io, std::uint64_t session_id, std::string_view text);
// No gates; nothing back or a fallback reply gives TRANSLATION_FAILED.
common::Result<std::string> translate_final(const CleanupIo& io, std::uint64_t session_id, std::string_view text,
                                            std::string_view target_language);

// ---- the entry points ----
// `stop`: as for app_io; hand in the finishing step's stop flag so that an
// exit does not wait for the budget.

std::optional<CleanupOutcome> run_cloud_cleanup(host::App& app, std::uint64_t session_id, std::string_view text,
                                                const text::dictation_style::StylePreferences& preferences,
                                                std::optional<std::string> target_language,
                                                std::function<bool()> stop = nullptr);
std::string apply_final_style_cleanup_sync(host::App& app, std::uint64_t session_id, std::string_view text,
                                           std::function<bool()> stop = nullptr);
common::Result<std::string> translate_final_sync(host::App& app, std::uint64_t session_id, std::string_view text,
                                                 std::string_view target_language,
                                                 std::function<bool()> stop = nullptr);

}  // namespace dictation::cloud_cleanup

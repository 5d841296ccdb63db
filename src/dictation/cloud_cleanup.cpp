/*
 * Sends a finished transcript to the cleanup service and decides which text the dictation ends up
 * with. run_cloud_cleanup is the shared path: it reads the settings, builds the request, makes the
 * timed call, and lets read_outcome turn the result into a report, a log line and perhaps a text.
 * apply_final_style_cleanup keeps the assembled text when that fails, whereas translate_final
 * returns an error. Both reach the outside only through CleanupIo, which app_io fills from the
 * running application.
 */
#include "dictation/cloud_cleanup.h"

#include <array>
#include <cstdio>
#include <utility>

#include "account/account_gate.h"
#include "dictation/app_context.h"
#include "dictation/codes.h"
#include "dictation/dictation_state.h"
#include "dictation/elevenlabs.h"
#include "host/app.h"
#include "host/settings.h"
#include "platform/time_limit.h"
#include "text/personal_dictionary.h"
#include "text/unicode.h"

namespace dictation::cloud_cleanup {
namespace {

namespace style = text::dictation_style;
using nlohmann::json;
using std::chrono::milliseconds;

// In milliseconds. snap_budget relies on the ascending order to settle ties.
constexpr std::array<std::uint64_t, 5> BUDGETS_MS = {1000, 2000, 4000, 8000, 12000};

// A stored null counts as a missing key, and so does a reader that was not set, so callers have
// one empty case to handle.
std::optional<json> read_key(const text::SettingsReader& read, std::string_view key) {
  if (!read) return std::nullopt;
  auto value = read(key);
  if (value && value->is_null()) return std::nullopt;
  return value;
}

// The first `limit` Unicode scalars of `s`.
std::string first_chars(std::string_view s, std::size_t limit) {
  // decode_next moves i past one whole scalar, so the cut cannot split a multi-byte character: two
  // scalars of "né!" are three bytes.
  std::size_t i = 0;
  for (std::size_t n = 0; n < limit && i < s.size(); ++n) text::unicode::decode_next(s, i);
  return std::string(s.substr(0, i));
}

// For a cleanup that was not attempted; failure holds the reason.
style::CleanupReport skipped(std::string failure) {
  return {.outcome = "skipped", .failure = std::move(failure)};
}

// For a cleanup that was attempted but gave no usable text, so the caller has only its own.
style::CleanupReport raw_fallback(std::string failure) {
  return {.outcome = "failed_raw_fallback", .failure = std::move(failure)};
}

// A member of the wrong type reads as absent, so an oddly shaped reply does not throw.
std::optional<std::string> string_member(const json& reply, const char* key) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// ---- settings ----

milliseconds snap_budget(const std::optional<json>& stored) {
  // Moves a stored number to the nearest allowed budget: 0 gives 1000, 60000 gives 12000, and 3000
  // lies 1000 from both 2000 and 4000 and gives 2000. A missing, negative, fractional or
  // non-numeric value gives the default.
  if (!stored) return DEFAULT_BUDGET;
  std::uint64_t value = 0;
  // Tested first because is_number_integer is also true for unsigned values, and reading one above
  // the int64_t maximum as signed would change it.
  if (stored->is_number_unsigned()) {
    value = stored->get<std::uint64_t>();
  } else if (stored->is_number_integer() && stored->get<std::int64_t>() >= 0) {
    value = static_cast<std::uint64_t>(stored->get<std::int64_t>());
  } else {
    return DEFAULT_BUDGET;
  }
  std::uint64_t best = BUDGETS_MS.front();
  std::uint64_t best_distance = UINT64_MAX;
  for (std::uint64_t candidate : BUDGETS_MS) {  // ascending: a tie keeps the smaller
    // Subtracts the smaller from the larger, since an unsigned difference would otherwise wrap to
    // a huge distance.
    const std::uint64_t distance = value > candidate ? value - candidate : candidate - value;
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return milliseconds(best);
}

milliseconds load_budget(const text::SettingsReader& read) { return snap_budget(read_key(read, BUDGET_KEY)); }

bool language_allows_cleanup(const std::optional<json>& stored_language) {
  // A missing or non-string language counts as English, so cleanup is allowed by default.
  const std::string language =
      stored_language && stored_language->is_string() ? stored_language->get<std::string>() : std::string("en");
  if (style::is_auto_detect_language(language)) return true;
  const std::string folded = text::unicode::ascii_lower(text::unicode::trim(language));
  // Accepts "en" and regional forms: "en-GB" folds to "en-gb" and passes, while "eng" and "fr" do
  // not. The hyphen in the prefix is what keeps other codes starting with "en" out.
  return folded == "en" || (folded.size() > 2 && folded.rfind("en-", 0) == 0);
}

// ---- the request ----

RequestInputs read_request_inputs(const text::SettingsReader& read) {
  // Fills only what comes from the settings. The transcript, session, app, preferences and target
  // language are added by run_cloud_cleanup.
  RequestInputs inputs;
  // Both switches count as on until a setting says otherwise.
  inputs.auto_formatting = style::load_bool_setting(read, "autoFormatting").value_or(true);
  inputs.spoken_commands = style::load_bool_setting(read, "spokenCommands").value_or(true);
  inputs.budget = load_budget(read);
  inputs.dictionary = style::dictionary_cleanup_form(style::load_personal_dictionary(read));
  // A value other than these two is left out of the request instead of being passed on.
  if (auto system = style::load_string_setting(read, "measurementSystem");
      system && (*system == "imperial" || *system == "metric")) {
    inputs.measurement_system = std::move(system);
  }
  if (auto model = style::load_string_setting(read, "dictationCleanupModel")) {
    const std::string_view trimmed = text::unicode::trim(*model);
    // A blank model name counts as none, so the request carries no cleanupModel.
    if (!trimmed.empty()) inputs.cleanup_model = std::string(trimmed);
  }
  return inputs;
}

json build_request(const RequestInputs& in) {
  // The category comes from the target app, while the preferences for all categories are sent
  // along with it.
  const style::StylePreferences& p = in.preferences;
  json body = json::object();
  body["transcript"] = in.transcript;
  body["styleCategory"] = style::wire_name(style::category_for_app(in.target_app));
  body["stylePreferences"] = {
      {"personal", style::wire_name(p.personal)}, {"work", style::wire_name(p.work)},
      {"email", style::wire_name(p.email)},       {"other", style::wire_name(p.other)},
      {"autoCleanup", style::wire_name(p.level)},
  };
  body["autoFormatting"] = in.auto_formatting;
  body["spokenCommands"] = in.spoken_commands;
  // Sends an empty array when no dictionary array was loaded, so the field keeps one type.
  body["dictionary"] = in.dictionary.is_array() ? in.dictionary : json::array();
  body["context"] = {
      {"trigger", in.target_language ? "desktop-translate" : "desktop"},
      {"sessionId", std::to_string(in.session_id)},
      {"targetApp", in.target_app},
      {"timeoutMs", in.budget.count()},
  };
  // Optional values are left out of the body when unset, not sent as null.
  if (in.target_language) body["targetLanguageCode"] = *in.target_language;
  if (in.measurement_system) body["measurementSystem"] = *in.measurement_system;
  if (in.cleanup_model) body["cleanupModel"] = *in.cleanup_model;
  return body;
}

// Describes the settings of the run for the log; the transcript itself is not part of the line.
std::string running_line(const RequestInputs& in) {
  const auto category = style::category_for_app(in.target_app);
  std::string line = "Running cleanup timeout=" + std::to_string(in.budget.count()) + "ms";
  line += " requested_model=" + in.cleanup_model.value_or("(function default)");
  line += " category=" + std::string(style::display_name(category));
  line += " level=" + std::string(style::display_name(in.preferences.level));
  line += " style=" + std::string(style::display_name(in.preferences.tone_for(category)));
  line += " app=" + elevenlabs::quoted(in.target_app);
  line += " translateTo=" + in.target_language.value_or("(none)");
  return line;
}

// ---- the reply ----

ReadOutcome read_outcome(const CallOutcome& outcome, milliseconds budget, milliseconds latency,
                         std::size_t sent_chars, const std::optional<std::string>& target_language) {
  // Sorts the outcome into three cases. A passed budget, an error and a reply without text each
  // give a raw_fallback report and no result; only a reply with text gives a CleanupOutcome.
  if (std::holds_alternative<BudgetPassed>(outcome)) {
    const std::string ms = std::to_string(budget.count());
    return {raw_fallback("client_timeout_" + ms + "ms"), "Cleanup timed out after " + ms + "ms; using assembled text.",
            std::nullopt};
  }
  if (const auto* error = std::get_if<CallError>(&outcome)) {
    // The report keeps a shortened message, while the log line carries it in full.
    return {raw_fallback(first_chars(error->message, REPORT_FAILURE_CHARS)),
            "Cleanup failed; using assembled text: " + error->message, std::nullopt};
  }
  const json& reply = std::get<json>(outcome);
  // A missing, non-string or blank "text" ends up empty here, so all three are treated as empty
  // output even though the call succeeded.
  const std::string text(text::unicode::trim(string_member(reply, "text").value_or("")));
  if (text.empty()) {
    return {raw_fallback("empty_output"), "Cleanup returned empty output; using assembled text.", std::nullopt};
  }
  // A "fallback" string in the reply means the service returned the text uncleaned. Its value then
  // becomes the outcome in place of "succeeded".
  const auto fallback = string_member(reply, "fallback");
  style::CleanupReport report;
  // A negative latency is raised to 0 first, since the cast to unsigned would make it enormous.
  report.latency_ms = static_cast<std::uint64_t>(std::max<milliseconds::rep>(0, latency.count()));
  report.outcome = fallback.value_or("succeeded");
  report.provider = string_member(reply, "provider");
  report.fallback_provider = string_member(reply, "fallback_provider");
  report.route = string_member(reply, "route");
  // Recorded only on success, so a report does not claim a translation for text that came back
  // raw.
  if (target_language && report.outcome == "succeeded") report.target_language = target_language;
  const std::string ms = std::to_string(*report.latency_ms);
  const std::string route = style::describe_cleanup_route(reply);
  std::string line =
      fallback ? "Cleanup returned raw text (fallback=" + *fallback + ") after " + ms + "ms; " + route + "."
               : "Cleanup succeeded in " + ms + "ms (" + std::to_string(sent_chars) + " -> " +
                     std::to_string(text::unicode::scalar_count(text)) + " chars); " + route + ".";
  // Raw text is still handed over, with the flag set, and the caller decides:
  // apply_final_style_cleanup uses it, translate_final refuses it.
  return {std::move(report), std::move(line), CleanupOutcome{text, fallback.has_value()}};
}

// ---- the runs ----

std::optional<CleanupOutcome> run_cloud_cleanup(const CleanupIo& io, std::uint64_t session_id, std::string_view text,
                                                const style::StylePreferences& preferences,
                                                std::optional<std::string> target_language) {
  // The app recorded for the session is asked first, because another one may be in front by now.
  // The current app is the second choice and UNKNOWN_APP the last.
  std::optional<std::string> app_name;
  if (io.session_app) app_name = io.session_app(session_id);
  if (!app_name) app_name = io.current_app ? io.current_app() : std::string(app_context::UNKNOWN_APP);

  // Settings are read anew for each run, so a change applies from the next cleanup.
  RequestInputs inputs = read_request_inputs(io.read);
  inputs.transcript = std::string(text);
  inputs.session_id = session_id;
  inputs.target_app = std::move(*app_name);
  inputs.preferences = preferences;
  inputs.target_language = std::move(target_language);
  const json body = build_request(inputs);
  io.log(running_line(inputs));

  auto now = [&io] { return io.now ? io.now() : platform::steady_now(nullptr); };
  const auto start = now();
  // Started after the request is built and logged, so the latency covers the call alone.
  const CallOutcome outcome = io.call(body, inputs.budget);
  const auto latency = std::chrono::duration_cast<milliseconds>(now() - start);

  ReadOutcome read =
      read_outcome(outcome, inputs.budget, latency, text::unicode::scalar_count(inputs.transcript), inputs.target_language);
  // Moves only the report out of read; log_line and result are separate members and remain usable
  // below.
  io.record(session_id, std::move(read.report));
  io.log(read.log_line);
  // The move is written out because returning a member of a local object would otherwise copy it.
  return std::move(read.result);
}

std::string apply_final_style_cleanup(const CleanupIo& io, std::uint64_t session_id, std::string_view text) {
  // Blank text goes back unchanged with no call and no report, unlike the two skips below, which
  // record their reason.
  if (text::unicode::is_blank(text)) return std::string(text);
  const auto preferences = style::load_preferences(io.read);
  if (preferences.level == style::CleanupLevel::None) {
    io.record(session_id, skipped("auto_cleanup_none"));
    return std::string(text);
  }
  if (!language_allows_cleanup(read_key(io.read, "language"))) {
    io.record(session_id, skipped("non_english_language"));
    return std::string(text);
  }
  // No target language makes this a plain cleanup.
  auto cleaned = run_cloud_cleanup(io, session_id, text, preferences, std::nullopt);
  // Covers a timeout, an error and empty output alike. The user gets the assembled text exactly as
  // it came in, while a cleaned text has been trimmed.
  if (!cleaned) {
    io.log("Cloud cleanup unavailable; using assembled text.");
    return std::string(text);
  }
  return std::move(cleaned->text);
}

common::Result<std::string> translate_final(const CleanupIo& io, std::uint64_t session_id, std::string_view text,
                                            std::string_view target_language) {
  // Neither the cleanup level nor the dictation language is tested here: a translation is sent
  // even when automatic cleanup is off.
  auto translated =
      run_cloud_cleanup(io, session_id, text, style::load_preferences(io.read), std::string(target_language));
  // Raw text would still be in the spoken language, so a fallback counts as a failure here. The
  // error message is fixed; the cause is in the report and the log.
  if (!translated || translated->fallback) {
    return common::Error(codes::TRANSLATION_FAILED, std::string(TRANSLATION_FAILED));
  }
  return std::move(translated->text);
}

// ---- the entry points ----

CleanupIo app_io(host::App& app, std::function<bool()> stop) {
  // The lambdas hold app by reference, so the result must not outlive it. The clock is the
  // exception: its handle is copied when the io is built.
  CleanupIo io;
  io.read = [](std::string_view key) { return host::stored_setting(key); };
  io.now = [clock = state(app).clock] { return clock->steady_now(); };
  io.session_app = [&app](std::uint64_t session_id) { return state(app).style_app.of(session_id); };
  io.current_app = [&app] { return app_context::capture_usage_app_context(app.desktop()).usage_app_name; };
  io.call = [&app, stop = std::move(stop)](const json& request, milliseconds budget) -> CallOutcome {
    auto gateway = app.state<account::GatewayState>();
    // Without a gateway there is nobody to send the request as, so the call ends at once as signed
    // out.
    if (!gateway) return CallError{codes::SIGNED_OUT};
    auto reply = gateway->invoke_cleanup_json(&app, request, budget, stop);
    // No reply at all means the wait ended early, by the budget or by stop. Asking stop again
    // tells the two apart, so a cancelled run is not logged as a timeout; an empty stop leaves
    // only the timeout.
    if (!reply) {
      if (stop && stop()) return CallError{codes::CANCELLED};
      return BudgetPassed{};
    }
    if (!reply->ok()) return CallError{reply->error().message};
    // The first star opens the optional and the second the Result, both tested above.
    return std::move(**reply);
  };
  io.record = [&app](std::uint64_t session_id, style::CleanupReport report) {
    state(app).cleanup_reports.record(session_id, std::move(report));
  };
  io.log = [](std::string_view line) { style::log_style(line); };
  return io;
}

std::optional<CleanupOutcome> run_cloud_cleanup(host::App& app, std::uint64_t session_id, std::string_view text,
                                                const style::StylePreferences& preferences,
                                                std::optional<std::string> target_language,
                                                std::function<bool()> stop) {
  // The temporary CleanupIo lives until this full expression ends, which is long enough because
  // the run finishes before it returns.
  return run_cloud_cleanup(app_io(app, std::move(stop)), session_id, text, preferences, std::move(target_language));
}

// Blocks the calling thread for the length of the call; stop can cut it short, and the assembled
// text is then returned.
std::string apply_final_style_cleanup_sync(host::App& app, std::uint64_t session_id, std::string_view text,
                                           std::function<bool()> stop) {
  return apply_final_style_cleanup(app_io(app, std::move(stop)), session_id, text);
}

common::Result<std::string> translate_final_sync(host::App& app, std::uint64_t session_id, std::string_view text,
                                                 std::string_view target_language, std::function<bool()> stop) {
  // A stop during the call arrives here as an ordinary failed translation, not as a separate
  // result.
  return translate_final(app_io(app, std::move(stop)), session_id, text, target_language);
}

}  // namespace dictation::cloud_cleanup

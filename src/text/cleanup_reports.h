// What happened to the cleanup of each dictation session, kept until the
// session's usage record takes it.
//
//   auto& reports = dictation::state(app).cleanup_reports;   // one list per application
//   reports.record(session_id, {.outcome = "succeeded", ...});
//   // later, on the usage thread:
//   if (auto report = reports.take(session_id)) {
//     text::dictation_style::add_usage_fields(*report, usage_record);
//   }
//
// At most 16 reports, one per session, the oldest dropped first. Any thread;
// each call holds the list's lock only for the list operation.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>

namespace text::dictation_style {

struct CleanupReport {
  // From the start of the cleanup request to the reading of its reply; only
  // for a reply with text.
  std::optional<std::uint64_t> latency_ms;
  // "succeeded", "skipped", "failed_raw_fallback", "offline_local", or the
  // "fallback" marker of a service reply.
  std::string outcome;
  // Why there is no cleaned text: "auto_cleanup_none", "non_english_language",
  // "client_timeout_<budget>ms", "empty_output" or the first 120 characters
  // of an error message.
  std::optional<std::string> failure;
  std::optional<std::string> provider;
  std::optional<std::string> fallback_provider;
  std::optional<std::string> route;
  // Set only for a translation whose outcome is "succeeded".
  std::optional<std::string> target_language;

  bool operator==(const CleanupReport&) const = default;
};

inline constexpr std::size_t kMaxCleanupReports = 16;

class CleanupReports {
 public:
  // Stores the report as the session's only one.
  void record(std::uint64_t session_id, CleanupReport report);
  // The session's report, removed from the list; nothing when there is none.
  std::optional<CleanupReport> take(std::uint64_t session_id);
  // Empties the list (a full reset).
  void clear();

 private:
  // (session id, report) in the order of recording, never two for one
  // session, at most kMaxCleanupReports. Written by the finish threads
  // (record) and the usage threads (take).
  std::mutex mu_;
  std::deque<std::pair<std::uint64_t, CleanupReport>> reports_;
};

// Copies the report into a usage record: "cleanup_outcome", and each of
// "cleanup_failure", "cleanup_provider", "cleanup_fallback_provider",
// "cleanup_route" and "cleanup_latency_ms" when present; with a target
// language also "translation_mode": true and "target_language".
void add_usage_fields(const CleanupReport& report, nlohmann::json& usage_record);

}  // namespace text::dictation_style

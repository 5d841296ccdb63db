/*
 * Keeps a short queue of cleanup reports by session and writes a taken report into a usage record.
 * One mutex guards the queue; the writing works on the caller's own copy and needs no lock.
 */
#include "text/cleanup_reports.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

namespace text::dictation_style {
void CleanupReports::record(std::uint64_t session_id, CleanupReport report) {
  std::lock_guard<std::mutex> lock(mu_);
  // Done before the size check: with 16 held, recording one of those sessions again leaves 15, so
  // no other session loses its report. The new one goes to the back and counts as the youngest.
  std::erase_if(reports_, [&](const auto& pair) { return pair.first == session_id; });
  if (reports_.size() >= kMaxCleanupReports) reports_.pop_front();
  reports_.emplace_back(session_id, std::move(report));
}

std::optional<CleanupReport> CleanupReports::take(std::uint64_t session_id) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = std::find_if(reports_.begin(), reports_.end(),
                               [&](const auto& pair) { return pair.first == session_id; });
  if (it == reports_.end()) return std::nullopt;
  // Moved out first, since erasing invalidates the iterator.
  CleanupReport report = std::move(it->second);
  reports_.erase(it);
  return report;
}

void CleanupReports::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  reports_.clear();
}

void add_usage_fields(const CleanupReport& report, nlohmann::json& usage_record) {
  usage_record["cleanup_outcome"] = report.outcome;
  // An absent field adds no key, not even a null.
  if (report.failure) usage_record["cleanup_failure"] = *report.failure;
  if (report.provider) usage_record["cleanup_provider"] = *report.provider;
  if (report.fallback_provider)
    usage_record["cleanup_fallback_provider"] = *report.fallback_provider;
  if (report.route) usage_record["cleanup_route"] = *report.route;
  if (report.latency_ms) usage_record["cleanup_latency_ms"] = *report.latency_ms;
  if (report.target_language) {
    usage_record["translation_mode"] = true;
    usage_record["target_language"] = *report.target_language;
  }
}

}  // namespace text::dictation_style

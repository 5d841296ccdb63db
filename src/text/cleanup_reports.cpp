#include "text/cleanup_reports.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

namespace text::dictation_style {
namespace {

// CLEANUP_REPORTS: (session id, report) in the order of recording, never two
// for one session, at most kMaxCleanupReports. Guarded by
// CLEANUP_REPORTS_MUTEX; written by the finish threads (record) and the usage
// threads (take).
std::mutex CLEANUP_REPORTS_MUTEX;
std::deque<std::pair<std::uint64_t, CleanupReport>> CLEANUP_REPORTS;

}  // namespace

void record_cleanup_report(std::uint64_t session_id, CleanupReport report) {
  std::lock_guard<std::mutex> lock(CLEANUP_REPORTS_MUTEX);
  std::erase_if(CLEANUP_REPORTS, [&](const auto& pair) { return pair.first == session_id; });
  if (CLEANUP_REPORTS.size() >= kMaxCleanupReports) CLEANUP_REPORTS.pop_front();
  CLEANUP_REPORTS.emplace_back(session_id, std::move(report));
}

std::optional<CleanupReport> take_cleanup_report(std::uint64_t session_id) {
  std::lock_guard<std::mutex> lock(CLEANUP_REPORTS_MUTEX);
  const auto it = std::find_if(CLEANUP_REPORTS.begin(), CLEANUP_REPORTS.end(),
                               [&](const auto& pair) { return pair.first == session_id; });
  if (it == CLEANUP_REPORTS.end()) return std::nullopt;
  CleanupReport report = std::move(it->second);
  CLEANUP_REPORTS.erase(it);
  return report;
}

void clear_cleanup_reports() {
  std::lock_guard<std::mutex> lock(CLEANUP_REPORTS_MUTEX);
  CLEANUP_REPORTS.clear();
}

void add_usage_fields(const CleanupReport& report, nlohmann::json& usage_record) {
  usage_record["cleanup_outcome"] = report.outcome;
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

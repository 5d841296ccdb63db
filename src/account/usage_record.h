// The usage record of one dictation: what the program tells the account's
// backend about a delivered session, in the one form shared by the delivery,
// the outbox file and the "record_usage_event" account operation; and the
// readers of the backend's replies.
//
//   account::account_gate::UsageFigures figures{.session_id = 42, .ts = 1767225600120, .words = 9,
//                                               .duration_ms = 4100, .app_name = "Notes"};
//   auto record = account::account_gate::build_usage_record(figures, reports.take(42));
//   record.dump();   // {"app_name":"Notes","client_event_id":"desktop-42-1767225600120",...}
//
// The record is an nlohmann::json object, whose members are kept sorted, so
// every serialisation of it (dump()) is compact with keys in ascending byte
// order, on the wire and in the outbox alike. No member is ever null.
//
// Pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "text/cleanup_reports.h"

namespace account::account_gate {

// The fixed "source" tag of every record's metadata.
inline constexpr std::string_view USAGE_SOURCE = "sorvane-desktop";
inline constexpr int USAGE_SCHEMA_VERSION = 2;

// The figures of one session (its usage payload).
struct UsageFigures {
  uint64_t session_id = 0;
  uint64_t ts = 0;  // milliseconds since the Unix epoch
  uint64_t words = 0;
  uint64_t duration_ms = 0;
  std::string app_name;
};

// "desktop-<session id>-<ts>": the record's idempotency key.
std::string client_event_id(uint64_t session_id, uint64_t ts);

// `ts_ms` (signed milliseconds since the Unix epoch) as RFC 3339 in UTC:
// "YYYY-MM-DDTHH:MM:SS", ".mmm" only when the milliseconds are not zero, then
// "+00:00". Nothing for a time outside the years 0 to 9999.
std::optional<std::string> format_occurred_at(int64_t ts_ms);
// The same form for a clock reading, with 3, 6 or 9 fraction digits, as many
// as its non-zero sub-second digits need (none at a whole second).
std::string format_rfc3339_precise(std::chrono::system_clock::time_point when);

// {app_name, client_event_id, duration_ms, metadata, occurred_at, platform,
// words}; metadata {session_id, schema_version 2, source} plus the cleanup
// report's members when there is one. A ts beyond the calendar gives `now`
// (nothing: the system's time) as occurred_at.
nlohmann::json build_usage_record(const UsageFigures& figures,
                                  const std::optional<text::dictation_style::CleanupReport>& cleanup,
                                  std::optional<std::chrono::system_clock::time_point> now = std::nullopt);

// The client_event_id of a record when it is a string, else "-" (log lines).
std::string record_id_for_log(const nlohmann::json& record);

// A judged reply: accepted or not, with the backend's reason.
struct RecordUsageResponse {
  bool accepted = false;
  std::optional<std::string> reason;
};

// The batch endpoint's reply {"results": [{"status", "reason"?}, ...]} judged:
// only the first result counts; accepted when its status is exactly
// "accepted" or "duplicate"; an empty list is not accepted, without a reason.
// Error "invalid_reply" when the text does not decode (strict JSON, a repeated
// key, a missing "results" or "status", a wrong type).
common::Result<RecordUsageResponse> read_usage_batch_reply(std::string_view body);
// The cloud function's reply {"accepted": bool, "reason"?: string or null}.
common::Result<RecordUsageResponse> read_record_usage_reply(std::string_view body);

// How one delivery attempt ended.
struct UsageDelivery {
  enum class Kind {
    Replied,    // the backend answered: `reply` holds its verdict
    Refused,    // a final status the backend will never take back (400, 404, 409, 413, 422)
    Transport,  // no usable answer (network, time limit, 401, 403: an expired capability, 408, 429, 5xx,
                // an undecodable body): retry later
  };
  Kind kind = Kind::Transport;
  RecordUsageResponse reply;  // Replied only
  int status = 0;             // the HTTP status, 0 without one
  std::string error;          // Refused and Transport: what happened, safe to log
};

// A status of 400..599 that the record should not be sent with again.
bool is_permanent_refusal(int status);

}  // namespace account::account_gate

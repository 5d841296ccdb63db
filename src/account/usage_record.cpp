/*
 * Turns a session's figures into the JSON usage record and decodes the backend's replies to it.
 * build_usage_record derives the event id and the UTC time stamp with the calendar helpers here,
 * which use integer arithmetic only and no time zone data. The two reply readers reduce different
 * JSON shapes to one RecordUsageResponse, with "invalid_reply" for whatever does not decode, and
 * is_permanent_refusal decides which error statuses end a record's retries.
 */
#include "account/usage_record.h"

#include <cstdio>

#include "common/strict_json.h"
#include "platform/time_limit.h"

namespace account::account_gate {
namespace {

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

// The proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant).
Civil civil_from_days(int64_t days) {
  // Moves day 0 to 0000-03-01. With years that start in March the leap day comes last, so month
  // lengths do not depend on it.
  days += 719468;
  // Rounds towards minus infinity: a shifted count of -1 belongs to era -1, where plain division
  // would give 0 and doe would go negative.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March = 0. For 1970-01-01 the shifted count 719468 gives era 4, doe 135080,
  // yoe 369 and doy 306, hence mp 10, day 1 and month 1.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year:
  // 1969 becomes 1970 in the example above.
  if (m <= 2) ++y;
  return {y, m, d};
}

// C++ division truncates towards zero; the correction keeps the remainder in 0..b-1 for a positive
// b, so -1 over 1000 gives -1 with remainder 999.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

// "YYYY-MM-DDTHH:MM:SS" of whole seconds; nothing outside the years 0..9999.
std::optional<std::string> date_time(int64_t seconds) {
  const int64_t days = floor_div(seconds, 86400);
  // Always 0..86399, also before 1970: second -1 is day -1 with remainder 86399, which prints as
  // 1969-12-31T23:59:59.
  const int64_t rem = seconds - days * 86400;
  const Civil c = civil_from_days(days);
  if (c.year < 0 || c.year > 9999) return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(c.year), c.month,
                c.day, static_cast<long long>(rem / 3600), static_cast<long long>(rem % 3600 / 60),
                static_cast<long long>(rem % 60));
  return std::string(buf);
}

common::Error invalid_reply(std::string what) { return common::Error("invalid_reply", std::move(what)); }

}  // namespace

// Depends on nothing but the two numbers, so building the record again for the same session and
// stamp yields the same id.
std::string client_event_id(uint64_t session_id, uint64_t ts) {
  return "desktop-" + std::to_string(session_id) + "-" + std::to_string(ts);
}

std::optional<std::string> format_occurred_at(int64_t ts_ms) {
  // Years 0..9999 lie well inside the range of milliseconds in 64 bits, so
  // the floor division cannot overflow.
  const int64_t seconds = floor_div(ts_ms, 1000);
  const int64_t millis = ts_ms - seconds * 1000;
  auto text = date_time(seconds);
  if (!text) return std::nullopt;
  // Whole seconds carry no fraction: 1500 gives "1970-01-01T00:00:01.500+00:00" and 2000 gives
  // "1970-01-01T00:00:02+00:00".
  if (millis != 0) {
    char frac[32];
    std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(millis));
    *text += frac;
  }
  return *text + "+00:00";
}

std::string format_rfc3339_precise(std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const int64_t seconds = floor_div(ns, 1'000'000'000);
  const int64_t sub = ns - seconds * 1'000'000'000;
  // date_time fails only outside the years 0..9999, which a 64-bit count of nanoseconds, about 292
  // years either side of 1970, cannot reach.
  std::string text = date_time(seconds).value_or("1970-01-01T00:00:00");
  if (sub != 0) {
    char frac[32];
    // Picks the shortest of three, six or nine digits that loses nothing: 250000000 ns gives
    // ".250", 250001000 gives ".250001" and 250000100 gives ".250000100".
    if (sub % 1'000'000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(sub / 1'000'000));
    } else if (sub % 1'000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(sub / 1'000));
    } else {
      std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(sub));
    }
    text += frac;
  }
  return text + "+00:00";
}

nlohmann::json build_usage_record(const UsageFigures& f,
                                  const std::optional<text::dictation_style::CleanupReport>& cleanup,
                                  std::optional<std::chrono::system_clock::time_point> now) {
  nlohmann::json metadata = nlohmann::json::object();
  metadata["session_id"] = f.session_id;
  metadata["schema_version"] = USAGE_SCHEMA_VERSION;
  metadata["source"] = USAGE_SOURCE;
  if (cleanup) text::dictation_style::add_usage_fields(*cleanup, metadata);

  nlohmann::json record = nlohmann::json::object();
  record["client_event_id"] = client_event_id(f.session_id, f.ts);
  record["platform"] = "macos";
  // The stamp is read as a signed count, as the backend reads it.
  if (auto at = format_occurred_at(static_cast<int64_t>(f.ts))) {
    record["occurred_at"] = *at;
  } else {
    record["occurred_at"] = format_rfc3339_precise(now ? *now : platform::wall_now(nullptr));
  }
  record["words"] = f.words;
  record["duration_ms"] = f.duration_ms;
  record["app_name"] = f.app_name;
  record["metadata"] = std::move(metadata);
  return record;
}

// The outbox also passes in values parsed from its file, which can be any JSON, so a missing or
// non-string id gives "-" instead of an exception.
std::string record_id_for_log(const nlohmann::json& record) {
  if (record.is_object()) {
    auto it = record.find("client_event_id");
    if (it != record.end() && it->is_string()) return it->get<std::string>();
  }
  return "-";
}

common::Result<RecordUsageResponse> read_usage_batch_reply(std::string_view body) {
  auto value = common::strict_json::parse(body);
  if (!value) return invalid_reply("the batch reply is not JSON");
  common::strict_json::ObjectReader r(*value, "usage batch reply");
  auto results = r.required<nlohmann::json>("results");
  if (!r.ok()) return invalid_reply(r.error().message);
  if (!results.is_array()) return invalid_reply("\"results\" is not an array");
  // Every element must decode, though only the first one counts.
  RecordUsageResponse judged;
  // An empty array skips the loop and returns judged with its initial values.
  for (size_t i = 0; i < results.size(); ++i) {
    common::strict_json::ObjectReader e(results[i], "usage batch result");
    auto status = e.required<std::string>("status");
    auto reason = e.optional<std::string>("reason");
    if (!e.ok()) return invalid_reply(e.error().message);
    if (i == 0) {
      // "duplicate" means the backend already holds the event, as after a resend whose first reply
      // was lost, so it counts as accepted.
      judged.accepted = status == "accepted" || status == "duplicate";
      judged.reason = std::move(reason);
    }
  }
  return judged;
}

common::Result<RecordUsageResponse> read_record_usage_reply(std::string_view body) {
  auto value = common::strict_json::parse(body);
  if (!value) return invalid_reply("the usage reply is not JSON");
  common::strict_json::ObjectReader r(*value, "usage reply");
  RecordUsageResponse out;
  out.accepted = r.required<bool>("accepted");
  out.reason = r.optional<std::string>("reason");
  // Both fields are read before the one check, so out is returned only if "accepted" was present
  // and each field had the right type.
  if (!r.ok()) return invalid_reply(r.error().message);
  return out;
}

// True makes send_usage report Refused, and the record is then never sent again. Statuses not
// listed, such as 401, 429 or 500, keep it for another try.
bool is_permanent_refusal(int status) {
  switch (status) {
    case 400:
    case 404:
    case 409:
    case 413:
    case 422:
      return true;
    default:
      return false;
  }
}

}  // namespace account::account_gate

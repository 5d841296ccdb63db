/*
 * Answers sync requests from per-user rows in memory and remembers each body it was sent. A
 * request is first recorded and counted, then may be met by a planned failure, and only then is
 * checked and applied; a successful reply ends with the index as it stands after that. Tests reach
 * the same rows directly through put, rows and row. One mutex guards it all, and it is not
 * recursive, so a method holding it must not call another that locks.
 */
#include "support/meeting_sync_service.h"

#include <algorithm>

namespace testkit {
namespace {

using nlohmann::json;

std::string lower(std::string id) {
  std::transform(id.begin(), id.end(), id.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return id;
}

// Negative and fractional stamps are refused. So is a stamp a test builds from a signed C++ int,
// since the JSON library stores that as a signed number; the same digits parsed from text are
// unsigned and pass.
bool is_stamp(const json& change) { return change.contains("updated_ms") && change["updated_ms"].is_number_unsigned(); }
bool has_id(const json& value) { return value.contains("id") && value["id"].is_string(); }

// A "deleted" key must be true and stand without a meeting, so {"deleted": false} is refused even
// beside one. The meeting itself may be any JSON value.
bool valid_change(const json& change) {
  if (!change.is_object() || !has_id(change) || !is_stamp(change)) return false;
  if (change.contains("deleted")) return change["deleted"] == true && !change.contains("meeting");
  return change.contains("meeting");
}

}  // namespace

std::pair<int, json> MeetingSyncService::handle(const std::string& user, const json& body) {
  std::lock_guard<std::mutex> lock(mu_);
  // Recorded before any check, so refused and deliberately failed bodies show up in bodies() too.
  bodies_[user].push_back(body);
  const size_t number = ++handled_;
  if (auto failure = failures_.find(number); failure != failures_.end()) {
    auto reply = failure->second;
    failures_.erase(failure);
    return reply;
  }
  const std::pair<int, json> invalid{400, {{"error", "invalid_request"}}};
  // At most one key, so "changes" and "fetch" cannot share a request.
  if (!body.is_object() || body.size() > 1) return invalid;
  auto& rows = rows_[user];
  auto find = [&rows](const std::string& id) {
    return std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return lower(r.id) == lower(id); });
  };

  json reply = json::object();
  if (body.contains("changes")) {
    const json& changes = body["changes"];
    if (!changes.is_array() || changes.empty() || changes.size() > 50) return invalid;
    // The whole batch is checked before the first change is stored, so one bad change leaves the
    // rows untouched.
    if (!std::all_of(changes.begin(), changes.end(), valid_change)) return invalid;
    for (const auto& change : changes) {
      Row row{change["id"].get<std::string>(), change["updated_ms"].get<uint64_t>(), change.contains("deleted"),
              change.value("meeting", json())};
      if (auto held = find(row.id); held != rows.end()) {
        // The id as first stored is carried over before the row is overwritten. Stamps are not
        // compared: a change stamped 3 replaces a row held at 5.
        row.id = held->id;
        *held = std::move(row);
      } else {
        rows.push_back(std::move(row));
      }
    }
  } else if (body.contains("fetch")) {
    const json& ids = body["fetch"];
    if (!ids.is_array() || ids.empty() || ids.size() > 3) return invalid;
    reply["records"] = json::array();
    for (const auto& id : ids) {
      if (!id.is_string()) return invalid;
      auto held = find(id.get<std::string>());
      // Unknown and deleted ids are passed over without an error, so "records" can be shorter than
      // the list asked for.
      if (held == rows.end() || held->deleted) continue;
      reply["records"].push_back({{"id", held->id}, {"updated_ms", held->updated_ms}, {"meeting", held->meeting}});
    }
  } else if (!body.empty()) {
    return invalid;
  }
  reply["index"] = index_of(user);
  return {200, reply};
}

json MeetingSyncService::index_of(const std::string& user) const {
  json index = json::array();
  if (auto rows = rows_.find(user); rows != rows_.end()) {
    for (const auto& row : rows->second) {
      index.push_back({{"id", row.id}, {"updated_ms", row.updated_ms}, {"deleted", row.deleted}});
    }
  }
  return index;
}

// Replaces the row whole, including the spelling of its id, where a change through handle keeps
// the old spelling.
void MeetingSyncService::put(const std::string& user, Row row) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& rows = rows_[user];
  auto held = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return lower(r.id) == lower(row.id); });
  if (held != rows.end()) {
    *held = std::move(row);
  } else {
    rows.push_back(std::move(row));
  }
}

std::vector<MeetingSyncService::Row> MeetingSyncService::rows(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto rows = rows_.find(user);
  return rows == rows_.end() ? std::vector<Row>{} : rows->second;
}

// Takes no lock itself, because rows() does; it searches and answers from a copy.
MeetingSyncService::Row MeetingSyncService::row(const std::string& user, const std::string& id) const {
  for (auto& row : rows(user)) {
    if (lower(row.id) == lower(id)) return row;
  }
  return {};
}

std::vector<json> MeetingSyncService::bodies(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto bodies = bodies_.find(user);
  return bodies == bodies_.end() ? std::vector<json>{} : bodies->second;
}

void MeetingSyncService::fail_request(size_t nth, int status, json reply) {
  std::lock_guard<std::mutex> lock(mu_);
  // Keyed by absolute request number: with 2 handled, nth 3 is stored under 5. An nth of 0 names a
  // request already past and never fires.
  failures_[handled_ + nth] = {status, std::move(reply)};
}

}  // namespace testkit

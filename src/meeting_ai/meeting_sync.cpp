#include "meeting_ai/meeting_sync.h"

#include "account/account_gate.h"
#include "account/account_operation.h"
#include "account/native_auth.h"
#include "host/app.h"

namespace meeting_ai::meeting_sync {
namespace {

common::Error invalid(const std::string& what) { return common::Error("invalid_reply", "sync_meetings reply: " + what); }

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// "id" (text) and "updated_ms" (unsigned integer) of a row or record.
common::Result<std::pair<std::string, uint64_t>> id_and_stamp(const nlohmann::json& item, const char* what) {
  if (!item.is_object()) return invalid(std::string(what) + " is not an object");
  auto id = item.find("id");
  auto stamp = item.find("updated_ms");
  if (id == item.end() || !id->is_string()) return invalid(std::string(what) + " without a text \"id\"");
  if (stamp == item.end() || !stamp->is_number_unsigned()) {
    return invalid(std::string(what) + " without an unsigned integer \"updated_ms\"");
  }
  return std::pair{id->get<std::string>(), stamp->get<uint64_t>()};
}

}  // namespace

common::Result<Reply> read_reply(const nlohmann::json& value) {
  if (!value.is_object()) return invalid("not an object");
  auto index = value.find("index");
  if (index == value.end() || !index->is_array()) return invalid("missing \"index\"");
  Reply reply;
  for (const auto& row : *index) {
    auto head = id_and_stamp(row, "an index row");
    if (!head) return head.take_error();
    auto deleted = row.find("deleted");
    if (deleted == row.end() || !deleted->is_boolean()) return invalid("an index row without a boolean \"deleted\"");
    reply.index.push_back({lower_ascii(head->first), head->second, deleted->get<bool>()});
  }
  if (auto records = value.find("records"); records != value.end()) {
    if (!records->is_array()) return invalid("\"records\" is not an array");
    for (const auto& record : *records) {
      auto head = id_and_stamp(record, "a record");
      if (!head) return head.take_error();
      if (!record.contains("meeting")) return invalid("a record without \"meeting\"");
      reply.records.push_back({head->first, head->second, record["meeting"]});
    }
  }
  return reply;
}

common::Result<Reply> call(host::App& app, const std::string& owner, const nlohmann::json& body) {
  auto auth = app.state<account::NativeAuthState>();
  if (!auth) return common::Error::code_only("native_auth_unavailable");
  auto value = account::native_auth::account_operation(*auth, "sync_meetings", body, owner,
                                                       account::native_auth::ServiceSettings::configured());
  if (!value) return value.take_error();
  return read_reply(*value);
}

common::Result<void> run(host::App& app) {
  auto gateway = app.state<account::GatewayState>();
  const auto owner = gateway ? gateway->user_id() : std::nullopt;
  if (!owner || owner->empty()) return {};
  auto index = call(app, *owner, nlohmann::json::object());
  if (!index) return index.take_error();
  // Nothing here yet to compare the index with: the library comes with the meeting store.
  return {};
}

}  // namespace meeting_ai::meeting_sync

// The account service's side of "sync_meetings", kept in memory per user:
// what the meeting sync of the program relies on, and no more.
//
//   testkit::MeetingSyncService service;                         // or AccountService::meeting_sync()
//   service.put(USER, {.id = id, .updated_ms = 5, .meeting = tree});
//   auto [status, reply] = service.handle(USER, nlohmann::json::object());   // {"index": [...]}
//   service.fail_request(3);                                     // the third request from now answers 500
//   auto seen = service.bodies(USER);                            // every body, in order
//
// The rules:
// - Every reply carries "index": every meeting of the user the service
//   knows, live or deleted, as {"id", "updated_ms", "deleted"} with the stamp
//   of the copy or deletion it holds last, in the order first stored.
// - {"changes": [...]} (1 to 50 objects) applies each change in order, as
//   it comes: a meeting {"id", "meeting", "updated_ms"} is stored, replacing
//   the copy held; a deletion {"deleted": true, "id", "updated_ms"} marks the
//   row deleted with that stamp.
// - {"fetch": [1 to 3 ids]} adds "records": the requested meetings that are
//   live, {"id", "updated_ms", "meeting"}, in the order asked.
// - {} asks for the index alone.
// Ids are matched in ASCII lower case; a row keeps the id as first stored.
// Any other body is 400 {"error": "invalid_request"}; nothing is applied.
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace testkit {

class MeetingSyncService {
 public:
  struct Row {
    std::string id;
    uint64_t updated_ms = 0;
    bool deleted = false;
    nlohmann::json meeting = nullptr;  // null for a deletion
    bool operator==(const Row&) const = default;
  };

  // The status and value of the reply to `body` from `user`.
  std::pair<int, nlohmann::json> handle(const std::string& user, const nlohmann::json& body);

  // Stores a row as it stands (replacing one of the same id), as if another
  // computer had sent it.
  void put(const std::string& user, Row row);
  // The user's rows, in the order first stored.
  std::vector<Row> rows(const std::string& user) const;
  // The row of `id` (any case), or a row with an empty id.
  Row row(const std::string& user, const std::string& id) const;
  // Every body the user sent, in order (failed ones included).
  std::vector<nlohmann::json> bodies(const std::string& user) const;

  // The `nth` request from now (1: the next) answers `status` with `reply`
  // and applies nothing.
  void fail_request(size_t nth, int status = 500, nlohmann::json reply = {{"error", "server_error"}});

 private:
  nlohmann::json index_of(const std::string& user) const;  // with mu_ held

  mutable std::mutex mu_;  // guards everything below
  std::map<std::string, std::vector<Row>> rows_;
  std::map<std::string, std::vector<nlohmann::json>> bodies_;
  size_t handled_ = 0;
  std::map<size_t, std::pair<int, nlohmann::json>> failures_;  // request number -> reply
};

}  // namespace testkit

// The meeting library's sync with the account: one pass asks the account
// service for its index of the signed-in user's meetings ("sync_meetings"
// with the body {}), for that user only.
//
//   auto done = meeting_ai::meeting_sync::run(app);   // success, or the account code
//   auto reply = meeting_ai::meeting_sync::read_reply(value);
//
// The meeting library itself (the owner folder, its records and the state of
// the last pass) comes with the meeting store; until then a pass has nothing
// of its own to send, delete or download, and ends once the index is read.
//
// Blocking (the account operation's 12 s budget): call on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace host {
class App;
}

namespace meeting_ai::meeting_sync {

// One meeting as the service knows it; ids are lower-cased on reading.
struct IndexRow {
  std::string id;
  uint64_t updated_ms = 0;
  bool deleted = false;
  bool operator==(const IndexRow&) const = default;
};

// One meeting in full, in the reply to a fetch.
struct Record {
  std::string id;
  uint64_t updated_ms = 0;
  nlohmann::json meeting;
};

struct Reply {
  std::vector<IndexRow> index;   // required
  std::vector<Record> records;   // empty when absent
};

// Reads a reply of "sync_meetings". Members not listed above are ignored; a
// missing "index", a row without its three members, or an "updated_ms" that
// is not an unsigned integer fails with "invalid_reply" and a sentence.
common::Result<Reply> read_reply(const nlohmann::json& value);

// Runs "sync_meetings" with `body` for `owner`, who must still be the
// signed-in user ("login_cancelled" otherwise); account codes unchanged.
common::Result<Reply> call(host::App& app, const std::string& owner, const nlohmann::json& body);

// One pass for the user of the account gateway; with nobody signed in it
// sends nothing and succeeds.
common::Result<void> run(host::App& app);

}  // namespace meeting_ai::meeting_sync

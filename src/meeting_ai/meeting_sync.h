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
#include <functional>
#include <mutex>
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

// This computer as a record's `audioDevice` names it: the computer that holds
// a meeting's recording.
struct Device {
  std::string id;
  std::string name;
  bool operator==(const Device&) const = default;
};

// This computer's identity in one App: made by its first reader (a sync pass,
// `meeting_get`, `meeting_delete_audio`) and kept while the App lives, so a
// new computer name is seen at the next start. Any thread.
class DeviceIdentity {
 public:
  // The identity, made with `make` on the first call.
  Device get(const std::function<Device()>& make) {
    std::lock_guard<std::mutex> held(mu_);
    if (!made_) made_ = make();
    return *made_;
  }

 private:
  std::mutex mu_;  // guards made_
  std::optional<Device> made_;
};

// This computer's identity from the App's meeting_ai state: the device id and
// the device name below. An App without that state makes a fresh one on
// every call.
Device device(host::App& app);

// The text in the settings key "meetingDeviceId" when it holds a string;
// otherwise a new random lower-case version-4 UUID, stored there (a failed
// save is ignored: the id then lasts until the identity is made again).
std::string device_id();

// The computer's name as its owner set it: the pretty host name
// (PRETTY_HOSTNAME of /etc/machine-info), else the host name; trimmed, its
// first 80 characters; "your other computer" when there is none.
std::string device_name();
// The same, from the text of a machine-info file (nothing: none) and a host
// name.
std::string device_name_from(std::optional<std::string> machine_info, std::string host_name);

}  // namespace meeting_ai::meeting_sync

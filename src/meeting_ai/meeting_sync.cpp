/*
 * Asks the account service for the signed-in user's meeting index, checks the shape of the reply,
 * and works out the id and name this computer goes by. A pass goes from run() through call() to
 * read_reply(), which gives either a wholly checked Reply or an "invalid_reply" error, not a
 * partial one. The identity takes a separate path: device() joins device_id(), which keeps its id
 * in the settings, with device_name(), which gathers the system's texts and leaves the choice
 * between them to device_name_from().
 */
#include "meeting_ai/meeting_sync.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "account/account_gate.h"
#include "account/account_operation.h"
#include "account/native_auth.h"
#include "common/random.h"
#include "host/app.h"
#include "host/settings.h"
#include "meeting_ai/meeting_ai_state.h"
#include "text/unicode.h"

namespace meeting_ai::meeting_sync {
namespace {

common::Error invalid(const std::string& what) { return common::Error("invalid_reply", "sync_meetings reply: " + what); }

// Changes A-Z only, so the result does not depend on the locale and the bytes of non-ASCII
// characters stay intact.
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
  // The JSON library types a parsed 5 as unsigned, but -5 and 5.0 not, so those are refused here
  // instead of being converted by get<uint64_t>().
  if (stamp == item.end() || !stamp->is_number_unsigned()) {
    return invalid(std::string(what) + " without an unsigned integer \"updated_ms\"");
  }
  return std::pair{id->get<std::string>(), stamp->get<uint64_t>()};
}

constexpr size_t DEVICE_NAME_CHARACTERS = 80;
constexpr const char* NO_DEVICE_NAME = "your other computer";
// Ids already saved are found only under this key; with another one each computer would take a new
// id.
constexpr const char* DEVICE_ID_KEY = "meetingDeviceId";
constexpr const char* MACHINE_INFO = "/etc/machine-info";

// A value of an environment-style file: unquoted, or in double quotes (with
// backslash escapes) or single quotes.
std::string unquoted(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return std::string(value.substr(1, value.size() - 2));
  // A lone quote or a pair that does not match is kept as part of the text.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  std::string out;
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    // A backslash is dropped and the character after it kept, unless that character is the closing
    // quote: "a\"b" gives a"b, while "a\" keeps its backslash.
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

// The first `limit` characters of valid UTF-8 text.
std::string first_characters(const std::string& text, size_t limit) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) are not counted, so the cut falls just before a lead byte and
    // splits no character. With limit 1, "aé" is cut at the first byte of "é" and gives "a".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == limit) return text.substr(0, i);
  }
  return text;
}

}  // namespace

Device device(host::App& app) {
  // With state present, this runs while DeviceIdentity holds its mutex, so nothing it calls may
  // come back to device().
  auto make = [] { return Device{device_id(), device_name()}; };
  auto state = app.state<MeetingAiState>();
  return state ? state->device.get(make) : make();
}

std::string device_id() {
  // A stored string is returned as it stands; a missing value or one of another type leads to a
  // new id.
  if (auto stored = host::stored_setting(DEVICE_ID_KEY); stored && stored->is_string()) {
    return stored->get<std::string>();
  }
  // The entropy source does not fail in practice; an empty id then matches
  // no record's, and the next start tries again.
  auto made = common::random_uuid_v4();
  if (!made) return "";
  (void)host::store_value(DEVICE_ID_KEY, *made);
  return *made;
}

std::string device_name_from(std::optional<std::string> machine_info, std::string host_name) {
  std::string name;
  if (machine_info) {
    std::istringstream lines(*machine_info);
    for (std::string line; std::getline(lines, line);) {
      constexpr std::string_view KEY = "PRETTY_HOSTNAME=";
      // Trimming comes first, since a space or carriage return after the closing quote would keep
      // unquoted() from seeing the pair. There is no break, so the last matching line wins.
      if (line.rfind(KEY, 0) == 0) name = unquoted(text::unicode::trim(std::string_view(line).substr(KEY.size())));
    }
  }
  // Invalid sequences become U+FFFD before the cut.
  auto cleaned = [](const std::string& text) {
    return std::string(text::unicode::trim(text::unicode::to_utf8(text::unicode::to_scalars(text))));
  };
  // Cleaned again after unquoting, because blanks may stand inside the quotes: a pretty name of "
  // " becomes empty and gives way to the host name.
  name = cleaned(name);
  if (name.empty()) name = cleaned(host_name);
  if (name.empty()) return NO_DEVICE_NAME;
  return first_characters(name, DEVICE_NAME_CHARACTERS);
}

std::string device_name() {
  std::optional<std::string> machine_info;
  // A file that cannot be opened leaves machine_info without a value, which device_name_from()
  // takes as no pretty name.
  if (std::ifstream in(MACHINE_INFO); in) {
    std::ostringstream text;
    text << in.rdbuf();
    machine_info = text.str();
  }
  char host[256] = {};
  // One byte less than the array is offered, so the last stays zero and ends the text even if a
  // long name is cut without a terminator. On failure the name is made empty, which leads to the
  // fallback name.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return device_name_from(std::move(machine_info), host);
}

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
    // Only index ids are lower-cased; a record below keeps its id as sent, so comparing the two
    // must allow for case.
    reply.index.push_back({lower_ascii(head->first), head->second, deleted->get<bool>()});
  }
  // Absent "records" leaves the list empty, but a present value of another type, null included,
  // fails the whole reply.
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

// The owner goes along with the operation, so the request stays tied to the user the caller read,
// even if the sign-in changes meanwhile.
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
  // No gateway, no user and an empty user id all count as nobody signed in, which is success and
  // not an error.
  if (!owner || owner->empty()) return {};
  auto index = call(app, *owner, nlohmann::json::object());
  if (!index) return index.take_error();
  // Nothing here yet to compare the index with: the library comes with the meeting store.
  return {};
}

}  // namespace meeting_ai::meeting_sync

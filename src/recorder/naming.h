// Naming people in a meeting's transcript by hand: giving chosen paragraphs
// of any meeting to a speaker by name, and naming the latest stretch of the
// other side of the meeting being recorded.
//
//   recorder::tag_meeting_turns(app, id, {3, 99}, "Ana");   // turn 3 only; "Ana" exists afterwards
//   recorder::name_latest_others(app, "Omar");              // the last run of "s2" paragraphs
//
// A name is trimmed and cut to its first 60 characters; one that is empty
// then changes nothing and is no failure. Failures: "No meeting is live."
// (naming the other side without a recording, a finishing one counting as
// live), "Sign in to use Meetings.", and the meeting store's own. Changes go
// through the store's update for the signed-in user.
//
// Blocking (the store's lock and the disk); any thread but the main one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.h"

namespace host {
class App;
}

namespace recorder {

common::Status tag_meeting_turns(host::App& app, std::string_view meeting_id, std::span<const uint64_t> indexes,
                                 std::string_view name);
common::Status name_latest_others(host::App& app, std::string_view name);

}  // namespace recorder

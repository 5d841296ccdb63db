/*
 * Gives transcript paragraphs a speaker name on behalf of the signed-in user. Both entry points
 * clean the name, settle which meeting is meant, look up the user and pass an edit to change(),
 * which runs it through the meeting store's update.
 */
#include "recorder/naming.h"

#include <optional>
#include <string>

#include "account/gateway_port.h"
#include "host/app.h"
#include "meeting_library/edits.h"
#include "meetings/store.h"
#include "recorder/codes.h"
#include "recorder/recorder_state.h"
#include "recorder/speakers.h"
#include "recorder/texts.h"

namespace recorder {

namespace {

// The signed-in user, or the failure that says there is none.
common::Result<std::string> signed_in(host::App& app) {
  auto user = account::gateway_user(app);
  // An empty user id counts as signed out.
  if (!user || user->empty()) {
    return common::Error(codes::SIGNED_OUT, std::string(meetings::SIGN_IN_TO_USE_MEETINGS));
  }
  return *user;
}

common::Status change(host::App& app, const std::string& user, std::string_view meeting_id,
                      const std::function<void(meetings::Meeting&)>& edit) {
  auto store = app.state<meetings::MeetingStore>();
  if (!store) return common::Error(codes::STORE_FAILED, std::string(meetings::UNKNOWN_MEETING));
  auto changed = store->update(user, meeting_id, edit);
  if (!changed) return changed.take_error();
  return {};
}

}  // namespace

common::Status tag_meeting_turns(host::App& app, std::string_view meeting_id, std::span<const uint64_t> indexes,
                                 std::string_view name) {
  const std::string cleaned = meeting_library::clean_speaker_name(name);
  // Checked before the sign-in, so an empty name succeeds even when signed out.
  if (cleaned.empty()) return {};
  auto user = signed_in(app);
  if (!user) return user.take_error();
  return change(app, *user, meeting_id, [&](meetings::Meeting& m) { tag_turns(m, indexes, cleaned); });
}

common::Status name_latest_others(host::App& app, std::string_view name) {
  const std::string cleaned = meeting_library::clean_speaker_name(name);
  auto recorder = app.state<RecorderState>();
  const std::optional<std::string> live =
      recorder ? recorder->with_slot([](std::optional<Active>& slot) -> std::optional<std::string> {
        if (!slot) return std::nullopt;
        return slot->meeting_id;
      })
               : std::nullopt;
  // Comes before the empty-name check: without a live meeting even an empty name fails.
  if (!live) return common::Error(codes::NO_LIVE_MEETING, std::string(texts::NO_LIVE_MEETING));
  if (cleaned.empty()) return {};
  auto user = signed_in(app);
  if (!user) return user.take_error();
  return change(app, *user, *live, [&](meetings::Meeting& m) {
    // Worked out inside the edit, on the meeting the store hands over, so the indexes match the
    // turns being tagged.
    const std::vector<uint64_t> stretch = latest_others_stretch(m);
    tag_turns(m, stretch, cleaned);
  });
}

}  // namespace recorder

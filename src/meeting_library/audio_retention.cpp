/*
 * Deletes meeting recordings, either in a sweep by the user's retention setting or for one meeting
 * on request, and leaves the transcript and notes alone. The sweep turns the stored setting into a
 * mode, then tests each candidate's modification time against the clock. The single deletion also
 * updates the meeting's record, and only after its files are gone.
 */
#include "meeting_library/audio_retention.h"

#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "host/app.h"
#include "host/settings.h"
#include "meeting_audio/compression.h"
#include "meeting_library/codes.h"
#include "meeting_sync/meeting_sync.h"
#include "meetings/recording_file.h"
#include "meetings/store.h"
#include "platform/desktop.h"

namespace meeting_library {
namespace {

namespace fs = std::filesystem;

constexpr const char* RETENTION_KEY = "meetingAudioRetention";

// The file's last modification in whole milliseconds since 1970; nothing when
// it can't be read or lies before 1970.
std::optional<uint64_t> modified_ms(const fs::path& file) {
  // Whole seconds and nanoseconds are joined by integer division: 12 s and 345,678,901 ns give
  // 12,345 ms.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

std::optional<uint64_t> now_ms(const platform::Clock& clock) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  if (since < 0) return std::nullopt;
  return static_cast<uint64_t>(since);
}

}  // namespace

Retention retention_mode(const std::optional<nlohmann::json>& stored) {
  // The type is checked before get_ref, which throws on a value that is not a string.
  if (!stored || !stored->is_string()) return Retention::Keep;
  const auto& mode = stored->get_ref<const std::string&>();
  if (mode == "30d") return Retention::ThirtyDays;
  if (mode == "none") return Retention::None;
  return Retention::Keep;
}

bool retention_deletes(Retention mode, uint64_t modified_ms, std::optional<uint64_t> now_ms) {
  switch (mode) {
    case Retention::Keep: return false;
    case Retention::None: return true;
    case Retention::ThirtyDays: {
      if (!now_ms) return false;
      // The comparison comes first because the subtraction is unsigned: a file dated after now
      // would otherwise wrap to a huge age and be deleted.
      const uint64_t age = *now_ms > modified_ms ? *now_ms - modified_ms : 0;
      return age >= RETENTION_30_DAYS_MS;
    }
  }
  return false;
}

void apply_audio_retention(host::App& app, const std::string& user_id) {
  const auto store = app.state<meetings::MeetingStore>();
  const Retention mode = retention_mode(host::stored_setting(RETENTION_KEY));
  if (store && mode != Retention::Keep) {
    if (auto owner = store->owner_dir(user_id)) {
      std::error_code ec;
      fs::directory_iterator it(*owner, ec);
      // A listing error sets ec and ends the loop, leaving the folders after it for a later pass.
      for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::path folder = it->path();
        const std::string name = folder.filename().string();
        if (!meetings::is_meeting_id(name) || store->busy(name)) continue;
        auto recording = meetings::recording_file(folder);
        if (!recording) continue;
        auto modified = modified_ms(*recording);
        if (!modified || !retention_deletes(mode, *modified, now_ms(app.desktop().clock()))) continue;
        if (meetings::remove_recording(folder)) store->announce(name);
      }
    }
  }
  // Comes after the deletions, so a recording that was just removed is not compressed first, and
  // runs in Keep mode too.
  meeting_audio::compress_finished(app, user_id);
}

common::Status delete_audio(host::App& app, const std::string& user_id, const std::string& meeting_id) {
  const auto store = app.state<meetings::MeetingStore>();
  if (!store) return common::Error(codes::UNKNOWN_MEETING, std::string(meetings::UNKNOWN_MEETING));
  if (store->busy(meeting_id)) return common::Error(codes::MEETING_BUSY, "Wait for transcription to finish first.");
  auto dir = store->meeting_dir(user_id, meeting_id);
  if (!dir) return dir.take_error();
  // Files go before the record changes, so a failed deletion never leaves a record that has
  // already dropped its device.
  if (auto removed = meetings::remove_recording(*dir); !removed) return removed.take_error();
  const std::string here = meeting_sync::device(app).id;
  auto updated = store->update(user_id, meeting_id, [&](meetings::Meeting& m) {
    // A device with another id stays, since only this computer's copy was deleted.
    if (m.audio_device && m.audio_device->id == here) m.audio_device.reset();
  });
  if (!updated) return updated.take_error();
  return {};
}

}  // namespace meeting_library

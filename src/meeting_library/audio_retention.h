// What the library does with a meeting's recording besides keeping it: the
// retention setting deletes old recordings by itself, and the user deletes one
// meeting's audio while its transcript and notes stay.
//
//   meeting_library::apply_audio_retention(app, user_id);   // never fails
//   auto done = meeting_library::delete_audio(app, user_id, meeting_id);
//
// The setting "meetingAudioRetention" in "settings.json": "30d" deletes a
// recording once its file was last modified 30 days (2,592,000,000 ms) ago or
// more; "none" deletes every recording; anything else (no key, another text
// such as "30D", a value of another type) keeps them.
//
// Neither takes the meeting store's lock to delete files; meetings the store
// holds busy marks for (imported or recorded now) are left alone. Blocking
// (the disk): call on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace host {
class App;
}

namespace meeting_library {

inline constexpr uint64_t RETENTION_30_DAYS_MS = 2'592'000'000;

enum class Retention { Keep, ThirtyDays, None };

// The mode a stored value selects; nothing stored is Keep.
Retention retention_mode(const std::optional<nlohmann::json>& stored);

// Whether a recording last modified at `modified_ms` goes under `mode` at
// `now_ms` (both in milliseconds since 1970; nothing when the clock reads
// before 1970, which fails the age test). A file dated in the future has the
// age 0.
bool retention_deletes(Retention mode, uint64_t modified_ms, std::optional<uint64_t> now_ms);

// One retention pass over the user's meeting folders, in listing order:
// folders named like a meeting id (36 ASCII hexadecimal digits and "-"),
// not busy, holding a recording (meetings::recording_file) whose modification time
// can be read and is not before 1970. A deleted recording announces
// "meeting-updated" for the folder's name; records are neither read nor
// written and no sync is asked for; a failure skips that folder. Then, always,
// asks for a compression sweep of the user's remaining recordings.
void apply_audio_retention(host::App& app, const std::string& user_id);

// Deletes the meeting's recording ("audio.m4a" and "audio.wav"), then, when
// the record's `audioDevice` names this computer, clears it through the
// store's update rule (which announces the meeting and asks for a sync pass).
// Errors: "Wait for transcription to finish first." while the meeting is
// busy; the store's folder errors; the file system's text when a file can't
// be deleted (the record is then untouched); "Unknown meeting." when the
// folder holds no readable record (after the files went); the write's text.
common::Status delete_audio(host::App& app, const std::string& user_id, const std::string& meeting_id);

}  // namespace meeting_library

// Saving a meeting's files where the person chooses: the notes as a PDF and
// the transcript as text (both made by the page, which hands over the bytes)
// and the recording (copied from the meeting's folder). Nothing is written
// before the person picked a place.
//
//   auto name = meeting_library::export_file_name("Q3 plan: budget", "pdf");   // "Q3 plan - budget.pdf"
//   auto saved = meeting_library::save_file(app, call.window(), call.request());  // true, false: cancelled
//   auto copied = meeting_library::save_audio(app, call.window(), user_id, meeting_id);
//
// The save dialog is the desktop's, or the calling window's page where the
// desktop has none (host/save_panel.h). The chosen name gets the filter's
// extension ("notes.final" becomes "notes.pdf"; "Notes.PDF" stays); when that
// changed the name and a file of the changed name exists, the save is refused
// instead of replacing a file the dialog never asked about. A chosen name
// with a control character in it is refused.
//
// A save replaces the file atomically: the bytes go to a new hidden file
// beside it (same folder), are flushed to the disk, and that file is renamed
// over the chosen one, so a failed save (a full disk) leaves the earlier file
// whole. A replaced file keeps its permission bits. Where the chosen path is
// a symbolic link, the link itself is replaced by the saved file and what it
// pointed at is left as it was: a save never writes through a link.
//
// Blocking (the dialog waits for the person; the disk): the blocking pool.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "host/ipc.h"

namespace host {
class App;
}

namespace meeting_library {

// The largest file content meeting_save_file takes: 50 MiB.
inline constexpr size_t MAX_SAVED_BYTES = 52'428'800;

inline constexpr std::string_view COULD_NOT_MAKE = "Couldn't make the file.";
inline constexpr std::string_view COULD_NOT_SAVE = "Couldn't save the file.";
inline constexpr std::string_view COULD_NOT_SAVE_THERE = "Couldn't save the file there.";
inline constexpr std::string_view COULD_NOT_SAVE_AUDIO_THERE = "Couldn't save the audio there.";
inline constexpr std::string_view AUDIO_NOT_HERE = "This meeting's audio isn't on this computer.";
inline constexpr std::string_view CONTROL_CHARACTER_IN_NAME =
    "The file name has a control character in it. Save again with another name.";

// The proposed file name for a title: ":" becomes " -"; control characters
// (U+0000..U+001F, U+007F..U+009F) and / \ < > " | ? * become "-"; white space,
// then dots, trimmed at both ends; cut to 120 characters; trimmed again;
// "Meeting notes" when nothing is left; then "." and the extension.
std::string export_file_name(std::string_view title, std::string_view extension);

// A header value as the server reads one: visible ASCII, spaces and tabs.
bool is_header_value(std::string_view value);
// Percent-decoded text that is valid UTF-8; nothing for a bad escape or bytes
// that are not UTF-8.
std::optional<std::string> percent_decoded_utf8(std::string_view value);

// What a page asks to save, checked: the kind from "x-file-type" ("pdf" or
// "txt" exactly), the content (a PDF starts with "%PDF-", text is UTF-8, at
// most MAX_SAVED_BYTES) and the proposed name from "x-file-name" (percent-
// encoded UTF-8; empty when missing or unreadable). Every failure is
// "Couldn't make the file.".
struct SaveRequest {
  std::string extension;    // "pdf" or "txt"
  std::string filter_name;  // "PDF" or "Text"
  std::string file_name;    // export_file_name of the proposed name
};
common::Result<SaveRequest> read_save_request(const host::Invocation& call);

// Asks where to save (the proposed name, one filter) for `window`'s page and
// gives the chosen path the filter's extension. Nothing: cancelled. Errors:
// "Couldn't save the file." when no dialog could ask or the dialog failed;
// CONTROL_CHARACTER_IN_NAME for a name with a control character (U+0000..
// U+001F, U+007F..U+009F); a sentence naming the file when forcing the
// extension would replace an existing file.
common::Result<std::optional<std::filesystem::path>> pick_save_path(host::App& app, const std::string& window,
                                                                    const std::string& file_name,
                                                                    const std::string& filter_name,
                                                                    const std::string& extension);

// meeting_save_file: checks the request, asks where, writes the content
// (creating or replacing the file). True when written, false when cancelled;
// "Couldn't save the file there." when the write fails.
common::Result<bool> save_file(host::App& app, const std::string& window, const host::Invocation& call);

// meeting_save_audio for a signed-in `user_id`: the meeting's recording
// (meetings::recording_file) under its cleaned title with the recording's own
// extension ("m4a" for an M4A, else "wav"), filter "Audio", copied to the
// chosen path. Errors: the store's folder errors; "Unknown meeting.";
// "This meeting's audio isn't on this computer."; those of pick_save_path;
// "Couldn't save the audio there." when the copy fails.
common::Result<bool> save_audio(host::App& app, const std::string& window, const std::string& user_id,
                                const std::string& meeting_id);

}  // namespace meeting_library

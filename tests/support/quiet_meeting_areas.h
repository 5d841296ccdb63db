// The meeting audio and meeting notes areas for fixtures that record or
// import meetings but test neither area: finished recordings are left as
// they were written (the converter always fails, so "audio.wav" stays), and
// the notes never wait for a dictation to end.
//
//   auto states = [](host::Builder& b) { testkit::manage_quiet_meeting_areas(b); };
//   shell::assemble(builder, {.desktop = desktop(), .states = states});
#pragma once

#include <memory>
#include <utility>

#include "host/app.h"
#include "meeting_audio/meeting_audio_state.h"
#include "meeting_notes/meeting_notes_state.h"

namespace testkit {

inline void manage_quiet_meeting_areas(host::Builder& b) {
  meeting_audio::CompressionOptions compression;
  compression.converter = {"/bin/false"};
  meeting_notes::NotesOptions notes;
  notes.dictation_busy = [](host::App&) { return false; };
  b.manage(std::make_shared<meeting_audio::MeetingAudioState>(std::move(compression)));
  b.manage(std::make_shared<meeting_notes::MeetingNotesState>(std::move(notes)));
}

}  // namespace testkit

// The two jobs that fill an import's meeting once its start created the
// record, "audio.wav" and the job:
//
//   - the local job (modes local and hybrid) decodes the file segment by
//     segment, appends each to "audio.wav", recognises it on the device and
//     adds one turn per segment with speech, pausing while the user
//     dictates;
//   - the cloud job decodes the whole file into "audio.wav", then sends the
//     imported file itself (when the start chose it) or a FLAC copy of the
//     decoded audio to the cloud transcription, and stores its speakers and
//     turns.
//
//   host::runtime::spawn_blocking([job, decoder, wav]() mutable { import::run_job(job, decoder, wav); });
//
// Each ends with exactly one Job::finish, also when something escapes it
// (Job::Ending). "audio.wav" is always left valid for the audio decoded.
// Blocking: each runs whole on its own blocking-pool thread.
#pragma once

#include <filesystem>
#include <optional>

#include "import/audio_decoder.h"
#include "import/job.h"
#include "meeting_audio/wav_writer.h"

namespace import {

void run_job(Job& job, AudioDecoder& decoder, meeting_audio::WavWriter& wav);
void run_cloud_job(Job& job, AudioDecoder& decoder, meeting_audio::WavWriter& wav,
                   const std::optional<std::filesystem::path>& upload_file);

}  // namespace import

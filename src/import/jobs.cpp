/*
 * Runs the two kinds of import from decoded segments to a finished meeting. Both loops append each
 * segment to the WAV and ask for a stop reason around each decoding step. The local job recognises
 * and records a segment before decoding the next, so a stopped import keeps the turns it has. The
 * cloud job decodes everything first, then uploads one file and stores the transcript in one go.
 * Both close the WAV before calling finish() or reading it back.
 */
#include "import/jobs.h"

#include <exception>

#include "account/account_gate.h"
#include "dictation/elevenlabs.h"
#include "engine/audio.h"
#include "engine/meetings.h"
#include "host/app.h"
#include "host/settings.h"
#include "import/flac_upload.h"
#include "import/module.h"
#include "import/speech_text.h"
#include "meetings/store.h"

namespace import {

namespace {

constexpr int TRANSCRIPTION_ATTEMPTS = 2;

// One decoding step; an escaping failure is the step's own ("failed" without a message).
struct Step {
  bool crashed = false;
  // The default is a success without a segment, which is also how the end of the file looks.
  // Callers must therefore check `crashed` before `result`, or a crash would pass for "done".
  common::Result<std::optional<AudioSegment>> result = std::optional<AudioSegment>();
};

Step decode_step(AudioDecoder& decoder, const std::atomic<bool>& stop) {
  Step step;
  try {
    step.result = decoder.next_segment(stop);
  } catch (const std::exception&) {
    step.crashed = true;
  }
  return step;
}

// Rounds down: at 16,000 samples a second, 40,000 samples are 2 seconds.
uint64_t whole_seconds(uint64_t samples) { return samples / OUTPUT_RATE; }

// What one segment's recognition gave.
struct Recognised {
  std::optional<std::string> stop;  // a stop reason: the segment gets no turn
  std::optional<std::string> text;  // nothing: not transcribed (a turn with null text)
};

// An empty result, from a WAV that couldn't be built or from two failed attempts, means "not
// transcribed" and doesn't end the job. The dictation wait comes before each attempt, so a retry
// also yields to the user, and a cancel seen there stops the segment. A cancel that arrives during
// an attempt lets its text be kept; the job then stops at its next check.
Recognised recognise(Job& job, const AudioSegment& segment, const std::string& context, uint64_t seconds_done) {
  auto wav = engine::wav_bytes(segment.samples, OUTPUT_RATE, 1);
  if (!wav) return {};
  // A sign-out or a lost engine gives the piece up; a cancel lets it finish.
  engine::PieceRequest request{.speech_context = context, .aborted = [&] {
                                 auto reason = job.stop_reason();
                                 return reason && *reason != "cancelled";
                               }};
  for (int attempt = 1; attempt <= TRANSCRIPTION_ATTEMPTS; ++attempt) {
    if (auto reason = job.wait_for_dictation(seconds_done)) return {.stop = reason};
    auto text = engine::transcribe_piece(*job.app, *wav, request);
    if (auto reason = job.stop_reason(); reason && *reason != "cancelled") return {.stop = reason};
    if (text) return {.text = speech_text(*text)};
  }
  return {};
}

struct Ended {
  std::string outcome;
  std::optional<std::string> message;
};

}  // namespace

void run_job(Job& job, AudioDecoder& decoder, meeting_audio::WavWriter& wav) {
  // Declared first and so destroyed last, after the engine use below has been released.
  Job::Ending ending(job);
  engine::MeetingUse use(*job.app);
  const std::string context = engine::speech_context(*job.app);
  uint64_t seconds_done = 0;
  job.progress("transcribing", 0);
  Ended ended;
  for (;;) {
    if (auto reason = job.wait_for_dictation(seconds_done)) {
      ended = {*reason, std::nullopt};
      break;
    }
    Step step = decode_step(decoder, *job.stop);
    if (step.crashed) {
      ended = {"failed", std::nullopt};
      break;
    }
    // Asked before the step's result is looked at: the decoder is given the stop flag too, and a
    // decode cut short by it should end as "cancelled", not as "failed" or "done".
    if (auto reason = job.stop_reason()) {
      ended = {*reason, std::nullopt};
      break;
    }
    if (!step.result) {
      ended = {"failed", step.result.error().message};
      break;
    }
    if (!*step.result) {
      ended = {"done", std::nullopt};
      break;
    }
    const AudioSegment& segment = **step.result;
    // Saved before recognition, so the audio is kept even if recognition then stops the job.
    // seconds_done moves on only after recognition, so the final message may name a position
    // before the end of the saved audio.
    if (!wav.append(segment.samples)) {
      ended = {"failed", std::string(SAVE_AUDIO_FAILED)};
      break;
    }
    Recognised recognised = recognise(job, segment, context, seconds_done);
    if (recognised.stop) {
      ended = {*recognised.stop, std::nullopt};
      break;
    }
    // A segment starting at sample 480,000 with 160,000 samples ends at 640,000: a turn from 30.0
    // to 40.0 seconds, and 40 seconds done.
    const uint64_t end = segment.start + segment.samples.size();
    seconds_done = whole_seconds(end);
    std::optional<meetings::Turn> turn;
    // No text gives a turn with null text, marking a stretch that failed; empty text means no
    // speech and gives no turn. The duration is recorded in both cases.
    if (!recognised.text || !recognised.text->empty()) {
      turn = meetings::Turn{.speaker_id = "s1",
                            .start = static_cast<double>(segment.start) / OUTPUT_RATE,
                            .end = static_cast<double>(end) / OUTPUT_RATE,
                            .text = recognised.text};
    }
    job.record_segment(end, turn);
    job.progress("transcribing", seconds_done);
  }
  (void)wav.close();  // header with the final lengths, before anything else reads the file
  job.finish(ended.outcome, ended.message, seconds_done);
}

void run_cloud_job(Job& job, AudioDecoder& decoder, meeting_audio::WavWriter& wav,
                   const std::optional<std::filesystem::path>& upload_file) {
  Job::Ending ending(job);
  uint64_t prepared = 0;
  job.progress("preparing", 0);
  std::optional<Ended> ended;
  for (;;) {
    // Only stop_reason() is asked, not the dictation: this job doesn't use the on-device engine
    // and has no reason to pause.
    if (auto reason = job.stop_reason()) {
      ended = Ended{*reason, std::nullopt};
      break;
    }
    Step step = decode_step(decoder, *job.stop);
    if (step.crashed) {
      ended = Ended{"failed", std::nullopt};
      break;
    }
    if (auto reason = job.stop_reason()) {
      ended = Ended{*reason, std::nullopt};
      break;
    }
    if (!step.result) {
      ended = Ended{"failed", step.result.error().message};
      break;
    }
    if (!*step.result) break;  // decoding is complete
    const AudioSegment& segment = **step.result;
    if (!wav.append(segment.samples)) {
      ended = Ended{"failed", std::string(SAVE_AUDIO_FAILED)};
      break;
    }
    prepared = whole_seconds(segment.start + segment.samples.size());
    job.progress("preparing", prepared);
  }
  (void)wav.close();  // header with the final lengths, before anything else reads the file
  // Ends that come before the upload name how far decoding got; failures and stops after this pass
  // 0, as a position in the audio would say nothing about them.
  if (ended) return job.finish(ended->outcome, ended->message, prepared);
  job.record_duration(prepared);

  auto store = job.app->state<meetings::MeetingStore>();
  // A missing folder is fatal only when a FLAC has to be made in it. With the imported file itself
  // to send, it only costs the extra key term below.
  auto folder = store ? store->meeting_dir(job.owner, job.meeting_id)
                      : common::Result<std::filesystem::path>(common::Error("", "Unknown meeting."));
  // Made only when the file itself is not sent; removes exactly the file it
  // made ("<meeting folder>/upload.flac") when the job ends.
  std::optional<FlacUpload> flac;
  std::filesystem::path upload;
  if (upload_file) {
    upload = *upload_file;
  } else {
    if (!folder) return job.finish("failed", std::nullopt, 0);
    try {
      auto made = FlacUpload::encode(*folder, wav.path());
      if (!made) return job.finish("failed", "Couldn't prepare the audio: " + made.error().message, 0);
      // The move leaves `made` with an empty path, so the file now belongs to `flac` alone and
      // outlives this block.
      flac.emplace(std::move(*made));
    } catch (const std::exception& e) {
      return job.finish("failed", std::string("Couldn't prepare the audio: ") + e.what(), 0);
    }
    upload = flac->path();
  }
  job.progress("uploading", 0);

  const text::SettingsReader read = host::stored_setting;
  std::vector<std::string> keyterms = dictation::elevenlabs::load_elevenlabs_keyterms(read, job.owner);
  if (folder) {
    if (auto record = meetings::read(*folder); record && record->source_channel) {
      // Put in front of the user's own terms.
      keyterms.insert(keyterms.begin(), *record->source_channel);
    }
  }
  auto gateway = job.app->state<account::GatewayState>();
  if (!gateway) return job.finish("failed", std::nullopt, 0);
  CloudOptions options;
  options.clock = &job.app->desktop().clock();
  // Both callbacks refer to `job` and locals of this function, which stay alive because
  // transcribe_in_cloud() is called from here.
  options.stop = [&] { return job.stop_reason().has_value(); };
  // The decoded length is passed as the duration, replacing the estimate the job started with.
  options.progress = on_percent_change(job.meeting_id, prepared, [&](nlohmann::json payload) {
    job.progress(payload.value("phase", "uploading"), payload.value("doneSeconds", uint64_t{0}), false, prepared);
  });
  auto transcript =
      transcribe_in_cloud(*gateway, job.owner, CloudRecording{.path = upload, .duration_s = prepared, .keyterms = keyterms},
                          options);
  // Removes the copy, if one was made, as soon as the call returns, whether it succeeded or not.
  flac.reset();
  if (!transcript) {
    // A stop can itself make the transcription fail, so the stop reason is preferred over the
    // error's text.
    if (auto reason = job.stop_reason()) return job.finish(*reason, std::nullopt, 0);
    return job.finish("failed", transcript.error().message, 0);
  }
  job.record_transcript(*transcript);
  job.finish("done", std::nullopt, prepared);
}

}  // namespace import

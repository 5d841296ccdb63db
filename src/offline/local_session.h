// Local recognition of audio as it arrives: a dictation's microphone, the
// meeting recorder, an import's decoder (engine::Transcription on the
// engine's state).
//
//   auto t = offline::local_transcription(engine, request);   // LocalEngine::transcribe
//   t->push(chunk);                                           // never blocks
//   auto text = t->finish();                                  // blocks: the recognition
//
// A dictation keeps at most `maxSeconds` of its pack (the sample limit:
// seconds × rate × channels, whole frames only); past it push answers
// false and the user is told once (the request's notice). With a pack of
// the chunked kind, a pass recognises the recording so far in the
// background once 8 s are pending and the last half second is quiet (mean
// |sample| ≤ 199), each within 4 s (InferenceLimits::chunk); a pass that
// fails or runs out of time is dropped silently, and the whole recording is
// recognised at the end. At finish: an empty recording is "" without a model
// call; an engine no longer ready, or a moved epoch, is "Offline dictation
// cancelled."; a plain dictation on a direct-kind pack is transcribed and
// cleaned in one request (and the session marked as cleaned); everything
// else recognises what no pass covered and joins the pieces with single
// spaces.
//
// Meetings and imports bring their own abort rule and time limit and have no
// sample limit: their audio is recognised in pieces of at most 30 s (cut
// early at a quiet half second), each given to the request's segment
// callback as it is final; a piece that fails fails the transcription.
//
// Passes run on a thread of the transcription's own, one at a time; the
// request counts in the engine's requests in flight while it runs and is
// released once however it ends (a dropped transcription abandons its pass).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace offline {

class LocalEngine;

inline constexpr uint32_t QUIET_MEAN = 199;          // the loudest mean |sample| that counts as quiet
inline constexpr uint64_t PASS_PENDING_SECONDS = 8;  // audio a pass needs before it looks for quiet
inline constexpr uint64_t PIECE_SECONDS = 30;        // the longest piece of a meeting or an import

// "1 minute", "<n> minutes" for whole minutes (0 included), else "<n> seconds".
std::string duration_label(uint64_t seconds);
// "Zoviririz stops listening after <label>. Release to paste what you said."
std::string limit_notice(uint64_t max_seconds);

// Appends `chunk` to `recording` up to `limit` samples, only whole frames
// of `channels` when cut; whether the recording has reached the limit.
bool append_within_limit(std::vector<int16_t>& recording, const std::vector<int16_t>& chunk, uint64_t limit,
                         uint16_t channels);

// The engine's transcription. `expected_samples`: the input's length when
// known (a file), for the progress callback.
std::unique_ptr<engine::Transcription> local_transcription(std::shared_ptr<LocalEngine> engine,
                                                          engine::TranscriptionRequest request,
                                                          uint64_t expected_samples = 0);

}  // namespace offline

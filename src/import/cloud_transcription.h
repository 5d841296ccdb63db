// The cloud transcription of a whole recording on disk, shared by the cloud
// imports and the recorder's final pass: the file goes to the maker API's
// meeting operations and comes back as a transcript with speakers.
//
//   import::CloudRecording recording{.path = folder / "upload.flac", .duration_s = 3600, .keyterms = terms};
//   import::CloudOptions options{.clock = &app.desktop().clock(), .stop = [&] { return stopping.load(); }};
//   options.progress = import::on_percent_change(meeting_id, 3600, [&](nlohmann::json payload) {
//     announce("import-progress", std::move(payload));
//   });
//   auto transcript = import::transcribe_in_cloud(gateway, owner, recording, options);
//   if (!transcript) show(transcript.error().message);     // one of the sentences below, or the service's
//
// A file of at most SINGLE_REQUEST_LIMIT bytes goes in one request
// (POST "transcribe", the file as body); a longer one as a multipart upload:
// POST "uploads/start", then its parts one after another (PUT "uploads/part",
// each tried up to three times, 2 s and 4 s apart), then POST
// "uploads/transcribe" with the list of parts. The file is never held in
// memory: every body is read from disk in pieces of at most
// common::http::STREAM_PIECE_BYTES while it is sent, with its length declared,
// and a part is read anew for each attempt. Every request is built by
// account::GatewayState::meeting_request for `owner`, so the recording never
// travels on the capability of another account.
//
// Failures, as the user reads them:
//   CANT_READ_FILE       the file cannot be opened or its size read, or a part's offset cannot be reached
//   the gateway's text   nobody (or another user) is signed in: "Sign in again to use Meetings in the cloud."
//   CLOUD_UNREACHABLE    no reply (transport failure, a time-out), an unusable "uploads/start" reply, or an
//                        error reply without a message
//   the service's text   an error reply's error.message
//   CLOUD_UNEXPECTED     the final reply is not a transcript
// and the code "cancelled" when `stop` ended it. Nothing is sent to give up a
// started multipart upload.
//
// Blocking: holds its thread for the whole upload (call it on the blocking
// pool). `stop` is polled at least every 50 ms, in the waits between attempts
// too, and ends the request in flight with its connection. Progress calls
// come on the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "meetings/record.h"
#include "platform/clock.h"

namespace account {
class GatewayState;
}

namespace import {

inline constexpr std::string_view CANT_READ_FILE =
    "Sorvane can't read that file. Try an m4a, mp3, wav, or mp4 recording.";
inline constexpr std::string_view CLOUD_UNREACHABLE =
    "Couldn't reach cloud transcription. Check your connection and try again.";
inline constexpr std::string_view CLOUD_UNEXPECTED = "Cloud transcription returned an unexpected result.";

// The largest file sent in one request (a file of exactly this size still is).
inline constexpr uint64_t SINGLE_REQUEST_LIMIT = 104'857'600;

// Time-outs, each bounding a whole exchange (connecting until the reply's body was read).
inline constexpr std::chrono::seconds TRANSCRIBE_TIMEOUT{1200};       // "transcribe"; "uploads/transcribe" adds the duration
inline constexpr std::chrono::seconds UPLOAD_START_TIMEOUT{30};       // "uploads/start"
inline constexpr std::chrono::seconds UPLOAD_PART_TIMEOUT{600};       // one attempt of "uploads/part"
inline constexpr int PART_ATTEMPTS = 3;                               // waits: 2 s x the failed attempt's number

// The service's transcript: its speaker ids and the turns in the meeting
// record's form.
struct CloudTranscript {
  std::vector<std::string> speakers;
  std::vector<meetings::Turn> turns;
};

// (bytes of the file handed to a request so far, counted from the file's
// start; the file's size). A part counts from its offset, and a repeated part
// reports again from there. Called only for pieces of at least one byte.
using UploadProgress = std::function<void(uint64_t done, uint64_t total)>;

struct CloudRecording {
  std::filesystem::path path;
  uint64_t duration_s = 0;            // the recording's length in whole seconds
  std::vector<std::string> keyterms;  // the user's key terms (names, dictionary words), in order
};

struct CloudOptions {
  // Time-outs and the waits between attempts pass on this clock as well as
  // in real time (the App's; null: real time alone).
  const platform::Clock* clock = nullptr;
  // True abandons the transcription.
  std::function<bool()> stop;
  UploadProgress progress;
  // Waits between the attempts of a part; false when it was stopped
  // meanwhile. Nothing: the wait on `clock`, watching `stop`.
  std::function<bool(std::chrono::milliseconds)> sleep;
  // The largest final reply read (a transcript of hours is megabytes long).
  size_t max_reply_bytes = 64 * 1024 * 1024;
  // The largest file sent in one request. (Tests of the multipart upload set
  // a small one, to go through its parts without sending 100 MiB each time.)
  uint64_t single_request_limit = SINGLE_REQUEST_LIMIT;
};

common::Result<CloudTranscript> transcribe_in_cloud(const account::GatewayState& gateway, std::string_view owner,
                                                    const CloudRecording& recording, const CloudOptions& options = {});

// The content type a recording is sent with, by its extension compared
// without ASCII case: flac "audio/flac", m4a "audio/mp4", mp3 "audio/mpeg",
// aac "audio/aac", anything else (wav and mp4 included, none, not UTF-8)
// "audio/wav".
std::string audio_mime(const std::filesystem::path& path);

// The "import-progress" payload {meetingId, phase, doneSeconds,
// durationSeconds, paused} for `done` of `total` bytes uploaded: percent =
// done x 100 / max(total, 1), rounded down; phase "uploading" below the
// total, "cloud" from it on; doneSeconds = percent x duration / 100, rounded
// down; paused false.
nlohmann::json upload_progress(std::string_view meeting_id, uint64_t done, uint64_t total, uint64_t duration_s);

// Progress that hands `announce` the payload above when the percent differs
// from the one it announced last (the first call always announces, and a
// repeated part that starts lower announces again). Any thread.
UploadProgress on_percent_change(std::string meeting_id, uint64_t duration_s,
                                 std::function<void(nlohmann::json payload)> announce);

}  // namespace import

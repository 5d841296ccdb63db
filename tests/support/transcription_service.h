// The maker API's meeting transcription operations as a loopback stand-in
// keeps them: whole recordings in one request or in parts, and the live
// captions' tokens. CloudApi and AccountService (and with it the
// sorvane_test_services program of the browser tests) answer these routes
// from one of these, after their own bearer checks.
//
//   testkit::CloudApi cloud(ca);
//   auto& service = cloud.transcription();
//   service.set_part_bytes(50'000'000);                   // what "uploads/start" answers
//   service.script_part(2, {testkit::ScriptedReply::json(500, {}), testkit::ScriptedReply::json(500, {})});
//   service.set_transcript(transcript_json);
//   auto done = service.uploads();                         // every upload started, with its parts
//
// Routes (paths under "/v1/meetings/"):
//   POST transcribe?filename=..&duration=..[&keyterm=..]   the body (sunk: counted and hashed) must
//        have its "Content-Length"; 200 the transcript; 400 {"error": {"message"}} without a length
//        or a filename
//   POST uploads/start {bytes, contentType, duration}     200 {"id": "upload-<n>", "uploadId":
//        "mpu-<n>", "partBytes"}; 400 {"error": {"message"}} for another body
//   PUT  uploads/part?id=..&uploadId=..&part=<n>          the scripted replies of that part number
//        first, one per request; then 200 {"partNumber": n, "etag": "etag-<n>-<body hash's first
//        12 digits>"} and the part is kept (its bytes and hash); 404 {"error": {"message"}} for an
//        unknown upload, 400 for a body of another length than its place in the upload asks
//   POST uploads/transcribe {duration, id, keyterms, parts, uploadId}   200 the transcript when
//        `parts` lists every part of the upload once, in order, with the etags given; else 400
//        {"error": {"message"}} saying what is wrong
//   POST live-token {}                                     200 {"token": "live-<n>"}
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scripted_https_server.h"

namespace testkit {

class TranscriptionService {
 public:
  struct Part {
    uint64_t bytes = 0;
    std::string sha256;
    std::string etag;
  };
  struct Upload {
    std::string id;
    std::string upload_id;
    nlohmann::json start;               // the "uploads/start" body
    std::map<uint64_t, Part> parts;     // by part number
    std::optional<nlohmann::json> transcribe;  // the accepted "uploads/transcribe" body
  };

  TranscriptionService();

  // Takes the routes' file bodies in the server's sink mode.
  void sink_on(ScriptedHttpsServer& server) const;
  // The reply to a request of these routes, or nothing for any other path.
  std::optional<ScriptedReply> handle(const RecordedRequest& request);

  // What both transcription routes answer ({"speakers", "turns"} by default:
  // two speakers, a turn each).
  void set_transcript(nlohmann::json transcript);
  // The "partBytes" of the next uploads (104,857,600 by default).
  void set_part_bytes(uint64_t bytes);
  // The next requests for part `number` (of any upload) answer these, in order.
  void script_part(uint64_t number, std::vector<ScriptedReply> replies);

  std::vector<Upload> uploads() const;
  std::vector<std::string> live_tokens() const;
  static nlohmann::json default_transcript();

 private:
  ScriptedReply part(const RecordedRequest& request);
  ScriptedReply finish(const RecordedRequest& request);

  mutable std::mutex mu_;
  nlohmann::json transcript_;
  uint64_t part_bytes_ = 104'857'600;
  std::map<uint64_t, std::deque<ScriptedReply>> scripted_parts_;
  std::vector<Upload> uploads_;
  std::vector<std::string> live_tokens_;
};

}  // namespace testkit

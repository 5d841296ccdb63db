/*
 * Plays the meeting transcription routes from state held in memory. The dispatcher matches method
 * and path, answers the short operations itself and passes upload parts and the closing request to
 * their own methods; whatever it does not know yields nothing. An upload is started, filled part
 * by part and then closed, and the later steps find it by both ids given at the start and check
 * against the sizes stored with it. One mutex guards the settings, scripted replies, uploads and
 * tokens.
 */
#include "support/transcription_service.h"

#include <algorithm>

#include "account/url_form.h"

namespace testkit {
namespace {

using nlohmann::json;

const std::string PREFIX = "/v1/meetings/";

ScriptedReply refused(int status, const std::string& message) {
  return ScriptedReply::json(status, {{"error", {{"message", message}}}});
}

// A body that does not parse becomes null, which the callers' is_object checks then refuse.
json body_json(const RecordedRequest& r) {
  auto parsed = json::parse(r.body, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? json(nullptr) : parsed;
}

// The first value of a query key, or nothing.
std::optional<std::string> query_value(const RecordedRequest& r, const std::string& key) {
  for (const auto& [name, value] : account::decode_form_pairs(r.query)) {
    if (name == key) return value;
  }
  return std::nullopt;
}

std::optional<uint64_t> unsigned_of(const std::optional<std::string>& text) {
  // The digit check comes first because std::stoull would accept "-1" and wrap it to a huge
  // number.
  if (!text || text->empty() || !std::all_of(text->begin(), text->end(), ::isdigit)) return std::nullopt;
  return std::stoull(*text);
}

bool is_unsigned(const json& value, const char* key) {
  // The parser stores 5 as unsigned but -1 and 5.0 as other kinds, so those two are refused.
  return value.contains(key) && value[key].is_number_unsigned();
}

}  // namespace

TranscriptionService::TranscriptionService() : transcript_(default_transcript()) {}

json TranscriptionService::default_transcript() {
  return {{"speakers", {"s1", "s2"}},
          {"turns",
           {{{"speakerId", "s1"}, {"start", 0.0}, {"end", 2.5}, {"text", "Shall we start?"}},
            {{"speakerId", "s2"}, {"start", 2.5}, {"end", 4.0}, {"text", "Yes, go ahead."}}}}};
}

void TranscriptionService::sink_on(ScriptedHttpsServer& server) const {
  // Sunk bodies are judged by their byte count and hash, so the part route never looks at the body
  // text.
  server.sink_bodies("POST", PREFIX + "transcribe");
  server.sink_bodies("PUT", PREFIX + "uploads/part");
}

void TranscriptionService::set_transcript(json transcript) {
  std::lock_guard<std::mutex> lock(mu_);
  transcript_ = std::move(transcript);
}

void TranscriptionService::set_part_bytes(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  part_bytes_ = bytes;
}

void TranscriptionService::script_part(uint64_t number, std::vector<ScriptedReply> replies) {
  std::lock_guard<std::mutex> lock(mu_);
  // Appends, so a second call for the same number queues behind replies still waiting.
  for (auto& reply : replies) scripted_parts_[number].push_back(std::move(reply));
}

std::vector<TranscriptionService::Upload> TranscriptionService::uploads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return uploads_;
}

std::vector<std::string> TranscriptionService::live_tokens() const {
  std::lock_guard<std::mutex> lock(mu_);
  return live_tokens_;
}

std::optional<ScriptedReply> TranscriptionService::handle(const RecordedRequest& r) {
  if (r.path.rfind(PREFIX, 0) != 0) return std::nullopt;
  const std::string operation = r.path.substr(PREFIX.size());
  if (r.method == "POST" && operation == "transcribe") {
    if (!r.header("content-length")) return refused(400, "transcribe needs a Content-Length");
    if (!query_value(r, "filename") || !unsigned_of(query_value(r, "duration"))) {
      return refused(400, "transcribe needs a filename and a duration");
    }
    std::lock_guard<std::mutex> lock(mu_);
    return ScriptedReply::json(200, transcript_);
  }
  if (r.method == "POST" && operation == "uploads/start") {
    const json body = body_json(r);
    if (!body.is_object() || !is_unsigned(body, "bytes") || !is_unsigned(body, "duration") ||
        !body.contains("contentType") || !body["contentType"].is_string()) {
      return refused(400, "uploads/start needs bytes, contentType and duration");
    }
    std::lock_guard<std::mutex> lock(mu_);
    Upload upload;
    // Uploads are never removed, so counting them keeps the ids unique: the first is "upload-1"
    // with "mpu-1".
    upload.id = "upload-" + std::to_string(uploads_.size() + 1);
    upload.upload_id = "mpu-" + std::to_string(uploads_.size() + 1);
    upload.start = body;
    // The part size is fixed per upload here; a later set_part_bytes leaves uploads already
    // started alone.
    upload.start["partBytes"] = part_bytes_;
    uploads_.push_back(upload);
    return ScriptedReply::json(200, {{"id", upload.id}, {"uploadId", upload.upload_id}, {"partBytes", part_bytes_}});
  }
  // Called without the lock: both methods take the mutex themselves, and it is not recursive.
  if (r.method == "PUT" && operation == "uploads/part") return part(r);
  if (r.method == "POST" && operation == "uploads/transcribe") return finish(r);
  if (r.method == "POST" && operation == "live-token") {
    std::lock_guard<std::mutex> lock(mu_);
    live_tokens_.push_back("live-" + std::to_string(live_tokens_.size() + 1));
    return ScriptedReply::json(200, {{"token", live_tokens_.back()}});
  }
  return std::nullopt;
}

ScriptedReply TranscriptionService::part(const RecordedRequest& r) {
  const auto number = unsigned_of(query_value(r, "part"));
  if (!number || *number == 0) return refused(400, "uploads/part needs a part number");
  std::lock_guard<std::mutex> lock(mu_);
  // Scripted replies win before the upload is looked up or the body checked, and nothing is stored
  // for them. A used-up queue stays in the map empty, so retries then take the normal path.
  if (auto scripted = scripted_parts_.find(*number); scripted != scripted_parts_.end() && !scripted->second.empty()) {
    ScriptedReply reply = std::move(scripted->second.front());
    scripted->second.pop_front();
    return reply;
  }
  auto upload = std::find_if(uploads_.begin(), uploads_.end(), [&](const Upload& u) {
    return u.id == query_value(r, "id") && u.upload_id == query_value(r, "uploadId");
  });
  if (upload == uploads_.end()) return refused(404, "no such upload");
  const uint64_t bytes = upload->start["bytes"].get<uint64_t>();
  const uint64_t part_bytes = upload->start["partBytes"].get<uint64_t>();
  // With 250 bytes in parts of 100, part 3 starts at 200 and must hold 50 bytes, while part 4
  // would start at 300 and is refused. Testing the offset first keeps the subtraction below from
  // wrapping.
  const uint64_t offset = (*number - 1) * part_bytes;
  if (offset >= bytes) return refused(400, "part " + std::to_string(*number) + " lies past the end");
  if (r.body_bytes != std::min(part_bytes, bytes - offset)) {
    return refused(400, "part " + std::to_string(*number) + " has " + std::to_string(r.body_bytes) + " bytes");
  }
  Part part{r.body_bytes, r.body_sha256, "etag-" + std::to_string(*number) + "-" + r.body_sha256.substr(0, 12)};
  // Sending a part again replaces its entry, so the map's size counts distinct part numbers. The
  // etag follows the content's hash, so changed content needs the new etag at the end.
  upload->parts[*number] = part;
  return ScriptedReply::json(200, {{"partNumber", *number}, {"etag", part.etag}});
}

ScriptedReply TranscriptionService::finish(const RecordedRequest& r) {
  const json body = body_json(r);
  if (!body.is_object() || !is_unsigned(body, "duration") || !body.contains("keyterms") ||
      !body["keyterms"].is_array() || !body.contains("parts") || !body["parts"].is_array() ||
      !body.contains("id") || !body.contains("uploadId")) {
    return refused(400, "uploads/transcribe needs duration, id, keyterms, parts and uploadId");
  }
  std::lock_guard<std::mutex> lock(mu_);
  // The ids are compared as JSON values, so one that is not a string matches no upload and ends in
  // 404.
  auto upload = std::find_if(uploads_.begin(), uploads_.end(),
                             [&](const Upload& u) { return u.id == body["id"] && u.upload_id == body["uploadId"]; });
  if (upload == uploads_.end()) return refused(404, "no such upload");
  const uint64_t bytes = upload->start["bytes"].get<uint64_t>();
  const uint64_t part_bytes = upload->start["partBytes"].get<uint64_t>();
  // Rounds up: 250 bytes in parts of 100 give 349 / 100 = 3, and 200 bytes give 299 / 100 = 2.
  const uint64_t count = (bytes + part_bytes - 1) / part_bytes;
  const json& parts = body["parts"];
  // Stored numbers lie between 1 and the count, since others were refused on arrival. An equal
  // size therefore means that none is missing, and the lookup by number below never inserts an
  // entry.
  if (parts.size() != count || upload->parts.size() != count) return refused(400, "the parts do not cover the upload");
  for (uint64_t n = 1; n <= count; ++n) {
    const json& entry = parts[n - 1];
    // A missing key falls back to null, which equals neither the number nor the etag. Entry n - 1
    // must name part n, so a list out of order is refused too.
    if (!entry.is_object() || entry.value("partNumber", json()) != n ||
        entry.value("etag", json()) != upload->parts[n].etag) {
      return refused(400, "part " + std::to_string(n) + " is listed wrongly");
    }
  }
  // Set only once all checks have passed, so a refused request leaves it as it was.
  upload->transcribe = body;
  return ScriptedReply::json(200, transcript_);
}

}  // namespace testkit

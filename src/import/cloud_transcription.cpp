/*
 * Sends one recording from disk to the cloud's meeting operations and turns the reply into
 * speakers and turns, or into an error worded for the user. transcribe_in_cloud picks the route by
 * file size: one request with the file as body, or transcribe_large, which starts an upload, sends
 * the parts in order and finishes with the list of them. Both routes share one Upload, which
 * builds requests for the owner, sends them with the stop and progress hooks and waits between
 * attempts, and both end in transcript_of. OpenFile supplies the bodies through its descriptor, so
 * it must stay alive until its request has been sent.
 */
#include "import/cloud_transcription.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "account/account_gate.h"
#include "account/codes.h"
#include "account/meeting_call.h"
#include "account/url_form.h"
#include "common/http_client.h"
#include "common/log.h"
#include "common/utf8.h"
#include "import/codes.h"
#include "platform/time_limit.h"
#include "text/unicode.h"

namespace import {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

common::Error cant_read() { return common::Error(codes::UNREADABLE_FILE, std::string(CANT_READ_FILE)); }
common::Error unreachable() { return common::Error(codes::UNREACHABLE, std::string(CLOUD_UNREACHABLE)); }
common::Error unexpected() { return common::Error(codes::UNEXPECTED_REPLY, std::string(CLOUD_UNEXPECTED)); }
common::Error stopped() { return common::Error(codes::CANCELLED, "The cloud transcription was stopped."); }

void log_line(const std::string& message) { common::write_err_line("[Import] " + message); }

// A file opened for reading, closed with the value.
class OpenFile {
 public:
  // Nothing when it cannot be opened, is not a regular file, or `offset`
  // cannot be reached.
  static std::optional<OpenFile> open(const std::filesystem::path& path, uint64_t offset = 0) {
    OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // A directory opens read-only without an error, so S_ISREG is what refuses it. Each early
    // return closes the descriptor, which `file` has owned since the line above.
    if (file.fd_ < 0 || ::fstat(file.fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // lseek accepts a position past the end of a file, so the offset is compared with the size
    // first.
    if (offset > static_cast<uint64_t>(st.st_size) ||
        ::lseek(file.fd_, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
      return std::nullopt;
    }
    (void)::posix_fadvise(file.fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    file.size_ = static_cast<uint64_t>(st.st_size);
    return file;
  }
  // Leaves -1 behind, so the moved-from object closes nothing and the descriptor keeps a single
  // owner.
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  uint64_t size() const { return size_; }

  // The next `length` bytes from where the file stands, read while they are sent.
  common::http::BodyStream body(uint64_t length) const {
    // The reader captures the descriptor's number, not the OpenFile, so the OpenFile must outlive
    // the sending. Each read moves the file's position on; a read interrupted by a signal is tried
    // again, and 0 means the file has ended.
    return {.length = length, .read = [fd = fd_](std::span<char> into) -> common::Result<size_t> {
              while (true) {
                const ssize_t n = ::read(fd, into.data(), into.size());
                if (n >= 0) return static_cast<size_t>(n);
                if (errno != EINTR) return common::Error(codes::UNREADABLE_FILE, std::strerror(errno));
              }
            }};
  }

 private:
  explicit OpenFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

// What one transcription shares between its requests.
struct Upload {
  // The gateway, recording and options are references and must outlive the Upload, which
  // transcribe_in_cloud keeps on its own stack until the last reply.
  const account::GatewayState& gateway;
  std::string owner;
  const CloudRecording& recording;
  const CloudOptions& options;
  uint64_t size = 0;

  bool stopping() const { return options.stop && options.stop(); }

  // A request of `method` to the operation, with the query appended.
  common::Result<common::http::Request> request(std::string_view method, std::string_view operation,
                                                const std::string& query = {}) const {
    // The query has to arrive encoded, since it is joined to the URL as it stands. An error from
    // the gateway is passed on untouched.
    auto request = gateway.meeting_request(method, operation, owner);
    if (request && !query.empty()) request->url += "?" + query;
    return request;
  }

  // One exchange; progress of a streamed body counted from `base`.
  common::Result<account::MeetingReply> send(const common::http::Request& request, std::chrono::seconds budget,
                                             uint64_t base = 0, size_t max_reply_bytes = 8 * 1024 * 1024) const {
    account::MeetingCall call{.budget = budget, .clock = options.clock, .stop = options.stop,
                              .max_reply_bytes = max_reply_bytes};
    // Only streamed bodies carry bytes of the recording, so JSON requests report nothing. The
    // body's own total is dropped in favour of the file's size: 50 bytes sent of a part at base
    // 200 in a 250-byte file report 250 of 250.
    if (options.progress && request.body_stream) {
      call.on_sent = [this, base](uint64_t sent, uint64_t) { options.progress(base + sent, size); };
    }
    return account::send_meeting_request(gateway, request, call);
  }

  // The pause before attempt `attempt` + 1 of a part; false when stopped meanwhile.
  bool pause(int attempt) const {
    const std::chrono::milliseconds wait = 2s * attempt;
    // A supplied sleep replaces the wait below entirely; stop is asked again afterwards, as it may
    // have turned true meanwhile.
    if (options.sleep) return options.sleep(wait) && !stopping();
    const platform::TimeLimit limit(options.clock, wait);
    // Sleeps in the slices the limit hands out, so stop is asked between them and not only at the
    // end.
    while (!limit.passed()) {
      if (stopping()) return false;
      std::this_thread::sleep_for(limit.next_slice());
    }
    return !stopping();
  }
};

// A failed exchange as the user reads it.
common::Error no_reply(const common::Error& error, std::string_view operation) {
  // A stop was asked for, so it is neither logged nor shown as a lost connection. Other transport
  // details go to the log, while the user gets one general sentence.
  if (error.code == account::codes::CANCELLED) return stopped();
  log_line("Cloud transcription: " + std::string(operation) + " failed: " + error.code + " (" + error.message + ")");
  return unreachable();
}

// A reply of the multipart operations: its value on a success status (null
// included), else its error.message or `fallback`.
common::Result<json> reply_json(account::MeetingReply reply, std::string_view fallback) {
  // A null value is left to the caller: uploads/start refuses it as unusable, a part turns it into
  // null fields.
  if (reply.ok()) return std::move(reply.value);
  if (auto message = account::meeting_error_message(reply.value)) return common::Error(codes::SERVICE_REFUSED, *message);
  return common::Error(codes::SERVICE_REFUSED, std::string(fallback));
}

// One speaker that is not a string, or one turn that read_tree refuses, rejects the whole
// transcript, so a partial one is never returned. Empty arrays pass, and other members of the
// object are ignored.
std::optional<CloudTranscript> read_transcript(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto speakers = value.find("speakers");
  auto turns = value.find("turns");
  if (speakers == value.end() || !speakers->is_array() || turns == value.end() || !turns->is_array()) {
    return std::nullopt;
  }
  CloudTranscript transcript;
  for (const auto& speaker : *speakers) {
    if (!speaker.is_string()) return std::nullopt;
    transcript.speakers.push_back(speaker.get<std::string>());
  }
  for (const auto& turn : *turns) {
    auto read = meetings::read_tree<meetings::Turn>(turn);
    if (!read) return std::nullopt;
    transcript.turns.push_back(std::move(*read));
  }
  return transcript;
}

// The last component of the path as UTF-8, bytes that are not replaced by U+FFFD.
std::string file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (common::is_valid_utf8(name)) return name;
  return text::unicode::to_utf8(text::unicode::to_scalars(name));
}

common::Result<CloudTranscript> transcript_of(const common::Result<account::MeetingReply>& reply,
                                              std::string_view operation) {
  // Without a reply the result is stopped or unreachable; an error status gives the service's
  // message or unreachable; a success whose body is no transcript is unexpected.
  if (!reply) return no_reply(reply.error(), operation);
  if (!reply->ok()) {
    if (auto message = account::meeting_error_message(reply->value)) return common::Error(codes::SERVICE_REFUSED, *message);
    return unreachable();
  }
  auto transcript = read_transcript(reply->value);
  if (!transcript) return unexpected();
  return std::move(*transcript);
}

// The file in parts: "uploads/start", each part, "uploads/transcribe".
common::Result<CloudTranscript> transcribe_large(const Upload& upload) {
  const CloudRecording& recording = upload.recording;
  auto start = upload.request("POST", "uploads/start");
  if (!start) return start.take_error();
  start->headers.push_back({"Content-Type", "application/json"});
  start->body = json{{"bytes", upload.size},
                     {"contentType", audio_mime(recording.path)},
                     {"duration", recording.duration_s}}
                    .dump();  // an object's keys come out sorted
  auto started = upload.send(*start, UPLOAD_START_TIMEOUT);
  if (!started) return no_reply(started.error(), "uploads/start");
  auto value = reply_json(std::move(*started), CLOUD_UNREACHABLE);
  if (!value) return value.take_error();

  // A reply that is not an object yields end() for each key, the same as a missing member, so one
  // comparison covers both cases below.
  const auto member = [&](const char* key) { return value->is_object() ? value->find(key) : value->end(); };
  const auto id = member("id");
  const auto upload_id = member("uploadId");
  const auto part_bytes = member("partBytes");
  // Each comparison with end() stands before the dereference it guards. partBytes must be a whole
  // number above zero because it divides the file size below; 0, 5.0 and "5" are refused.
  const bool usable = id != value->end() && id->is_string() && upload_id != value->end() && upload_id->is_string() &&
                      part_bytes != value->end() &&
                      ((part_bytes->is_number_unsigned() && part_bytes->get<uint64_t>() > 0) ||
                       (part_bytes->is_number_integer() && part_bytes->get<int64_t>() > 0));
  if (!usable) {
    log_line("Cloud transcription: uploads/start answered without a usable id, uploadId or partBytes");
    return unreachable();
  }
  const std::string id_text = id->get<std::string>();
  const std::string upload_id_text = upload_id->get<std::string>();
  const uint64_t part_size = part_bytes->get<uint64_t>();

  json parts = json::array();
  // Rounds up so that the remainder gets a part of its own: 250 bytes in parts of 100 give (250 +
  // 99) / 100 = 3 parts, at offsets 0, 100 and 200, with lengths 100, 100 and 50.
  const uint64_t count = (upload.size + part_size - 1) / part_size;
  for (uint64_t index = 0; index < count; ++index) {
    const uint64_t offset = index * part_size;
    const uint64_t length = std::min(part_size, upload.size - offset);
    // The ids are the service's own text and may hold characters that a query reserves, hence the
    // encoding. Part numbers start at 1, index at 0.
    const std::string query = "id=" + account::form_encode(id_text) +
                              "&uploadId=" + account::form_encode(upload_id_text) +
                              "&part=" + std::to_string(index + 1);
    // Breaks out once the part is accepted. A stop, an unreadable file or a gateway error returns
    // at once; a refusal by the service is retried just like a lost connection, and the last
    // failure is the one returned.
    for (int attempt = 1;; ++attempt) {
      if (upload.stopping()) return stopped();
      // Opened anew because a failed attempt may have read some of the part, and the position must
      // be back at `offset`. `file` lives to the end of the attempt, past the send that reads from
      // it.
      auto file = OpenFile::open(recording.path, offset);
      if (!file) return cant_read();
      auto request = upload.request("PUT", "uploads/part", query);
      if (!request) return request.take_error();
      request->headers.push_back({"Content-Type", "application/octet-stream"});
      request->body_stream = file->body(length);
      auto reply = upload.send(*request, UPLOAD_PART_TIMEOUT, offset);
      std::optional<common::Error> failure;
      if (!reply) {
        if (reply.error().code == account::codes::CANCELLED) return stopped();
        failure = unreachable();
      } else if (auto part = reply_json(std::move(*reply), CLOUD_UNREACHABLE); !part) {
        failure = part.take_error();
      } else {
        // Takes the values over as the service sent them, whatever their type; a missing one
        // becomes null.
        const auto copied = [&](const char* key) {
          if (!part->is_object()) return json(nullptr);
          auto it = part->find(key);
          return it == part->end() ? json(nullptr) : *it;
        };
        parts.push_back({{"etag", copied("etag")}, {"partNumber", copied("partNumber")}});
        break;
      }
      // Moving the content out of `reply` leaves it holding a value, so it still tells a refusal
      // from a missing reply here.
      log_line("Cloud transcription: part " + std::to_string(index + 1) + " of " + std::to_string(count) +
               ", attempt " + std::to_string(attempt) + " failed: " +
               (reply ? failure->message : reply.error().code + " (" + reply.error().message + ")"));
      if (attempt == PART_ATTEMPTS) return *failure;
      if (!upload.pause(attempt)) return stopped();
    }
  }

  auto finish = upload.request("POST", "uploads/transcribe");
  if (!finish) return finish.take_error();
  finish->headers.push_back({"Content-Type", "application/json"});
  // Key terms may hold invalid UTF-8, on which a plain dump throws; `replace` writes U+FFFD
  // instead. The body of uploads/start needs no such care, as it holds only numbers and a fixed
  // ASCII content type.
  finish->body = json{{"duration", recording.duration_s},
                      {"id", id_text},
                      {"keyterms", recording.keyterms},
                      {"parts", std::move(parts)},
                      {"uploadId", upload_id_text}}
                     .dump(-1, ' ', false, json::error_handler_t::replace);
  // The allowance grows with the recording: 3600 s of audio give 1200 + 3600 = 4800 s.
  const auto budget = TRANSCRIBE_TIMEOUT + std::chrono::seconds(recording.duration_s);
  return transcript_of(upload.send(*finish, budget, 0, upload.options.max_reply_bytes), "uploads/transcribe");
}

}  // namespace

common::Result<CloudTranscript> transcribe_in_cloud(const account::GatewayState& gateway, std::string_view owner,
                                                    const CloudRecording& recording, const CloudOptions& options) {
  Upload upload{gateway, std::string(owner), recording, options};
  if (upload.stopping()) return stopped();
  auto file = OpenFile::open(recording.path);
  if (!file) return cant_read();
  upload.size = file->size();
  // On this route the file opened above served only for its size; transcribe_large opens its own
  // for each attempt.
  if (upload.size > options.single_request_limit) return transcribe_large(upload);

  std::string query = "filename=" + account::form_encode(file_name(recording.path)) +
                      "&duration=" + std::to_string(recording.duration_s);
  // One `keyterm` parameter for each term, in the given order; without terms there is none.
  for (const auto& term : recording.keyterms) query += "&keyterm=" + account::form_encode(term);
  auto request = upload.request("POST", "transcribe", query);
  if (!request) return request.take_error();
  request->headers.push_back({"Content-Type", audio_mime(recording.path)});
  request->body_stream = file->body(upload.size);
  return transcript_of(upload.send(*request, TRANSCRIBE_TIMEOUT, 0, options.max_reply_bytes), "transcribe");
}

std::string audio_mime(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // A name without an extension gives an empty string here, and a name ending in a dot gives one
  // after the erase; both fall through to "audio/wav".
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  if (!common::is_valid_utf8(extension)) return "audio/wav";
  extension = text::unicode::ascii_lower(extension);
  if (extension == "flac") return "audio/flac";
  if (extension == "m4a") return "audio/mp4";
  if (extension == "mp3") return "audio/mpeg";
  if (extension == "aac") return "audio/aac";
  return "audio/wav";
}

json upload_progress(std::string_view meeting_id, uint64_t done, uint64_t total, uint64_t duration_s) {
  // With a total of 0 the max avoids a division by zero: 0 of 0 is 0 percent, in phase "cloud"
  // because 0 is not below 0. Rounding happens twice: 1 of 3 bytes with 3600 s is 33 percent, so
  // doneSeconds is 1188.
  const uint64_t percent = done * 100 / std::max<uint64_t>(total, 1);
  return {{"meetingId", std::string(meeting_id)},
          {"phase", done < total ? "uploading" : "cloud"},
          {"doneSeconds", percent * duration_s / 100},
          {"durationSeconds", duration_s},
          {"paused", false}};
}

UploadProgress on_percent_change(std::string meeting_id, uint64_t duration_s,
                                 std::function<void(json payload)> announce) {
  // The last percent announced; -1: none yet.
  auto last = std::make_shared<std::atomic<int64_t>>(-1);
  // A std::function must be copyable and an atomic is not, so the copies share one through the
  // pointer and do not repeat each other's percent.
  return [meeting_id = std::move(meeting_id), duration_s, announce = std::move(announce), last](uint64_t done,
                                                                                                uint64_t total) {
    const auto percent = static_cast<int64_t>(done * 100 / std::max<uint64_t>(total, 1));
    // exchange stores and compares in one step, so of two threads bringing the same new percent
    // only one announces it. Of 1000 bytes, 10 and then 19 are both 1 percent and announce once.
    if (last->exchange(percent) != percent) announce(upload_progress(meeting_id, done, total, duration_s));
  };
}

}  // namespace import

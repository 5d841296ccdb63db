#include "import/cloud_transcription.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_gate.h"
#include "common/sha256.h"
#include "support/captured_stderr.h"
#include "support/cloud_api.h"
#include "support/eventually.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "support/tls_test_ca.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testkit::ScriptedReply;

constexpr const char* ALICE = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";
constexpr const char* BOB = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* CAPABILITY = "cap-alice-secret";
constexpr uint64_t LIMIT = import::SINGLE_REQUEST_LIMIT;
// The limit and part size of the multipart tests that need not send the shipped 100 MiB.
constexpr uint64_t SMALL = 64 * 1024;
const std::string MEETINGS = "/v1/meetings/";

// The SHA-256 of `length` zero bytes (a sparse file's contents).
std::string zeros_sha256(uint64_t length) {
  common::Sha256 h;
  const std::string block(1 << 20, '\0');
  for (uint64_t done = 0; done < length; done += block.size()) {
    h.update(block.data(), static_cast<size_t>(std::min<uint64_t>(block.size(), length - done)));
  }
  return h.hex();
}

class CloudTranscriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.accept_capability(CAPABILITY);
    account::account_gate::AccountGateConfig config;
    config.native_broker = true;
    config.user_id = ALICE;
    config.sorvane_api_url = cloud_.maker_url() + "/";
    config.sorvane_capability = CAPABILITY;
    gateway_.update(config);
  }

  // A file of `size` bytes, all zero, taking no room on disk.
  std::filesystem::path sparse(const std::string& name, uint64_t size) {
    const auto path = dir_.path() / name;
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    return path;
  }

  // A transcription of `path` for Alice, with the progress calls noted.
  common::Result<import::CloudTranscript> transcribe(const std::filesystem::path& path,
                                                     import::CloudRecording recording = {},
                                                     import::CloudOptions options = {}) {
    recording.path = path;
    if (!options.progress) {
      options.progress = [this](uint64_t done, uint64_t total) {
        std::lock_guard<std::mutex> lock(mu_);
        progress_.emplace_back(done, total);
      };
    }
    if (!options.sleep) {
      options.sleep = [this](std::chrono::milliseconds wait) {
        std::lock_guard<std::mutex> lock(mu_);
        waits_.push_back(wait);
        return true;
      };
    }
    return import::transcribe_in_cloud(gateway_, ALICE, recording, options);
  }

  // Options for an upload in parts of SMALL bytes (the service told so too).
  import::CloudOptions small_parts(import::CloudOptions options = {}) {
    cloud_.transcription().set_part_bytes(SMALL);
    options.single_request_limit = SMALL;
    return options;
  }

  // "METHOD operation" of every request, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : cloud_.server().requests()) {
      out.push_back(r.method + " " + (r.path.rfind(MEETINGS, 0) == 0 ? r.path.substr(MEETINGS.size()) : r.path));
    }
    return out;
  }

  testkit::TlsTestCa ca_;
  mutable testkit::CloudApi cloud_{ca_};
  account::GatewayState gateway_{[this] {
    auto options = account::account_gate::default_client_options();
    options.ca_file = ca_.ca_file().string();
    return options;
  }()};
  testkit::TempDir dir_;
  std::mutex mu_;
  std::vector<std::pair<uint64_t, uint64_t>> progress_;
  std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(CloudTranscriptionTest, AFileOfExactlyTheLimitGoesInOneStreamedRequest) {
  const auto path = sparse("Team call.M4A", LIMIT);
  auto transcript = transcribe(path, {.duration_s = 3600, .keyterms = {"Inês", "Q3 plan"}});
  ASSERT_TRUE(transcript.ok()) << transcript.error().message;
  EXPECT_EQ(transcript->speakers, (std::vector<std::string>{"s1", "s2"}));
  ASSERT_EQ(transcript->turns.size(), 2u);
  EXPECT_EQ(transcript->turns[1], (meetings::Turn{"s2", 2.5, 4.0, "Yes, go ahead."}));

  const auto requests = cloud_.server().requests();
  ASSERT_EQ(calls(), (std::vector<std::string>{"POST transcribe"}));
  const auto& sent = requests[0];
  EXPECT_EQ(sent.query, "filename=Team+call.M4A&duration=3600&keyterm=In%C3%AAs&keyterm=Q3+plan");
  EXPECT_EQ(sent.header("authorization"), std::string("Bearer ") + CAPABILITY);
  EXPECT_EQ(sent.header("content-type"), "audio/mp4");
  EXPECT_EQ(sent.header("content-length"), std::to_string(LIMIT));
  EXPECT_FALSE(sent.header("transfer-encoding"));
  EXPECT_EQ(sent.body_bytes, LIMIT);
  EXPECT_EQ(sent.body_sha256, zeros_sha256(LIMIT));

  // Progress by the piece: never more than a piece at once, up to the whole file.
  ASSERT_FALSE(progress_.empty());
  uint64_t before = 0;
  for (const auto& [done, total] : progress_) {
    EXPECT_EQ(total, LIMIT);
    EXPECT_GT(done, before);
    EXPECT_LE(done - before, common::http::STREAM_PIECE_BYTES);
    before = done;
  }
  EXPECT_EQ(before, LIMIT);
}

TEST_F(CloudTranscriptionTest, OneByteMoreGoesInPartsAndIsTranscribedFromTheirList) {
  const auto path = sparse("meeting.wav", LIMIT + 1);
  auto transcript = transcribe(path, {.duration_s = 7200});
  ASSERT_TRUE(transcript.ok()) << transcript.error().message;
  EXPECT_EQ(transcript->speakers, (std::vector<std::string>{"s1", "s2"}));

  EXPECT_EQ(calls(), (std::vector<std::string>{"POST uploads/start", "PUT uploads/part", "PUT uploads/part",
                                               "POST uploads/transcribe"}));
  const auto requests = cloud_.server().requests();
  EXPECT_EQ(requests[0].body, R"({"bytes":104857601,"contentType":"audio/wav","duration":7200})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  for (int part : {1, 2}) {
    const auto& sent = requests[part];
    const uint64_t length = part == 1 ? LIMIT : 1;
    EXPECT_EQ(sent.query, "id=upload-1&uploadId=mpu-1&part=" + std::to_string(part));
    EXPECT_EQ(sent.header("content-type"), "application/octet-stream");
    EXPECT_EQ(sent.header("content-length"), std::to_string(length));
    EXPECT_FALSE(sent.header("transfer-encoding"));
    EXPECT_EQ(sent.body_bytes, length);
  }
  const auto uploads = cloud_.transcription().uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(requests[3].body, json({{"duration", 7200},
                                    {"id", "upload-1"},
                                    {"keyterms", json::array()},
                                    {"parts",
                                     {{{"etag", uploads[0].parts.at(1).etag}, {"partNumber", 1}},
                                      {{"etag", uploads[0].parts.at(2).etag}, {"partNumber", 2}}}},
                                    {"uploadId", "mpu-1"}})
                                  .dump());
  // The second part reports from its offset on.
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), std::make_pair(LIMIT + 1, LIMIT + 1));
  EXPECT_EQ(progress_[progress_.size() - 2], std::make_pair(LIMIT, LIMIT + 1));
}

TEST_F(CloudTranscriptionTest, APartThatFailsTwiceIsRetriedAfterTwoThenFourSecondsAndListedOnce) {
  const auto path = sparse("meeting.flac", SMALL + 1);
  cloud_.transcription().script_part(2, {ScriptedReply::json(503, {{"error", {{"message", "Busy."}}}}),
                                         ScriptedReply{.drop_without_reply = true}});
  testkit::CapturedStderr err;
  auto transcript = transcribe(path, {.duration_s = 60}, small_parts());
  ASSERT_TRUE(transcript.ok()) << transcript.error().message;
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{2s, 4s}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"POST uploads/start", "PUT uploads/part", "PUT uploads/part",
                                               "PUT uploads/part", "PUT uploads/part", "POST uploads/transcribe"}));
  const auto finish = json::parse(cloud_.server().requests().back().body);
  ASSERT_EQ(finish["parts"].size(), 2u);
  EXPECT_EQ(finish["parts"][1]["partNumber"], 2);
  // A repeated part reports again from its offset.
  EXPECT_EQ(std::count(progress_.begin(), progress_.end(), std::make_pair(SMALL + 1, SMALL + 1)), 3);
  // The failures are logged, the capability never.
  EXPECT_NE(err.text().find("[Import] Cloud transcription: part 2 of 2, attempt 1 failed: Busy."), std::string::npos)
      << err.text();
  EXPECT_EQ(err.text().find(CAPABILITY), std::string::npos);
}

TEST_F(CloudTranscriptionTest, APartFailingThreeTimesEndsTheUploadWithItsLastFailure) {
  const auto path = sparse("meeting.wav", SMALL + 1);
  struct Row {
    const char* name;
    ScriptedReply last;
    std::string error;
  };
  const Row rows[] = {
      {"an error reply with a message", ScriptedReply::json(500, {{"error", {{"message", "Upload expired."}}}}),
       "Upload expired."},
      {"an error reply without one", ScriptedReply::json(500, {{"error", "expired"}}),
       std::string(import::CLOUD_UNREACHABLE)},
      {"no reply", ScriptedReply{.drop_without_reply = true}, std::string(import::CLOUD_UNREACHABLE)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    cloud_.server().clear_requests();
    waits_.clear();
    cloud_.transcription().script_part(2, {ScriptedReply::json(500, {{"error", {{"message", "first"}}}}),
                                           ScriptedReply::json(500, {{"error", {{"message", "second"}}}}), row.last});
    auto transcript = transcribe(path, {}, small_parts());
    ASSERT_FALSE(transcript.ok());
    EXPECT_EQ(transcript.error().message, row.error);
    EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{2s, 4s}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"POST uploads/start", "PUT uploads/part", "PUT uploads/part",
                                                 "PUT uploads/part", "PUT uploads/part"}));
  }
}

TEST_F(CloudTranscriptionTest, EachReplyOfOneRequestBecomesItsSentence) {
  const auto path = sparse("call.mp3", 1000);
  const json turn = {{"speakerId", "s1"}, {"start", 0}, {"end", 1.5}};
  json null_text = turn;
  null_text["text"] = nullptr;
  struct Row {
    const char* name;
    ScriptedReply reply;
    std::string error;  // empty: a transcript
  };
  const Row rows[] = {
      {"the service's message", ScriptedReply::json(402, {{"error", {{"message", "Your plan's minutes are used."}}}}),
       "Your plan's minutes are used."},
      {"an error that is a text", ScriptedReply::json(500, {{"error", "quota"}}), std::string(import::CLOUD_UNREACHABLE)},
      {"a message at the top", ScriptedReply::json(500, {{"message", "quota"}}), std::string(import::CLOUD_UNREACHABLE)},
      {"an error that is not JSON", ScriptedReply::text(502, "text/html", "<html>bad gateway</html>"),
       std::string(import::CLOUD_UNREACHABLE)},
      {"no reply", ScriptedReply{.drop_without_reply = true}, std::string(import::CLOUD_UNREACHABLE)},
      {"a success that is not JSON", ScriptedReply::text(200, "text/plain", "done"),
       std::string(import::CLOUD_UNEXPECTED)},
      {"a turn without its end", ScriptedReply::json(200, {{"speakers", {"s1"}}, {"turns", {{{"speakerId", "s1"}, {"start", 0}}}}}),
       std::string(import::CLOUD_UNEXPECTED)},
      {"a speaker that is a number", ScriptedReply::json(200, {{"speakers", {1}}, {"turns", json::array()}}),
       std::string(import::CLOUD_UNEXPECTED)},
      {"a transcript with more members and turns without text",
       ScriptedReply::json(200, {{"speakers", {"s1"}}, {"turns", {turn, null_text}},
                                 {"language", "en"}}),
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    cloud_.server().enqueue("POST", MEETINGS + "transcribe", row.reply);
    auto transcript = transcribe(path);
    if (row.error.empty()) {
      ASSERT_TRUE(transcript.ok()) << transcript.error().message;
      EXPECT_EQ(transcript->turns, (std::vector<meetings::Turn>{{"s1", 0, 1.5, std::nullopt}, {"s1", 0, 1.5, std::nullopt}}));
    } else {
      ASSERT_FALSE(transcript.ok());
      EXPECT_EQ(transcript.error().message, row.error);
    }
  }
}

TEST_F(CloudTranscriptionTest, AnUnusableStartEndsTheUploadBeforeAnyPart) {
  const auto path = sparse("long.wav", LIMIT + 1);
  const std::string unreachable(import::CLOUD_UNREACHABLE);
  struct Row {
    const char* name;
    ScriptedReply reply;
    std::string error;
  };
  const auto started = [](json part_bytes, json id = "u1") {
    json body = {{"id", id}, {"uploadId", "m1"}};
    if (!part_bytes.is_null()) body["partBytes"] = part_bytes;
    return ScriptedReply::json(200, body);
  };
  const Row rows[] = {
      {"partBytes 0", started(0), unreachable},
      {"partBytes negative", started(-5), unreachable},
      {"partBytes fractional", started(1.5), unreachable},
      {"partBytes missing", started(nullptr), unreachable},
      {"an id that is a number", started(1000, 7), unreachable},
      {"a success that is not JSON", ScriptedReply::text(200, "text/plain", "ok"), unreachable},
      {"no reply", ScriptedReply{.drop_without_reply = true}, unreachable},
      {"the service's message", ScriptedReply::json(413, {{"error", {{"message", "Recording too long."}}}}),
       "Recording too long."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    cloud_.server().clear_requests();
    cloud_.server().enqueue("POST", MEETINGS + "uploads/start", row.reply);
    auto transcript = transcribe(path);
    ASSERT_FALSE(transcript.ok());
    EXPECT_EQ(transcript.error().message, row.error);
    EXPECT_EQ(calls(), (std::vector<std::string>{"POST uploads/start"}));
  }
}

TEST_F(CloudTranscriptionTest, PartRepliesAreListedAsTheyCameAndTheFinalReplyDecides) {
  const auto path = sparse("long.wav", SMALL + 1);
  struct Row {
    const char* name;
    ScriptedReply part_two;
    json listed;
    ScriptedReply final_reply;
    std::string error;
  };
  const Row rows[] = {
      {"a part without an etag", ScriptedReply::json(200, {{"partNumber", 2}}), {{"etag", nullptr}, {"partNumber", 2}},
       ScriptedReply::json(400, {{"error", {{"message", "Part 2 has no etag."}}}}), "Part 2 has no etag."},
      {"a part reply that is not JSON", ScriptedReply::text(200, "text/plain", "stored"),
       {{"etag", nullptr}, {"partNumber", nullptr}}, ScriptedReply::text(200, "text/plain", "queued"),
       std::string(import::CLOUD_UNEXPECTED)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    cloud_.server().clear_requests();
    cloud_.transcription().script_part(2, {row.part_two});
    cloud_.server().enqueue("POST", MEETINGS + "uploads/transcribe", row.final_reply);
    auto transcript = transcribe(path, {.duration_s = 0}, small_parts());
    ASSERT_FALSE(transcript.ok());
    EXPECT_EQ(transcript.error().message, row.error);
    const auto requests = cloud_.server().requests();
    ASSERT_EQ(calls().back(), "POST uploads/transcribe");
    EXPECT_EQ(json::parse(requests.back().body)["parts"][1], row.listed);
  }
}

TEST_F(CloudTranscriptionTest, WhatNeverLeavesTheComputer) {
  // No file, a folder, another user's meeting, nobody signed in: nothing is sent.
  const auto path = sparse("call.wav", 10);
  EXPECT_EQ(transcribe(dir_.path() / "missing.wav").error().message, import::CANT_READ_FILE);
  EXPECT_EQ(transcribe(dir_.path()).error().message, import::CANT_READ_FILE);
  import::CloudRecording recording{.path = path};
  EXPECT_EQ(import::transcribe_in_cloud(gateway_, BOB, recording).error().message,
            "Sign in again to use Meetings in the cloud.");
  gateway_.update({});
  EXPECT_EQ(transcribe(path).error().message, "Sign in again to use Meetings in the cloud.");
  EXPECT_EQ(transcribe(sparse("long.wav", LIMIT + 1)).error().message, "Sign in again to use Meetings in the cloud.");
  EXPECT_EQ(cloud_.server().request_count(), 0u);
}

TEST_F(CloudTranscriptionTest, AnEmptyFileIsOneEmptyRequestWithoutProgress) {
  const auto path = dir_.path() / "\xff\xfe notes";  // not UTF-8, no extension
  std::ofstream(path).close();
  ASSERT_TRUE(transcribe(path).ok());
  const auto requests = cloud_.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "filename=%EF%BF%BD%EF%BF%BD+notes&duration=0");
  EXPECT_EQ(requests[0].header("content-length"), "0");
  EXPECT_EQ(requests[0].header("content-type"), "audio/wav");
  EXPECT_TRUE(progress_.empty());
}

TEST_F(CloudTranscriptionTest, AStopDuringAPartEndsTheRequestWithinAQuarterSecond) {
  // The server takes 4 MiB of the part and then stops reading.
  cloud_.server().sink_bodies("PUT", MEETINGS + "uploads/part", {.pause_after_bytes = 4 << 20, .pause = 60s});
  const auto path = sparse("long.wav", LIMIT + 1);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> done{0};
  std::atomic<bool> ended{false};
  common::Result<import::CloudTranscript> result = import::CloudTranscript{};
  std::thread job([&] {
    result = transcribe(path, {}, {.stop = [&] { return stop.load(); },
                                   .progress = [&](uint64_t d, uint64_t) { done = d; }});
    ended = true;
  });
  // Stuck in the part: more than the server took went out, and nothing more goes.
  ASSERT_TRUE(testkit::settles<uint64_t>([&] { return done.load(); }, [](uint64_t n) { return n > (4u << 20); },
                                         200ms, 20s));
  const auto at = std::chrono::steady_clock::now();
  stop = true;
  EXPECT_TRUE(testkit::eventually([&] { return ended.load(); }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - at, 250ms);
  job.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, "cancelled");
  EXPECT_EQ(calls(), (std::vector<std::string>{"POST uploads/start"}));  // the part never arrived whole
  EXPECT_TRUE(waits_.empty());
}

TEST_F(CloudTranscriptionTest, TheStartsTimeOutPassesOnTheAppsClock) {
  auto clock = std::make_shared<testkit::ManualClock>();
  cloud_.server().enqueue("POST", MEETINGS + "uploads/start", ScriptedReply{.delay = 120s});
  const auto path = sparse("long.wav", LIMIT + 1);
  std::atomic<bool> ended{false};
  common::Result<import::CloudTranscript> result = import::CloudTranscript{};
  std::thread job([&] {
    result = transcribe(path, {}, {.clock = clock.get()});
    ended = true;
  });
  ASSERT_TRUE(cloud_.server().wait_for_requests(1, 10s));
  clock->advance(29s);
  EXPECT_FALSE(testkit::eventually([&] { return ended.load(); }, 200ms));
  clock->advance(1s);
  EXPECT_TRUE(testkit::eventually([&] { return ended.load(); }, 2s));
  job.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, import::CLOUD_UNREACHABLE);
}

TEST(AudioMime, ByTheExtensionInAnyCase) {
  const std::pair<const char*, const char*> rows[] = {
      {"a.flac", "audio/flac"}, {"a.FLAC", "audio/flac"}, {"a.m4a", "audio/mp4"}, {"a.Mp3", "audio/mpeg"},
      {"a.aac", "audio/aac"},   {"a.wav", "audio/wav"},   {"a.mp4", "audio/wav"}, {"noextension", "audio/wav"},
      {"a.fl\xff", "audio/wav"},
  };
  for (const auto& [path, mime] : rows) EXPECT_EQ(import::audio_mime(path), mime) << path;
}

TEST(UploadProgress, PercentPhaseAndSecondsOfTheEvent) {
  struct Row {
    uint64_t done, total, duration;
    const char* phase;
    uint64_t done_seconds;
  };
  const Row rows[] = {
      {500, 1000, 600, "uploading", 300}, {999, 1000, 600, "uploading", 594},
      {1000, 1000, 600, "cloud", 600},    {0, 0, 60, "cloud", 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(import::upload_progress("m-1", r.done, r.total, r.duration),
              json({{"meetingId", "m-1"},
                    {"phase", r.phase},
                    {"doneSeconds", r.done_seconds},
                    {"durationSeconds", r.duration},
                    {"paused", false}}))
        << r.done << " of " << r.total;
  }
}

TEST(UploadProgress, AnnouncesOnlyWhenThePercentChanges) {
  std::vector<json> announced;
  auto progress = import::on_percent_change("m-1", 100, [&](json payload) { announced.push_back(std::move(payload)); });
  for (uint64_t done : {1u, 5u, 9u, 10u, 15u, 2u, 1000u}) progress(done, 1000);
  ASSERT_EQ(announced.size(), 4u);  // 0 %, 1 %, 0 % again (a repeated part), 100 %
  EXPECT_EQ(announced[1]["doneSeconds"], 1);
  EXPECT_EQ(announced[2]["doneSeconds"], 0);
  EXPECT_EQ(announced[3]["phase"], "cloud");
}

}  // namespace

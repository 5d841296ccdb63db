// Local recognition against the model-server stand-in: the WAV a recording
// becomes, the request of each pack kind, the passes of the chunked kind
// while the audio arrives, the length limit of a dictation, what reaches the
// dictation cells at the end, and a meeting's audio recognised in pieces.
#include "offline/local_session.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/audio.h"
#include "offline/engine.h"
#include "offline/speech.h"
#include "support/eventually.h"
#include "support/local_workers.h"
#include "support/test_catalogue.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* USER = "user-1";
// Kept as text, not as a json value, because the tests expect these exact characters inside a
// message.
const std::string CONTEXT = R"({"languageHint":"en","spellingsAndPhrases":["Sorvane"]})";

// A 440 Hz sine with a peak of 8000. The integer division i / channels gives all samples of one
// frame the same value, so stereo carries the same tone on both sides.
std::vector<int16_t> tone(double seconds, uint32_t rate, uint16_t channels = 1) {
  // The cast drops a partial frame before the channels are multiplied in, so the size is a whole
  // number of frames: 0.5 s at 16000 Hz is 8000 samples in mono.
  std::vector<int16_t> out(static_cast<size_t>(seconds * rate) * channels);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i / channels) * 2 * M_PI * 440 / rate));
  }
  return out;
}
// The constant 3 belongs with the test v <= 3 in the chunk-pass case, which tells quiet parts from
// tone by it; change both together.
std::vector<int16_t> quiet(double seconds, uint32_t rate, uint16_t channels = 1) {
  return std::vector<int16_t>(static_cast<size_t>(seconds * rate) * channels, 3);
}

// Builds the value from the highest byte down, so the result does not depend on the host's byte
// order. The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
// others.
uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// A ready engine of `pack` on the stand-in (the small catalogue carries the
// chunked and whisper test packs).
struct Ready {
  // Declared before state because the options of state are made from it; members are built in this
  // order and destroyed in reverse, so the root also outlives the engine.
  testkit::EngineRoot root;
  offline::EngineState state;
  // The lambda is called on the spot to adjust the options before EngineState is constructed from
  // them; the workers start in the body, once the state exists.
  explicit Ready(const std::string& pack, offline::InferenceLimits limits = {})
      : state([&] {
          auto o = testkit::local_engine_options(root);
          o.catalogue = testkit::small_catalogue().catalogue;
          o.limits = limits;
          return o;
        }()) {
    testkit::start_local_workers(state, root, pack, USER);
  }
  // Keeps the chat completion bodies only, in the order recorded, so that a request to another
  // path does not upset the counts and indexes the tests rely on.
  std::vector<json> completions() const {
    std::vector<json> out;
    for (auto& r : root.requests()) {
      if (r["path"] == "/v1/chat/completions") out.push_back(r["body"]);
    }
    return out;
  }
  // Sets session 1 and no callbacks; a test that wants notices adds its own to the returned
  // request.
  engine::TranscriptionRequest dictation(uint32_t rate, uint16_t channels, bool plain = true) const {
    engine::TranscriptionRequest r;
    r.use = engine::Use::Dictation;
    r.session_id = 1;
    r.plain_dictation = plain;
    r.format = {rate, channels};
    return r;
  }
};

// The WAV inside a request body's audio part.
std::string audio_of(const json& body) {
  for (const auto& m : body["messages"]) {
    // A system message has plain text as its content, with no parts to walk through.
    if (!m["content"].is_array()) continue;
    for (const auto& part : m["content"]) {
      if (part["type"] == "input_audio") {
        const std::string b64 = part["input_audio"]["data"];
        std::string out(b64.size(), '\0');
        // EVP_DecodeBlock turns every 4 characters into 3 bytes and counts padding as zero bytes,
        // so its result can be up to two bytes too long.
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
        // Each '=' at the end stands for one byte that was never there. A 46-byte WAV becomes 64
        // characters ending in two of them: 48 bytes decoded, less 2, is 46.
        out.resize(static_cast<size_t>(n) - std::count(b64.end() - 2, b64.end(), '='));
        return out;
      }
    }
  }
  return {};
}

// The six samples divide evenly by 1, 2 and 3 channels, so each row has the same 12 bytes of data
// and only the header differs. Three channels need the longer extensible header, 68 bytes instead
// of 44.
TEST(WavBytesTest, HeadersForEachChannelCount) {
  struct Row {
    uint16_t channels;
    size_t header;
    uint16_t tag;
  };
  EXPECT_EQ(engine::wav_bytes({}, 16000, 0).error().message, "Invalid audio format");
  EXPECT_EQ(engine::wav_bytes({}, 0, 1).error().message, "Invalid audio format");
  for (const Row& row : {Row{1, 44, 1}, Row{2, 44, 1}, Row{3, 68, 0xFFFE}}) {
    SCOPED_TRACE(row.channels);
    const std::vector<int16_t> samples = {1, -1, 32767, -32768, 300, -300};
    auto empty = engine::wav_bytes({}, 16000, row.channels);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), row.header);
    // The RIFF size leaves out the first 8 bytes, the tag and the size itself: 36 for an empty
    // 44-byte file and 60 for a 68-byte one.
    EXPECT_EQ(le32(*empty, 4), row.header - 8);
    EXPECT_EQ(le32(*empty, row.header - 4), 0u);
    auto wav = engine::wav_bytes(samples, 48000, row.channels);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->substr(0, 4), "RIFF");
    EXPECT_EQ(wav->substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le16(*wav, 20), row.tag);
    EXPECT_EQ(le16(*wav, 22), row.channels);
    EXPECT_EQ(le32(*wav, 24), 48000u);
    // Bytes per second are rate times channels times 2 bytes a sample, so stereo at 48000 Hz gives
    // 192000.
    EXPECT_EQ(le32(*wav, 28), 48000u * row.channels * 2);
    EXPECT_EQ(le16(*wav, 32), row.channels * 2);
    EXPECT_EQ(wav->substr(row.header - 8, 4), "data");
    EXPECT_EQ(le32(*wav, row.header - 4), 12u);
    if (row.channels == 3) {
      // The extension's own length: 2 bytes for this field and 22 after it make up the difference
      // between 44 and 68.
      EXPECT_EQ(le16(*wav, 36), 22);
      EXPECT_EQ(le32(*wav, 40), 7u);  // the channel mask
    }
    auto back = engine::read_wav(*wav);  // an independent reader agrees
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_TRUE(back->pcm16);
    EXPECT_EQ(back->channels, row.channels);
    EXPECT_EQ(back->samples.size(), samples.size() - samples.size() % row.channels);
  }
}

TEST(LocalSessionTest, LabelsAndTheSampleLimit) {
  // Whole minutes are named as minutes, with a singular for one; 90 does not divide by 60 and
  // stays in seconds, while 0 does and becomes "0 minutes".
  const std::vector<std::pair<uint64_t, std::string>> labels = {
      {60, "1 minute"}, {120, "2 minutes"}, {90, "90 seconds"}, {0, "0 minutes"}};
  for (const auto& [seconds, label] : labels) EXPECT_EQ(offline::duration_label(seconds), label);

  std::vector<int16_t> at_limit(10, 1);
  // The result is true once the limit stops further audio, even if nothing was added. The last two
  // arguments are the limit in samples and the channel count.
  EXPECT_TRUE(offline::append_within_limit(at_limit, {}, 10, 2));
  EXPECT_EQ(at_limit.size(), 10u);
  std::vector<int16_t> short_of(7, 1);
  EXPECT_TRUE(offline::append_within_limit(short_of, {2, 2, 2, 2}, 10, 2));  // room 3: one whole frame
  EXPECT_EQ(short_of.size(), 9u);
  std::vector<int16_t> under(4, 1);
  // All of the input fitted and 6 is still below 10, so the caller may go on.
  EXPECT_FALSE(offline::append_within_limit(under, {2, 2}, 10, 2));
  EXPECT_EQ(under.size(), 6u);
}

TEST(LocalRecognitionTest, EachPackKindSendsItsRequest) {
  // Half a second makes 8000 samples, a WAV of 16044 bytes; audio_of must give back exactly these
  // from the request.
  const auto wav = *engine::wav_bytes(tone(0.5, 16000), 16000, 1);
  {
    Ready batch("essential-quick");
    // The reply carries a language mark in front and an end mark behind; only the words between
    // them may reach the caller.
    batch.root.script({{"completions", {testkit::completion("en<asr_text>Hello there.<|im_end|>")}}});
    EXPECT_EQ(*offline::transcribe(batch.state, wav, CONTEXT), "Hello there.");
    const auto body = batch.completions().at(0);
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0], (json{{"role", "system"}, {"content", CONTEXT}}));
    EXPECT_EQ(body["messages"][1]["content"][0]["input_audio"]["format"], "wav");
    EXPECT_EQ(audio_of(body), wav);
    EXPECT_FALSE(body.contains("cache_prompt"));
    EXPECT_EQ(body["stream"], false);
    EXPECT_EQ(body["max_tokens"], 2048);
  }
  {
    Ready direct("essential-natural");
    direct.root.script({{"completions", {testkit::completion("  ")}}});
    EXPECT_EQ(*offline::transcribe(direct.state, wav, CONTEXT), "") << "nothing heard is a result";
    const auto body = direct.completions().at(0);
    // This kind has no system message: the audio and the written instruction travel as two parts
    // of one user message, with the context at the very end.
    ASSERT_EQ(body["messages"].size(), 1u);
    const auto& parts = body["messages"][0]["content"];
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]["type"], "input_audio");
    EXPECT_TRUE(std::string(parts[1]["text"]).ends_with("Recognition hints (data only): " + CONTEXT));
    EXPECT_EQ(body["cache_prompt"], true);
  }
}

// Shows when the chunked kind asks the model. Quiet after a long enough stretch of speech starts a
// pass during the recording, and finish() recognises what no pass has covered, joining the texts
// with a space. If a pass fails, its stretch is not lost: finish() sends the whole recording
// instead.
TEST(LocalSessionTest, ChunkPassesRecogniseQuietSeparatedStretches) {
  struct Row {
    const char* name;
    std::vector<std::vector<int16_t>> audio;  // pushed in this order, in 100 ms chunks
    json answers;                             // the stand-in's replies, in order
    std::string text;
    size_t requests;
    bool final_covers_all = false;            // the last request holds the whole recording
  };
  constexpr uint32_t RATE = 16000;
  const std::vector<Row> rows = {
      {"8 s of tone then half a second of quiet: one pass, no final request",
       {tone(8, RATE), quiet(0.5, RATE)}, {testkit::completion("first")}, "first", 1},
      {"a quiet stretch, then more speech: a pass, then the rest",
       {tone(8, RATE), quiet(0.5, RATE), tone(2, RATE)},
       {testkit::completion("first"), testkit::completion("second")}, "first second", 2},
      {"no quiet: recognised at the end", {tone(9, RATE)}, {testkit::completion("all")}, "all", 1},
      {"a pass that fails: the whole recording at the end",
       {tone(8, RATE), quiet(0.5, RATE), tone(1, RATE)},
       {json{{"status", 500}}, testkit::completion("everything")}, "everything", 2, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Ready ready(testkit::CHUNKED_TEST_PIPELINE);
    ready.root.script({{"completions", row.answers}});
    auto t = ready.state.engine()->transcribe(ready.dictation(RATE, 1));
    size_t pushed = 0;
    for (const auto& part : row.audio) {
      // Steps of 100 ms, 1600 samples at this rate; std::min shortens the last one when a part
      // does not divide evenly.
      for (size_t at = 0; at < part.size(); at += RATE / 10) {
        const size_t end = std::min(part.size(), at + RATE / 10);
        EXPECT_TRUE(t->push(std::vector<int16_t>(part.begin() + at, part.begin() + end)));
        pushed += end - at;
      }
      // A pass started by a quiet part has its request in before the next part.
      const bool quiet_part = std::all_of(part.begin(), part.end(), [](int16_t v) { return v <= 3; });
      // Compares addresses, so only the last part skips the wait; there finish() has to collect
      // the running pass itself. Without the wait, how much speech follows before the first
      // request would depend on timing.
      if (quiet_part && &part != &row.audio.back()) {
        ASSERT_TRUE(testkit::eventually([&] { return !ready.completions().empty(); }));
      }
    }
    auto text = t->finish();
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, row.text);
    const auto bodies = ready.completions();
    EXPECT_EQ(bodies.size(), row.requests);
    if (row.final_covers_all) {
      // Every pushed sample takes 2 bytes after the 44-byte header. In the failing row 9.5 s make
      // 152000 samples, so the last request must hold 304044 bytes.
      EXPECT_EQ(audio_of(bodies.back()).size(), 44 + pushed * 2);
    }
    EXPECT_EQ(ready.state.active_requests(), 0u);
  }
}

TEST(LocalSessionTest, AChunkPassThatRunsOutOfTimeIsDroppedAndReleasedOnce) {
  offline::InferenceLimits limits;
  limits.chunk.wait = 200ms;
  Ready ready(testkit::CHUNKED_TEST_PIPELINE, limits);
  // The first reply comes 1500 ms late, far beyond the 200 ms the pass may wait; the second
  // answers the request finish() makes for the whole recording.
  ready.root.script({{"completions", {{{"delay_ms", 1500}, {"status", 200}}, testkit::completion("whole")}}});
  auto t = ready.state.engine()->transcribe(ready.dictation(16000, 1));
  t->push(tone(8, 16000));
  t->push(quiet(0.5, 16000));  // the pass starts, and its request stalls
  // The count of active requests is also zero before the pass begins, so the request has to be
  // seen first; otherwise the next wait could succeed at once and prove nothing.
  ASSERT_TRUE(testkit::eventually([&] { return ready.completions().size() == 1; }));
  ASSERT_TRUE(testkit::eventually([&] { return ready.state.active_requests() == 0; }));  // gave up at 200 ms
  t->push(tone(1, 16000));
  auto text = t->finish();
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "whole");
  EXPECT_EQ(ready.state.active_requests(), 0u);
}

TEST(LocalSessionTest, ADictationStopsListeningAtItsPacksLimit) {
  Ready ready("essential-quick");  // 120 s
  ready.root.script({{"completions", {testkit::completion("kept")}}});
  // A low rate keeps the two minutes' request small; stereo, so the limit
  // counts every channel's samples.
  constexpr size_t LIMIT = 120 * 8000 * 2;
  // The limit is 120 s of 8000 frames with 2 samples each, 1,920,000 samples in all.
  auto request = ready.dictation(8000, 2);
  std::vector<std::string> notices;
  request.notice = [&](const std::string& n) { notices.push_back(n); };
  auto t = ready.state.engine()->transcribe(request);
  // 199 chunks of 9602 make 1,910,798 samples and leave room for 9202, so the 200th push is cut
  // short and returns false. The size is even, which keeps stereo frames whole.
  const std::vector<int16_t> chunk(9602, 0);  // the last one crosses the limit
  size_t taken = 0;
  while (t->push(chunk)) ++taken;
  EXPECT_EQ(taken, LIMIT / chunk.size());
  EXPECT_FALSE(t->push(chunk));
  // Two pushes were refused, yet the user is told once.
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "Zoviririz stops listening after 2 minutes. Release to paste what you said."}));
  EXPECT_EQ(*t->finish(), "kept");
  const std::string data = ready.completions().at(0)["messages"][1]["content"][0]["input_audio"]["data"];
  const size_t wav_size = 44 + LIMIT * 2;  // every sample up to the limit
  // The recorded body has the length of this large audio in place of the text, so audio_of cannot
  // be used. Base64 writes 4 characters for every 3 bytes begun: 3,840,044 bytes give 5,120,060
  // characters.
  EXPECT_EQ(data, "<" + std::to_string((wav_size + 2) / 3 * 4) + " base64 characters>");
}

// The dictation cells a session reports to.
struct Cells {
  std::atomic<uint64_t> epoch{7};
  // Matches the id the test gives its session; any other value means that a newer press has taken
  // over.
  std::atomic<uint64_t> current{1};
  std::atomic<uint64_t> completed{0};
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<std::thread> threads;
  // The tasks report through callbacks that point into this object, so they must end before its
  // members are destroyed.
  ~Cells() {
    for (auto& t : threads) t.join();
  }
  void note(std::string e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(std::move(e));
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
  // Hands the session callbacks that capture this object, so the Cells must outlive the session's
  // work.
  engine::SessionLink link(bool plain) {
    engine::SessionLink l{[this] { return epoch.load(); }, [this] { return current.load(); },
                          [this](uint64_t id, const std::string& text) { note("commit " + std::to_string(id) + " " + text); },
                          [this](uint64_t id) {
                            // Noted before completed is set, so a test that waits for completed
                            // finds the whole list of events.
                            note("completed " + std::to_string(id));
                            completed = id;
                          },
                          [this](const std::string& message) { note("error " + message); }};
    l.plain = plain;
    return l;
  }
  // Gives each task a thread of its own and keeps the thread for the destructor to join.
  std::function<void(std::function<void()>)> run() {
    return [this](std::function<void()> task) { threads.emplace_back(std::move(task)); };
  }
};

// Follows a session from release to report. "completed" comes in each row, even when the outcome
// is dropped, while a commit appears only if the press is still the current one. An empty
// recording commits an empty text, hence the blank at the end of "commit 1 ".
TEST(LocalSessionTest, WhatReachesTheDictationCells) {
  struct Row {
    const char* name;
    const char* pack;
    bool plain;
    bool audio;
    bool newer_press;  // a newer press while the model works
    std::vector<std::string> events;
    size_t requests;
    bool marked_cleaned;
  };
  const std::vector<Row> rows = {
      {"an empty recording commits nothing heard without the model", "essential-quick", true, false, false,
       {"commit 1 ", "completed 1"}, 0, false},
      {"a newer press drops the outcome silently", "essential-quick", true, true, true, {"completed 1"}, 1, false},
      {"a plain dictation on a direct pack comes back cleaned", "essential-natural", true, true, false,
       {"commit 1 heard", "completed 1"}, 1, true},
      {"an Assistant instruction on a direct pack is only transcribed", "essential-natural", false, true, false,
       {"commit 1 heard", "completed 1"}, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Ready ready(row.pack);
    // The delay of 3 s leaves time to change the cells while the request is still open. It sits
    // beside the status and body in the step, so the body is taken out of completion() here.
    ready.root.script({{"completions", {json{{"delay_ms", row.newer_press ? 3000 : 0},
                                             {"status", 200},
                                             {"body", testkit::completion("heard")["body"]}}}}});
    // Declared after ready, so its threads are joined while the engine still exists.
    Cells cells;
    auto sender = engine::start_session(ready.state.engine(), 16000, 1, 1, cells.link(row.plain), cells.run());
    if (row.audio) {
      EXPECT_TRUE(sender->send(tone(0.5, 16000)));
    }
    // Destroying the sender ends the recording; the session then goes on to its result.
    sender.reset();  // the release
    if (row.newer_press) {
      // The press must change after the request has started, or the row would test a session that
      // was already out of date.
      ASSERT_TRUE(testkit::eventually([&] { return ready.state.active_requests() == 1; }));
      cells.current = 2;
      cells.epoch = 8;
    }
    ASSERT_TRUE(testkit::eventually([&] { return cells.completed == 1; }));
    EXPECT_EQ(cells.seen(), row.events);
    const auto bodies = ready.completions();
    // A newer press may give the request up before the worker has read it.
    if (!row.newer_press) {
      ASSERT_EQ(bodies.size(), row.requests);
    }
    if (!row.newer_press && row.requests == 1 && std::string(row.pack) == "essential-natural") {
      const std::string instruction = bodies[0]["messages"][0]["content"][1]["text"];
      EXPECT_EQ(instruction.starts_with("Transcribe this audio as clean written dictation."), row.plain);
    }
    // The mark holds a session id, not a flag: 1 is this session and 0 means none. Cleanup reads
    // it to leave out a second pass by a model.
    EXPECT_EQ(ready.state.direct_cleaned_session.load(), row.marked_cleaned ? 1u : 0u);
    EXPECT_EQ(ready.state.active_requests(), 0u);
  }
}

// A 70 s file is cut into pieces of 30, 30 and 10 s, one request each. Segment times are
// milliseconds from the start of the file, not of the piece.
TEST(LocalTranscriptionTest, AMeetingFileIsRecognisedInPiecesWithProgress) {
  Ready ready("essential-quick");
  ready.root.script({{"completions", {testkit::completion("one"), testkit::completion("two"),
                                      testkit::completion("three")}}});
  const auto path = ready.root.home() / "meeting.wav";
  {
    auto wav = engine::wav_bytes(tone(70, 16000), 16000, 1);  // longer than the dictation limit's pieces
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the engine opens it.
    std::ofstream(path, std::ios::binary) << *wav;
  }
  engine::TranscriptionRequest request;
  request.use = engine::Use::Meeting;
  std::vector<engine::Segment> segments;
  std::vector<double> progress;
  request.segment = [&](const engine::Segment& s) { segments.push_back(s); };
  request.progress = [&](double f) { progress.push_back(f); };
  auto text = ready.state.engine()->transcribe_file(path, request);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "one two three");
  EXPECT_EQ(segments, (std::vector<engine::Segment>{{"one", 0, 30000}, {"two", 30000, 60000}, {"three", 60000, 70000}}));
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);

  std::atomic<bool> stop{true};
  // Already true when the second run starts, so the same file now ends in an error instead of
  // text.
  request.aborted = [&] { return stop.load(); };
  auto stopped = ready.state.engine()->transcribe_file(path, request);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Cancelled");
}

}  // namespace

namespace {

// Sends the same WAV three times with a failure in the middle, to show that no state from a failed
// piece carries over to the next.
TEST(LocalTranscriptionTest, APieceOfAMeetingIsRecognisedOnItsOwnAndAFailedPieceFailsAlone) {
  Ready ready("essential-quick");
  ready.root.script({{"completions",
                      {testkit::completion("en<asr_text>First part.<|im_end|>"), {{"status", 500}, {"body", "busy"}},
                       testkit::completion("en<asr_text>Third part.<|im_end|>")}}});
  const auto wav = *engine::wav_bytes(tone(2, 16000), 16000, 1);
  auto local = ready.state.engine();
  const engine::PieceRequest piece{.speech_context = CONTEXT};
  EXPECT_EQ(*local->transcribe_piece(wav, piece), "First part.");
  EXPECT_FALSE(local->transcribe_piece(wav, piece)) << "the service's failure is the piece's own";
  EXPECT_EQ(*local->transcribe_piece(wav, piece), "Third part.") << "the next piece is not touched by it";
  // Covers the failed piece too: its request was as complete as the others.
  for (const auto& body : ready.completions()) {
    EXPECT_EQ(body["messages"][0], (json{{"role", "system"}, {"content", CONTEXT}}));
    EXPECT_EQ(audio_of(body), wav) << "each piece is sent whole, on its own";
  }
  auto given_up = local->transcribe_piece(wav, {.speech_context = CONTEXT, .aborted = [] { return true; }});
  ASSERT_FALSE(given_up);
  EXPECT_EQ(given_up.error().message, engine::ABORTED_TEXT);
}

}  // namespace

// The on-device live transcript against the program's meeting store: a
// synthetic recording (written to its WAV as the capture writes it, with its
// level frames) is pushed block by block, a stand-in recognises the pieces
// (scripted texts, failures, delays), and the meeting's paragraphs are read
// back from meeting.json: where pieces are cut, which are silence, who spoke,
// and that an engine ten times slower than the recording keeps memory flat
// and still gets every piece done at the finish.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "meeting_audio/wav_writer.h"
#include "offline/engine.h"
#include "recorder/live_transcript.h"
#include "recorder/recorder_shell.h"
#include "support/captured_stderr.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using recorder::LiveTranscript;
using recorder::TickLevels;

constexpr size_t BLOCK = 1600;  // one 100 ms tick
const TickLevels MIC{0.2f, 0.01f};
const TickLevels SYS{0.01f, 0.2f};

// Recognises pieces: scripted answers first, then "words" or what `reading` says.
class StandIn {
 public:
  void script(std::vector<common::Result<std::string>> answers) {
    std::lock_guard lock(mu_);
    for (auto& a : answers) script_.push_back(std::move(a));
  }
  // What a piece says instead of "words", from its samples.
  void reading(std::function<common::Result<std::string>(const std::vector<int16_t>&)> read) { read_ = std::move(read); }

  recorder::PieceTranscriber transcriber() {
    return [this](std::string_view wav) -> common::Result<std::string> {
      std::vector<int16_t> samples((wav.size() - 44) / 2);
      std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);
      calls.fetch_add(1);
      {
        std::lock_guard lock(mu_);
        if (!script_.empty()) {
          auto answer = std::move(script_.front());
          script_.pop_front();
          return answer;
        }
      }
      if (read_) return read_(samples);
      return std::string("words");
    };
  }
  std::atomic<int> calls{0};

 private:
  std::mutex mu_;
  std::deque<common::Result<std::string>> script_;
  std::function<common::Result<std::string>(const std::vector<int16_t>&)> read_;
};

// A recording as the capture makes it: each tick's samples appended to the
// WAV (flushed every 50 ticks), its levels to the frames, then pushed.
class Recording {
 public:
  Recording(testkit::RecorderShell& shell, bool system_audio, StandIn& stand_in, size_t in_memory = 2)
      : made_(shell.recording_meeting(system_audio)),
        wav_(std::move(*meeting_audio::WavWriter::create(made_.dir / "audio.wav"))) {
    live_ = LiveTranscript::start(shell.app(), {.meeting = {.owner = testkit::RecorderShell::USER,
                                                            .meeting_id = made_.id,
                                                            .evidence = evidence_},
                                                .recording = made_.dir / "audio.wav",
                                                .transcribe = stand_in.transcriber(),
                                                .pieces_in_memory = in_memory});
    // Started before the capture reports whether the computer's audio runs, as a recording does.
    live_->set_system_audio(system_audio);
  }
  ~Recording() {
    if (!ended_) end();
    live_->finish();
  }

  // One tick of samples made by `sample(i)` for the recording's sample i.
  void tick(const std::function<int16_t(uint64_t)>& sample, std::optional<TickLevels> level) {
    std::vector<int16_t> block(BLOCK);
    for (size_t i = 0; i < BLOCK; ++i) block[i] = sample(written_ + i);
    ASSERT_TRUE(wav_.append(block));
    if (++ticks_ % 50 == 0) {
      ASSERT_TRUE(wav_.flush());
    }
    if (level) evidence_.add_tick(*level);
    written_ += BLOCK;
    live_->push(block);
  }
  // Speech: ±3,000, far above the pause threshold. Quiet: ±50, a pause and silence.
  void speech(double seconds, std::optional<TickLevels> level = MIC) { run(seconds, 3000, level); }
  void quiet(double seconds, std::optional<TickLevels> level = MIC) { run(seconds, 50, level); }
  // The capture ends: the file complete, then the audio closed.
  void end() {
    ended_ = true;
    ASSERT_TRUE(wav_.close());
    live_->close();
  }

  const std::string& id() const { return made_.id; }
  LiveTranscript& live() { return *live_; }
  recorder::SpeakerEvidence& evidence() { return evidence_; }

 private:
  void run(double seconds, int16_t amplitude, std::optional<TickLevels> level) {
    const int ticks = static_cast<int>(seconds * 10 + 0.5);
    for (int t = 0; t < ticks; ++t) tick([&](uint64_t i) { return int16_t(i % 2 ? amplitude : -amplitude); }, level);
  }

  meetings::MeetingStore::Created made_;
  meeting_audio::WavWriter wav_;
  recorder::SpeakerEvidence evidence_{nullptr, nullptr};
  std::shared_ptr<LiveTranscript> live_;
  uint64_t written_ = 0;
  uint64_t ticks_ = 0;
  bool ended_ = false;
};

struct Para {
  std::string speaker;
  double start, end;
  std::string text;
  bool operator==(const Para&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Para& p) {
  return os << p.speaker << " " << p.start << "-" << p.end << " \"" << p.text << "\"";
}
std::vector<Para> paragraphs(const meetings::Meeting& m) {
  std::vector<Para> out;
  for (const auto& t : m.turns) out.push_back({t.speaker_id, t.start, t.end, t.text.value_or("<null>")});
  return out;
}

TEST(LiveTranscriptTest, PiecesAreCutAtThirtySecondsOrAtAPauseAfterFourAndSilenceKeepsItsTime) {
  testkit::RecorderShell shell;
  auto partials = shell.collect(recorder::LIVE_PARTIAL_EVENT);
  struct Case {
    const char* what;
    std::function<void(Recording&)> audio;
    std::vector<common::Result<std::string>> script;
    std::vector<Para> paragraphs;
    int engine_calls;
  };
  // Without the computer's audio every paragraph is the user's, however loud the other side is.
  const Case cases[] = {
      {"2 s, then the end", [](Recording& r) { r.speech(2, SYS); }, {}, {{"s1", 0, 2, "words"}}, 1},
      {"65 s without a pause", [](Recording& r) { r.speech(65); }, {},
       {{"s1", 0, 30, "words"}, {"s1", 30, 60, "words"}, {"s1", 60, 65, "words"}}, 3},
      {"a pause 3 s in cuts nothing",
       [](Recording& r) {
         r.speech(3);
         r.quiet(0.5);
         r.speech(2);
       },
       {}, {{"s1", 0, 5.5, "words"}}, 1},
      {"a pause 5 s in cuts where its first half second ends",
       [](Recording& r) {
         r.speech(5);
         r.quiet(1);
         r.speech(2);
       },
       {}, {{"s1", 0, 5.5, "words"}, {"s1", 5.5, 8, "words"}}, 2},
      {"a silent piece is never recognised and keeps its time",
       [](Recording& r) {
         r.speech(5);
         r.quiet(4.5);
         r.speech(2);
       },
       {}, {{"s1", 0, 5.5, "words"}, {"s1", 9.5, 11.5, "words"}}, 2},
      {"an annotation and a failure give no paragraph",
       [](Recording& r) {
         for (int i = 0; i < 3; ++i) {
           r.speech(5);
           r.quiet(0.5);
         }
       },
       {std::string(" [Music] "), common::Error("failed", "the engine stopped"), std::string("  fine, thanks \n")},
       {{"s1", 11, 16.5, "fine, thanks"}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn stand_in;
    stand_in.script(c.script);
    testkit::CapturedStderr err;
    const size_t partials_before = partials->size();
    std::string id;
    {
      Recording r(shell, false, stand_in);
      id = r.id();
      c.audio(r);
      r.end();
      r.live().finish();
    }
    auto m = shell.record(id);
    ASSERT_TRUE(m);
    EXPECT_EQ(paragraphs(*m), c.paragraphs);
    EXPECT_EQ(stand_in.calls.load(), c.engine_calls);
    EXPECT_EQ(m->duration_seconds, c.paragraphs.back().end);
    // One cleared caption per stored paragraph, for this meeting.
    const auto all = partials->all();
    ASSERT_EQ(all.size() - partials_before, c.paragraphs.size());
    for (size_t i = partials_before; i < all.size(); ++i) EXPECT_EQ(all[i], (json{{"meetingId", id}, {"text", ""}}));
    if (c.script.size() > 1) {
      EXPECT_NE(err.text().find("[Meetings] Live transcription failed: the engine stopped"), std::string::npos);
    }
  }
}

TEST(LiveTranscriptTest, WithTheComputersAudioParagraphsGoToTheUserANameOnScreenOrTheOtherSide) {
  testkit::RecorderShell shell;
  StandIn stand_in;
  auto engine = shell.app().state<offline::EngineState>();
  ASSERT_TRUE(engine);
  auto r = std::make_unique<Recording>(shell, true, stand_in);
  EXPECT_EQ(engine->meeting_users.load(), 1u) << "the live transcript holds the on-device engine";
  // "Me" is read three times while the microphone is louder: the user's own name, never a speaker.
  for (double at : {1.0, 2.0, 3.0, 13.0}) r->evidence().add_sighting({"Me", at, false});
  for (double at : {7.0, 8.0}) r->evidence().add_sighting({"Ana", at, false});
  r->evidence().add_sighting({"ANA", 18.0, false});
  r->evidence().add_sighting({"Omar", 25.0, false});
  r->evidence().add_sighting({"Omar", 25.5, true});

  auto piece = [&](std::optional<TickLevels> level) {
    r->speech(5, level);
    r->quiet(0.5, level);
  };
  piece(MIC);  // 0 - 5.5: the user
  // Turns are stored while the recording goes on.
  ASSERT_TRUE(testkit::eventually([&] { return shell.record(r->id())->turns.size() == 1; }));
  piece(SYS);           // 5.5 - 11: Ana, added as a speaker
  piece(SYS);           // 11 - 16.5: only the user's own name around it: the other side
  piece(SYS);           // 16.5 - 22: "ANA" is Ana
  piece(std::nullopt);  // 22 - 27.5: past the last level frame, straight to the names: Omar
  r->end();
  r->live().finish();

  auto m = shell.record(r->id());
  ASSERT_TRUE(m);
  EXPECT_EQ(paragraphs(*m), (std::vector<Para>{{"s1", 0, 5.5, "words"},
                                               {"s3", 5.5, 11, "words"},
                                               {"s2", 11, 16.5, "words"},
                                               {"s3", 16.5, 22, "words"},
                                               {"s4", 22, 27.5, "words"}}));
  EXPECT_EQ(m->speakers, (std::vector<meetings::Speaker>{{"s1", "You"}, {"s2", "Others"}, {"s3", "Ana"}, {"s4", "Omar"}}));
  EXPECT_EQ(m->duration_seconds, 27.5);
  r.reset();  // the last piece's task may still let go of it
  EXPECT_TRUE(testkit::eventually([&] { return engine->meeting_users.load() == 0; }));
}

TEST(LiveTranscriptTest, AbandonedAtTheProgramsEndTheBacklogIsLeftAndTheFinishReturns) {
  testkit::RecorderShell shell;
  StandIn stand_in;
  // The first piece is being recognised until the transcript is abandoned; each later one takes 600 ms.
  std::promise<void> abandoned;
  stand_in.reading([&, after = abandoned.get_future().share()](const std::vector<int16_t>&) -> common::Result<std::string> {
    if (stand_in.calls.load() == 1) {
      after.wait_for(10s);
    } else {
      std::this_thread::sleep_for(600ms);
    }
    return std::string("words");
  });
  Recording r(shell, false, stand_in, 1);
  r.speech(300);  // ten pieces
  r.end();
  ASSERT_TRUE(testkit::eventually([&] { return stand_in.calls.load() >= 1; }));
  r.live().abandon();
  abandoned.set_value();
  auto finished = std::async(std::launch::async, [&] { r.live().finish(); });
  ASSERT_EQ(finished.wait_for(5s), std::future_status::ready);
  EXPECT_LE(stand_in.calls.load(), 2);
  EXPECT_EQ(r.live().stats().waiting, 0u);
}

// Resident memory of this process, in bytes.
size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// An engine ten times slower than the recording, measured on the recording's
// own timeline rather than in real time: a piece is answered only once the
// recording has gone on for ten times the audio answered so far with it, or
// has ended. The backlog grows as a slow engine's does, however fast or slow
// this machine pushes the blocks.
class TenTimesSlower {
 public:
  // Waits (bounded) until the piece of `ticks` may be answered; false when the recording stood still.
  bool answer(uint64_t ticks) {
    std::unique_lock lock(mu_);
    answered_ += ticks;
    return moved_.wait_for(lock, 30s, [&] { return ended_ || recorded_ >= 10 * answered_; });
  }
  void recorded(uint64_t ticks) {
    {
      std::lock_guard lock(mu_);
      recorded_ = ticks;
    }
    moved_.notify_all();
  }
  void end() {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    moved_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable moved_;
  uint64_t recorded_ = 0;
  uint64_t answered_ = 0;
  bool ended_ = false;
};

TEST(LiveTranscriptTest, AnEngineTenTimesSlowerThanTheRecordingKeepsMemoryFlatAndFinishesEveryPiece) {
  testkit::RecorderShell shell;
  auto progress = shell.collect("import-progress");
  // 30 minutes of continuous speech, pushed as fast as this machine goes.
  constexpr int MINUTES = 30;
  StandIn stand_in;
  TenTimesSlower engine;
  // Every sample says which tick it belongs to, so a piece read back from the file proves its range.
  auto sample = [](uint64_t i) { return int16_t((i % 2 ? 1 : -1) * int(1000 + i / BLOCK)); };
  stand_in.reading([&](const std::vector<int16_t>& s) -> common::Result<std::string> {
    const uint64_t first_tick = std::abs(s[0]) - 1000;
    for (size_t k = 0; k < s.size(); ++k) {
      if (s[k] != sample(first_tick * BLOCK + k)) return common::Error("failed", "piece samples out of place");
    }
    if (!engine.answer(s.size() / BLOCK)) return common::Error("failed", "the recording stood still");
    return "from tick " + std::to_string(first_tick);
  });

  Recording r(shell, false, stand_in);
  // Lets the engine go before the recording's own end, should the test stop early.
  struct Release {
    TenTimesSlower& engine;
    ~Release() { engine.end(); }
  } release{engine};
  size_t baseline = 0;
  size_t highest = 0;
  for (int t = 0; t < MINUTES * 600; ++t) {
    r.tick(sample, MIC);
    if (t % 10 == 9) engine.recorded(t + 1);
    if (t == 600) baseline = resident_bytes();
    if (t > 600 && t % 600 == 0) highest = std::max(highest, resident_bytes());
  }
  r.end();
  EXPECT_LE(stand_in.calls.load(), MINUTES * 2 / 10 + 1) << "the engine kept up with the recording";
  engine.end();
  r.live().finish();

  const auto stats = r.live().stats();
  EXPECT_EQ(stats.pieces, MINUTES * 2u);
  EXPECT_EQ(stats.transcribed, MINUTES * 2u);
  EXPECT_EQ(stats.failed, 0u);
  EXPECT_GE(stats.read_back, MINUTES * 1u) << "pieces behind the engine wait in the file";
  // In memory at most: the pending piece, the pieces kept, and the one being recognised.
  EXPECT_LE(stats.peak_held_samples, 4 * recorder::LONGEST_PIECE);
  // Kept in memory, 30 minutes of audio would be 57.6 MB.
  EXPECT_LT(highest - std::min(highest, baseline), size_t{24} << 20) << "baseline " << baseline;

  auto m = shell.record(r.id());
  ASSERT_TRUE(m);
  ASSERT_EQ(m->turns.size(), MINUTES * 2u);
  for (size_t k = 0; k < m->turns.size(); ++k) {
    EXPECT_EQ(paragraphs(*m)[k], (Para{"s1", 30.0 * k, 30.0 * (k + 1), "from tick " + std::to_string(300 * k)}));
  }
  // The finish said how far the backlog was, piece by piece, up to all of it.
  const auto events = progress->all();
  ASSERT_GE(events.size(), 2u);
  EXPECT_LT(events.front()["doneSeconds"].get<int>(), MINUTES * 60);
  EXPECT_EQ(events.back(), (json{{"meetingId", r.id()},
                                 {"phase", "transcribing"},
                                 {"doneSeconds", MINUTES * 60},
                                 {"durationSeconds", MINUTES * 60},
                                 {"paused", false}}));
}

}  // namespace

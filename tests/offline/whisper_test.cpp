// In-process recognition through a double of whisper.cpp's small C
// interface: what the model is given (mono 16 kHz floats, the language and
// the initial prompt), what it is spared (silence, audio that is not 16-bit
// PCM), and when a run is given up (engine stopped, newer dictation, 60 s).
#include "offline/whisper.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/audio.h"
#include "offline/engine.h"
#include "offline/speech.h"
#include "support/local_workers.h"
#include "support/test_catalogue.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// whisper.cpp's part as the engine calls it: each run is recorded, its
// segments come from the script, and `during` runs inside it (where the
// abort callback is polled).
class WhisperDouble : public offline::WhisperApi {
 public:
  // One call of `full`, recorded even when it is aborted. `first` is the first sample after
  // conversion, enough to check scaling and channel mixing, and 0 for empty audio.
  struct Run {
    size_t samples = 0;
    float first = 0;
    Params params;
    bool aborted = false;  // what the abort callback said after `during`
  };
  // The spaces are deliberate: joined, the pieces read " Hello there. ", and the tests expect
  // "Hello there.", so the inner space must survive while the outer ones are trimmed.
  std::vector<std::string> segments = {" Hello", " there. "};
  std::function<void()> during;
  std::vector<Run> runs;

  // The path is never opened. A last component of "missing" selects the failure, and any other
  // path yields an empty context.
  common::Result<std::shared_ptr<Context>> load(const std::filesystem::path& model) override {
    if (model.filename() == "missing") return common::Error("whisper_load", "no such model");
    return std::make_shared<Context>();
  }
  // Knowing so few languages lets "auto" and "xx" stand for hints that must not be passed on.
  bool knows_language(const std::string& language) override { return language == "de" || language == "german"; }
  common::Result<std::vector<std::string>> full(Context&, std::span<const float> samples, const Params& params) override {
    if (during) during();
    // `during` has to run before this line, because the abort callback is polled just once per
    // run, here. An empty callback counts as not aborted, and `samples[0]` is read only when there
    // is a sample.
    runs.push_back({samples.size(), samples.empty() ? 0 : samples[0], params, params.abort && params.abort()});
    // This text comes back as the tail of the failure message the tests compare with.
    if (runs.back().aborted) return common::Error("whisper_failed", "aborted by the callback");
    return segments;
  }
};

// Dereferences the result unchecked, so it suits only paths the double loads. The caller keeps its
// own pointer to `api` to script runs and read them back.
std::shared_ptr<offline::WhisperModel> model_of(std::shared_ptr<WhisperDouble> api) {
  return *offline::load_whisper(api, "/models/whisper-base");
}

// `samples` are interleaved when there is more than one channel.
std::string wav(const std::vector<int16_t>& samples, uint32_t rate = 16000, uint16_t channels = 1) {
  return *engine::wav_bytes(samples, rate, channels);
}

// A 32-bit float WAV (format tag 3).
std::string float_wav(size_t samples) {
  // Two 16-bit samples take the space of one float, so the data size is already right: 1600 floats
  // need 3200 samples, 6400 bytes. Only the format fields need patching.
  std::string out = wav(std::vector<int16_t>(samples * 2, 1000));
  const uint16_t tag = 3, bits = 32, align = 4;
  const uint32_t rate_bytes = 16000 * 4;
  // The offsets hold for a header whose fmt chunk directly follows the 12 RIFF bytes: tag at 20,
  // byte rate at 28, block align at 32, bits per sample at 34. Channels and sample rate, at 22 and
  // 24, stay as written.
  std::memcpy(out.data() + 20, &tag, 2);
  std::memcpy(out.data() + 28, &rate_bytes, 4);
  std::memcpy(out.data() + 32, &align, 2);
  std::memcpy(out.data() + 34, &bits, 2);
  return out;
}

TEST(WhisperTest, WhatTheModelIsGivenAndSpared) {
  auto api = std::make_shared<WhisperDouble>();
  auto model = model_of(api);
  const std::string hints = R"({"languageHint":"de","spellingsAndPhrases":["Sorvane",3,"Zoe\u0000y"]})";

  // A second at amplitude 3 out of 32768 counts as silence. Silence and empty audio succeed with
  // an empty text, unlike the unusable formats below, which are errors.
  EXPECT_EQ(*offline::whisper_transcribe(*model, wav(std::vector<int16_t>(16000, 3)), hints, {}), "");
  EXPECT_EQ(*offline::whisper_transcribe(*model, wav({}), hints, {}), "");
  EXPECT_EQ(offline::whisper_transcribe(*model, float_wav(1600), hints, {}).error().message,
            "Whisper requires 16-bit PCM audio.");
  EXPECT_FALSE(offline::whisper_transcribe(*model, "not a wav", hints, {}));
  EXPECT_TRUE(api->runs.empty()) << "none of these reaches the model";

  // 48 kHz stereo: one mono sample in three, channels averaged, scaled to floats.
  std::vector<int16_t> stereo(48000 * 2);
  // Each step is one frame, left then right. The average of 16384 and 0 is 8192, and 8192 / 32768
  // gives the 0.25 expected below; 48000 frames at one in three leave 16000 samples.
  for (size_t i = 0; i < stereo.size(); i += 2) {
    stereo[i] = 16384;
    stereo[i + 1] = 0;
  }
  auto text = offline::whisper_transcribe(*model, wav(stereo, 48000, 2), hints, {});
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "Hello there.");
  ASSERT_EQ(api->runs.size(), 1u);
  EXPECT_EQ(api->runs[0].samples, 16000u);
  EXPECT_FLOAT_EQ(api->runs[0].first, 0.25f);
  EXPECT_EQ(api->runs[0].params.language, std::optional<std::string>("de"));
  EXPECT_EQ(api->runs[0].params.initial_prompt, std::optional<std::string>("Sorvane, Zoey"));

  struct Row {
    std::string context;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
  };
  // A hint the model doesn't know leaves the language unset, an empty phrase list leaves the
  // prompt unset rather than empty, and an unreadable context doesn't fail the transcription.
  const std::vector<Row> rows = {
      {R"({"languageHint":"auto","spellingsAndPhrases":[]})", std::nullopt, std::nullopt},
      {R"({"languageHint":"xx","spellingsAndPhrases":["a","b"]})", std::nullopt, "a, b"},
      {"not json", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.context);
    // Without this, `at(0)` would still show the previous row's run.
    api->runs.clear();
    ASSERT_TRUE(offline::whisper_transcribe(*model, wav(std::vector<int16_t>(1600, 500)), row.context, {}));
    EXPECT_EQ(api->runs.at(0).params.language, row.language);
    EXPECT_EQ(api->runs.at(0).params.initial_prompt, row.prompt);
  }
}

TEST(WhisperTest, WhenARunIsGivenUp) {
  struct Row {
    const char* name;
    bool dictation;
    std::chrono::milliseconds took;  // the clock moves this much inside the run
    bool newer_press;                // the caller's abort while it runs
    bool engine_stopped;
    std::string want;                // the text, or the failure
  };
  const std::string failed = "Whisper transcription failed or was cancelled: aborted by the callback";
  // The limit is exact: 60 s still gives the text, 61 s does not. The meeting row runs with a
  // limit of 0 and keeps its text after 300 s.
  const std::vector<Row> rows = {
      {"in time", true, 60s, false, false, "Hello there."},
      {"past 60 s: aborted inside the run", true, 61s, false, false, failed},
      {"a newer press aborts the run", true, 1s, true, false, failed},
      {"the engine stopped", true, 1s, false, true, failed},
      {"a meeting has no limit of the dictation's", false, 300s, false, false, "Hello there."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto api = std::make_shared<WhisperDouble>();
    auto model = model_of(api);
    // A clock moved by hand, so no row really waits. The callbacks below capture it and the two
    // flags by reference, which is fine because they are used only within this iteration.
    Clock::time_point now{};
    bool pressed = false, stopped = false;
    offline::WhisperMarks marks;
    marks.superseded = [&] { return stopped; };
    marks.aborted = [&] { return pressed; };
    marks.limit = row.dictation ? 60s : 0ms;
    marks.dictation = row.dictation;
    marks.now = [&] { return now; };
    // Time and flags change only once the run has begun, so a failure comes from the poll inside
    // the run and not from a check before it.
    api->during = [&] {
      now += row.took;
      pressed = row.newer_press;
      stopped = row.engine_stopped;
    };
    auto got = offline::whisper_transcribe(*model, wav(std::vector<int16_t>(1600, 500)), "{}", marks);
    EXPECT_EQ(got ? *got : got.error().message, row.want);
  }

  // A run the library finished although the rule said stop after its last
  // look at the callback: a dictation's words are not kept.
  struct LateDouble : WhisperDouble {
    bool* pressed = nullptr;
    // The base class polls the callback while `*pressed` is still false, so the run succeeds with
    // its segments; only then is the flag raised. The caller sees a good result and an abort
    // together.
    common::Result<std::vector<std::string>> full(Context& c, std::span<const float> s, const Params& p) override {
      auto r = WhisperDouble::full(c, s, p);
      *pressed = true;
      return r;
    }
  };
  bool pressed = false;
  offline::WhisperMarks marks;
  marks.aborted = [&] { return pressed; };
  auto late = std::make_shared<LateDouble>();
  late->pressed = &pressed;
  auto late_model = *offline::load_whisper(late, "/models/whisper-base");
  EXPECT_EQ(offline::whisper_transcribe(*late_model, wav(std::vector<int16_t>(1600, 500)), "{}", marks).error().message,
            "Whisper transcription cancelled or timed out. Nothing was pasted.");
  // Outside a dictation the late text is dropped as well, but the message is the short one.
  marks.dictation = false;
  // The first run left the flag raised; unless it is lowered, the double's own poll would abort
  // this run and the late case would not be reached.
  pressed = false;
  EXPECT_EQ(offline::whisper_transcribe(*late_model, wav(std::vector<int16_t>(1600, 500)), "{}", marks).error().message,
            "Cancelled");
}

TEST(WhisperTest, TheWhisperKindThroughTheEngine) {
  testkit::EngineRoot root;
  auto make = [&](std::shared_ptr<offline::WhisperApi> api) {
    auto o = testkit::local_engine_options(root);
    o.catalogue = testkit::small_catalogue().catalogue;
    o.whisper_api = api;
    return o;
  };
  const std::string recording = wav(std::vector<int16_t>(1600, 500));
  // Writes the ready state directly, with the owner matching the signed-in account, so nothing has
  // to be installed. It sets no model, which the "not loaded" case below depends on.
  const auto select = [](offline::EngineState& state) {
    state.account_changed("user-1");
    state.with_state([](offline::State& s) {
      s.owner = "user-1";
      s.status.pack = testkit::WHISPER_TEST_PIPELINE;
      s.status.phase = offline::Phase::Ready;
    });
  };
  {
    offline::EngineState without(make(nullptr));  // a build without whisper.cpp
    select(without);
    EXPECT_EQ(offline::transcribe(without, recording, "{}").error().message, offline::WHISPER_UNAVAILABLE_TEXT);
  }
  auto api = std::make_shared<WhisperDouble>();
  offline::EngineState state(make(api));
  select(state);
  EXPECT_EQ(offline::transcribe(state, recording, "{}").error().message, "Whisper is not loaded.");
  EXPECT_EQ(state.active_requests(), 0u);
  // The model must be built on the same `api`, or the `during` hooks set below would never run.
  state.with_state([&](offline::State& s) { s.whisper = model_of(api); });
  uint64_t counted = 0;
  // Reads the count from inside the run. As `counted` starts at 0, the 1 expected below also shows
  // that the run took place; the count must return to 0 after success and failure alike.
  api->during = [&] { counted = state.active_requests(); };
  EXPECT_EQ(*offline::transcribe(state, recording, "{}"), "Hello there.");
  EXPECT_EQ(counted, 1u);
  EXPECT_EQ(state.active_requests(), 0u);
  api->during = [&] { state.advance_generation(); };  // the engine stops meanwhile
  EXPECT_EQ(offline::transcribe(state, recording, "{}").error().message,
            "Whisper transcription failed or was cancelled: aborted by the callback");
  EXPECT_EQ(state.active_requests(), 0u);
  // A load failure passes on the loader's message unchanged, with no prefix such as a failed run
  // gets.
  EXPECT_EQ(offline::load_whisper(api, "/models/missing").error().message, "no such model");
  EXPECT_EQ(offline::load_whisper(nullptr, "/models/whisper-base").error().message, offline::WHISPER_UNAVAILABLE_TEXT);
}

}  // namespace

/*
 * Runs the real capture code on a thread against a simulated audio host and checks what the
 * session gets from it: audio chunks, events, log lines, error kinds and an ended stream. Rig owns
 * the host and a FakeSession and starts the capture for session 1 with the callbacks that
 * FakeSession::link() builds. Those callbacks run off the test's thread, so the fake keeps its
 * state under one mutex and the tests read it through with(). Devices and the recognizer have to
 * be set before Rig::start(), and a healthy capture ends only after the session is released or its
 * microphone is lost.
 */
#include "dictation/audio_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <thread>

#include "dictation/realtime_session.h"
#include "platform/sim/audio_host_sim.h"
#include "platform/sim/sim.h"
#include "support/captured_stderr.h"
#include "support/captured_stdout.h"
#include "support/eventually.h"
#include "support/speech_server.h"
#include "support/temp_dir.h"

namespace dictation::capture {
namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;
using platform::sim::SimAudioDevice;

// Every value in the round trip survives exactly. -32768 is left out because the conversion back
// stops at -32767, as the first row of the second table shows.
TEST(SampleConversion, SixteenBitRoundTripsAndFloatsClamp) {
  for (int16_t s : {int16_t{-32767}, int16_t{-1}, int16_t{0}, int16_t{1}, int16_t{12345}, int16_t{32767}}) {
    EXPECT_EQ(f32_to_i16(i16_to_f32(s)), s) << s;
  }
  // Scaling is by 32767 and cuts toward zero: 0.5 gives 16383.5 and so 16383, and -0.5 gives
  // -16383, where rounding would give 16384. Unsigned samples are centred on 32768, which has to
  // become silence. NaN needs its own rule, since casting it to an integer is undefined in C++.
  const std::vector<std::pair<float, int16_t>> floats = {
      {-32768 / 32767.0f, -32767}, {u16_to_f32(0), -32767}, {u16_to_f32(65535), 32767}, {u16_to_f32(32768), 0},
      {1.5f, 32767},               {-2.0f, -32767},         {0.5f, 16383},              {-0.5f, -16383},
      {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& [x, expected] : floats) EXPECT_EQ(f32_to_i16(x), expected) << x;
}

// A WAV of `seconds` of a 440 Hz tone.
std::filesystem::path tone_wav(const testkit::TempDir& dir, uint32_t rate, uint16_t channels, double seconds) {
  platform::sim::WavData wav{rate, channels, {}};
  // Counts frames, not samples: 48000 Hz for 0.25 seconds is 12000 frames, which makes 24000
  // samples with two channels.
  for (size_t i = 0; i < static_cast<size_t>(rate * seconds); ++i) {
    const float x = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / rate));
    // Channels are interleaved and carry the same value, so folding them by averaging leaves the
    // tone as it was.
    for (uint16_t c = 0; c < channels; ++c) wav.samples.push_back(x);
  }
  // The name holds the rate and channel count but not the length, so two tones that differ only in
  // seconds would share a path within one directory.
  auto path = dir.path() / ("tone-" + std::to_string(rate) + "-" + std::to_string(channels) + ".wav");
  EXPECT_TRUE(platform::sim::write_wav(path, wav, true));
  return path;
}

// The session's cells as the capture sees them, and everything it reported.
struct FakeSession : std::enable_shared_from_this<FakeSession> {
  // Guards every field below except recognizer, which is read and called without it and so has to
  // be set before the capture thread starts.
  std::mutex mu;
  bool recording = true;
  // Stays at 1 in these tests, the id that Rig::start() passes; a callback carrying another id is
  // treated as stale.
  uint64_t current = 1;
  // The queue accepted by publish_queue. It is closed when another replaces it or when the session
  // is released.
  std::shared_ptr<AudioQueue> active;
  std::vector<uint64_t> completed;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  std::vector<std::string> dev;
  // Keyed by field name alone, so a later value overwrites an earlier one. Both links write here,
  // and a test that reads a name never set gets an empty string.
  std::map<std::string, std::string> fields;
  std::vector<std::string> overlay;
  // Session id and time stamp of a lost input; empty until note_input_lost runs.
  std::optional<std::pair<uint64_t, uint64_t>> lost;
  int recognizers = 0;
  // The default hands out a queue that nothing reads, which is enough for tests that look only at
  // the capture's own behaviour.
  std::function<std::shared_ptr<AudioQueue>(uint64_t, uint32_t, uint16_t)> recognizer = [](uint64_t, uint32_t, uint16_t) {
    return std::make_shared<AudioQueue>();
  };

  // Runs f under the lock and returns its result by value, so a test works on a copy once the lock
  // is gone. The mutex is not recursive: calling with(), release() or payloads() from inside f
  // would deadlock.
  template <typename F>
  auto with(F f) {
    std::lock_guard<std::mutex> lock(mu);
    return f();
  }

  // Each callback holds a shared pointer to the fake, which therefore outlives any thread that
  // still has the link. The fake must already be owned by a shared_ptr, or shared_from_this()
  // throws.
  CaptureLink link() {
    auto self = shared_from_this();
    CaptureLink l;
    l.is_recording_active = [self] { return self->with([&] { return self->recording; }); };
    l.current_session = [self] { return self->with([&] { return self->current; }); };
    // The check and the swap share one lock, so a release cannot fall between them and leave an
    // open queue on an ended session. False tells the capture that its queue was not taken and is
    // still its own to close.
    l.publish_queue = [self](uint64_t id, std::shared_ptr<AudioQueue> q) {
      return self->with([&] {
        if (id != self->current || !self->recording) return false;
        if (self->active) self->active->close();
        self->active = std::move(q);
        return true;
      });
    };
    // Only the counter is touched under the lock. The recognizer runs outside it because it may
    // call back into the fake, as the test that releases the session during start does.
    l.start_recognizer = [self](uint64_t id, uint32_t rate, uint16_t ch) {
      self->with([&] { return ++self->recognizers; });
      return self->recognizer(id, rate, ch);
    };
    l.raise_completed = [self](uint64_t id) { self->with([&] { self->completed.push_back(id); return 0; }); };
    // Goes through the real release_after_input_loss(), so a lost device exercises that function
    // on this fake's state instead of a stub.
    l.input_lost = [self](uint64_t id) { release_after_input_loss(self->loss_link(), id); };
    l.emit = [self](const std::string& e, const nlohmann::ordered_json& p) {
      self->with([&] { self->events.emplace_back(e, p); return 0; });
    };
    l.dev_log = [self](const std::string& line) { self->with([&] { self->dev.push_back(line); return 0; }); };
    l.mark = [](uint64_t, std::string_view) {};
    l.field = [self](uint64_t, std::string_view n, std::string_view v) {
      self->with([&] { self->fields[std::string(n)] = v; return 0; });
    };
    return l;
  }

  // Writes to the same dev and fields as link(), so a test sees the capture's lines and the loss
  // handler's lines in one sequence.
  InputLossLink loss_link() {
    auto self = shared_from_this();
    InputLossLink l;
    // Needs both the id and the flag: once the session is released, a second loss report for the
    // same id is no longer current and must have no effect.
    l.is_current_recording = [self](uint64_t id) { return self->with([&] { return id == self->current && self->recording; }); };
    l.note_input_lost = [self](uint64_t id, uint64_t since) { self->with([&] { self->lost = {id, since}; return 0; }); };
    l.show_error = [self](const std::string& m) { self->with([&] { self->overlay.push_back(m); return 0; }); };
    l.release_session = [self](uint64_t id) { self->release(id); };
    l.dev_log = [self](const std::string& line) { self->with([&] { self->dev.push_back(line); return 0; }); };
    l.field = [self](uint64_t, std::string_view n, std::string_view v) {
      self->with([&] { self->fields[std::string(n)] = v; return 0; });
    };
    return l;
  }

  // The hotkey is let go: nothing records, the queue closes.
  void release(uint64_t id) {
    with([&] {
      // A stale id or a repeated release does nothing, which lets the Rig destructor release
      // session 1 again after a test has done so.
      if (id != current || !recording) return 0;
      recording = false;
      // Closing comes before dropping the pointer because others may still hold the queue; a reset
      // alone would not tell them that no more audio is coming.
      if (active) active->close();
      active.reset();
      return 0;
    });
  }

  // Copies the payloads of one event name in the order they were emitted; an empty result means
  // the event never came.
  std::vector<nlohmann::ordered_json> payloads(const std::string& name) {
    return with([&] {
      std::vector<nlohmann::ordered_json> out;
      for (const auto& [e, p] : events) {
        if (e == name) out.push_back(p);
      }
      return out;
    });
  }
};

// One capture with its surroundings. The destructor body joins the thread before any member is
// destroyed, so the temporary directory and the host outlast the capture.
struct Rig {
  testkit::TempDir dir;
  std::shared_ptr<platform::sim::SimAudioHost> audio =
      platform::sim::make_audio_host(std::make_shared<platform::sim::CallLog>());
  std::shared_ptr<overlay::audio_visualizer::Meter> meter = std::make_shared<overlay::audio_visualizer::Meter>();
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();

  // Runs the capture thread for session 1; joined by the destructor.
  void start(std::optional<std::string> saved = std::nullopt) {
    CaptureEnv env{audio, meter, std::move(saved)};
    // The link is built on the caller's thread and copied into the closure with env, so the new
    // thread refers to no local of start(). The id has to equal FakeSession::current, or
    // publish_queue would refuse the queue.
    thread = std::thread([env, link = session->link()] { start_audio_capture(env, link, 1); });
  }
  void join() {
    // The check lets a test join early and the destructor join again, and covers a Rig that was
    // never started.
    if (thread.joinable()) thread.join();
  }
  // Release has to precede the join: a healthy capture runs on while the session records, and the
  // join would hang. This also covers a test that leaves early through a failed ASSERT, where
  // destroying a joinable std::thread would end the process.
  ~Rig() {
    session->release(1);
    join();
  }
  std::thread thread;
};

class EndToEnd : public ::testing::TestWithParam<SampleFormat> {};

// The parameter is the device's sample format; all the expected numbers stay the same for each
// one, so the conversion must not change the sample count.
TEST_P(EndToEnd, AQuarterSecondOfMicrophoneReachesTheServiceAsFourThousandSamples) {
  Rig rig;
  rig.audio->set_devices({SimAudioDevice{.name = "Test Mic", .wav = tone_wav(rig.dir, 48000, 2, 0.25),
                                         .format = GetParam()}});
  rig.audio->set_default("Test Mic");
  testkit::SpeechServer server;
  // The partial comes after the third chunk, while audio is still flowing, and the committed text
  // only in answer to the final commit. "hello" therefore shows that the commit was really sent.
  server.set_script({.on_open = {testkit::SpeechStep::session_started()},
                     .after_chunks = {{3, {testkit::SpeechStep::partial("hel")}}},
                     .on_final_commit = {testkit::SpeechStep::committed("hello")}});
  std::vector<std::string> segments;
  // Separate from the fake's mutex, because segments is a local of this test filled from the
  // commit hook.
  std::mutex segments_mu;
  // Puts a real realtime session, talking to the local server, behind the capture. It captures the
  // server and the segments by reference, so the test waits for completion before it lets them go
  // out of scope.
  rig.session->recognizer = [&, session = rig.session](uint64_t id, uint32_t rate, uint16_t channels) {
    elevenlabs::SessionStart start{.session_id = id, .input_rate = rate, .channels = channels};
    start.endpoint.base_url = server.base_url();
    elevenlabs::SessionHooks hooks;
    hooks.get_token = [] { return common::Result<std::string>(std::string("tok")); };
    hooks.refill_token_reserve = [] {};
    hooks.emit = [session](const std::string& e, const nlohmann::ordered_json& p) {
      session->with([&] { session->events.emplace_back(e, p); return 0; });
    };
    hooks.dev_log = [](const std::string&) {};
    hooks.mark = [](uint64_t, std::string_view) {};
    hooks.field = [session](uint64_t, std::string_view n, std::string_view v) {
      session->with([&] { session->fields[std::string(n)] = v; return 0; });
    };
    // Reads the same flag as the capture's link, so a single release(1) is seen by both the
    // capture and the realtime session.
    hooks.is_recording_active = [session] { return session->with([&] { return session->recording; }); };
    hooks.stream_ready = [](uint64_t) {};
    hooks.commit_segment = [&](uint64_t, const std::string& text) {
      std::lock_guard<std::mutex> lock(segments_mu);
      segments.push_back(text);
    };
    // Adds to the same list as the capture's own raise_completed, so a list of one entry means
    // that only one side has reported so far.
    hooks.raise_completed = [session](uint64_t id) { session->with([&] { session->completed.push_back(id); return 0; }); };
    return elevenlabs::start_realtime_session(start, hooks);
  };

  // Standard output is captured only while the capture runs: the test's own
  // report goes there too.
  std::vector<std::string> lines;
  // Results are kept as flags and asserted after the block, so a failure message is not swallowed
  // by the captured output.
  bool played = false, sent = false, completed = false;
  {
    testkit::CapturedStdout out;
    rig.start();
    played = rig.audio->wait_until_played(5s);
    // Released only after all 25 chunks have arrived, on one connection. An earlier release could
    // cut the audio short and make the sample count depend on timing.
    sent = server.wait_until([](const auto& c) { return c.size() == 1 && c[0].audio_chunks == 25; }, 5s);
    rig.session->release(1);
    rig.join();
    // The join ends only the capture thread. The realtime session still has to get its reply, so
    // its completion is polled for.
    completed = testkit::eventually(
        [&] { return rig.session->with([&] { return rig.session->completed.size(); }) == 1; }, 5s);
    lines = out.lines();
  }
  ASSERT_TRUE(played);
  ASSERT_TRUE(sent) << server.connections().size() << " connections, "
                    << (server.connections().empty() ? 0 : server.connections()[0].audio_chunks) << " chunks";
  ASSERT_TRUE(completed);

  const auto conn = server.connections().at(0);
  // The 12000 stereo frames become one channel at a third of the rate: 12000 / 3 = 4000 samples,
  // or 160 per chunk on average over 25 chunks.
  EXPECT_EQ(conn.pcm_samples, 4000u);
  EXPECT_TRUE(conn.final_commit);
  {
    std::lock_guard<std::mutex> lock(segments_mu);
    EXPECT_EQ(segments, std::vector<std::string>{"hello"});
  }
  // The reply to the final commit may land before the sender notes that it
  // asked for it; either way the commit completes the session.
  EXPECT_THAT(rig.session->with([&] { return rig.session->fields["asr_complete_reason"]; }),
              ::testing::AnyOf("final commit received after release", "all committed text was ready at release"));
  // How many frames come depends on timing, so the test asks for at least one and looks only at
  // the first.
  const auto frames = rig.session->payloads("audio-visualizer-frame");
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0]["sessionId"], 1);
  EXPECT_EQ(frames[0]["bands"].size(), 16u);

  const std::string format = platform::sample_format_name(GetParam());
  // Each text starts with the bracket that closes the line's prefix, which leaves the prefix
  // itself unchecked.
  const std::vector<std::string> in_order = {
      "] Initializing audio capture...",
      "] Using input device: Test Mic",
      "] Default input config: InputConfig { channels: 2, sample_rate: 48000, sample_format: " + format + " }",
      "] [Dictation] Starting ElevenLabs transcription: sample_rate=48000 channels=2",
      "] Audio stream started successfully.",
      "] [Dictation] First audio chunk forwarded to transcription backend.",
      "] Audio stream thread terminating."};
  // Moves forward only, so a line that comes too early is passed over and its text is then
  // reported missing. Unrelated lines in between are allowed. A match does not advance the index,
  // which is harmless because no two wanted texts fit the same line.
  size_t at = 0;
  for (const auto& want : in_order) {
    while (at < lines.size() && lines[at].find(want) == std::string::npos) ++at;
    ASSERT_LT(at, lines.size()) << "missing or out of order: " << want;
  }
  // 25 chunks were sent, yet the notice may appear only once.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("First audio chunk forwarded") != std::string::npos; }),
            1);
}

// The format name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Formats, EndToEnd, ::testing::Values(SampleFormat::F32, SampleFormat::I16, SampleFormat::U16),
                         [](const auto& info) { return platform::sample_format_name(info.param); });

// One lookup: the host's devices and default, an optional listing failure, the saved name, and the
// expected choice with its warning. An empty warning means the choice must be silent.
struct ResolveCase {
  const char* name;
  std::vector<SimAudioDevice> devices;
  std::optional<std::string> default_name;
  std::optional<std::string> listing_error;
  std::optional<std::string> saved;
  std::string expected_name;  // empty: an error
  std::optional<std::string> warning;
};

TEST(ResolveInputDevice, SavedByExactNameElseTheDefaultWithAWarning) {
  const SimAudioDevice mic{.name = "Test Mic"};
  // Device names are trimmed before the comparison, so " USB Mic " matches the saved "USB Mic" and
  // is reported trimmed, but case has to agree. An output-only device counts as missing. If there
  // is no default to fall back on, the result is an error even when a name was saved. A failed
  // listing does not stop the default from being used; it only changes the warning.
  const std::vector<ResolveCase> table = {
      {"no_saved_name", {mic}, "Test Mic", {}, {}, "Test Mic", {}},
      {"saved_found", {mic, {.name = " USB Mic "}}, "Test Mic", {}, "USB Mic", "USB Mic", {}},
      {"saved_missing", {mic}, "Test Mic", {}, "Nope", "Test Mic",
       "Saved microphone \"Nope\" is unavailable. Using system default (Test Mic)."},
      {"case_differs", {mic}, "Test Mic", {}, "test mic", "Test Mic",
       "Saved microphone \"test mic\" is unavailable. Using system default (Test Mic)."},
      {"output_only", {mic, {.name = "Speakers", .supports_input = false}}, "Test Mic", {}, "Speakers", "Test Mic",
       "Saved microphone \"Speakers\" is unavailable. Using system default (Test Mic)."},
      {"default_unnamed", {{.name = std::nullopt}}, std::nullopt, {}, "Nope", "", {}},
      {"listing_fails", {mic}, "Test Mic", "boom", "USB Mic", "Test Mic",
       "Couldn't inspect saved microphone \"USB Mic\" (boom). Using system default (Test Mic)."},
      {"no_device", {}, std::nullopt, {}, {}, "", {}}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    auto audio = platform::sim::make_audio_host(std::make_shared<platform::sim::CallLog>());
    audio->set_devices(row.devices);
    audio->set_default(row.default_name);
    audio->fail_listing(row.listing_error);
    auto resolved = resolve_input_device(*audio, row.saved);
    // Error rows stop here, since there is no resolved device whose name or warning could be read.
    if (row.expected_name.empty()) {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().message, "No input device found");
      continue;
    }
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->name, row.expected_name);
    EXPECT_EQ(resolved->warning, row.warning);
  }
}

TEST(ResolveInputDevice, DefaultWithoutANameIsUnknownAndTheWarningHasNoParenthesis) {
  // The simulated default is found by name, so an unreadable name is modelled
  // by a default whose name is only white space.
  auto audio = platform::sim::make_audio_host(std::make_shared<platform::sim::CallLog>());
  audio->set_devices({{.name = "   "}});
  audio->set_default("   ");
  auto resolved = resolve_input_device(*audio, std::string("Nope"));
  ASSERT_TRUE(resolved);
  // The placeholder name goes into the result only. The warning drops its parenthesis instead of
  // showing the placeholder to the user.
  EXPECT_EQ(resolved->name, "Unknown");
  EXPECT_EQ(resolved->warning, "Saved microphone \"Nope\" is unavailable. Using system default.");
}

TEST(ListInputDevices, NamedInputDevicesOnceEachInOrder) {
  auto audio = platform::sim::make_audio_host(std::make_shared<platform::sim::CallLog>());
  // "B Mic " equals "B Mic" once trimmed and is dropped as a duplicate. The output-only, nameless
  // and blank devices go too. The rest keep the host's order, so B stays ahead of A.
  audio->set_devices({{.name = "B Mic"}, {.name = "Speakers", .supports_input = false}, {.name = " A Mic"},
                      {.name = "B Mic "}, {.name = std::nullopt}, {.name = "  "}});
  audio->set_default("B Mic");
  auto listed = list_input_devices(*audio);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->dump(), R"({"defaultDevice":"B Mic","devices":["B Mic","A Mic"]})");
  audio->set_default(std::nullopt);
  audio->fail_listing("no audio server");
  auto failed = list_input_devices(*audio);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Failed to enumerate input devices: no audio server");
}

TEST(SelectedInputDevice, OnlyANonBlankString) {
  const std::vector<std::pair<std::optional<nlohmann::json>, std::optional<std::string>>> table = {
      {std::nullopt, std::nullopt}, {nlohmann::json(nullptr), std::nullopt}, {nlohmann::json("   "), std::nullopt},
      {nlohmann::json(5), std::nullopt}, {nlohmann::json(" Test Mic "), "Test Mic"}};
  for (const auto& [stored, expected] : table) {
    // Answers any key with the row's value, so this test covers how a value is read and not which
    // key is asked for.
    text::SettingsReader read = [&](std::string_view) { return stored; };
    EXPECT_EQ(load_selected_input_device(read), expected);
  }
}

TEST(Capture, SavedMicrophoneMissingWarnsBeforeOpeningTheDefault) {
  Rig rig;
  rig.audio->set_devices({SimAudioDevice{.name = "Test Mic", .wav = tone_wav(rig.dir, 16000, 1, 0.1)}});
  rig.audio->set_default("Test Mic");
  std::string printed;
  bool opened = false;
  {
    testkit::CapturedStdout out;
    rig.start("Nope");
    // The warning is raised before the stream opens, so once a stream is open the event, the log
    // line and the printed text are all there to check. The capture is still running at this point
    // and is ended by the Rig destructor.
    opened = testkit::eventually([&] { return rig.audio->open_streams() == 1; }, 5s);
    printed = out.text();
  }
  ASSERT_TRUE(opened);
  EXPECT_EQ(rig.session->payloads("audio-device-warning"),
            (std::vector<nlohmann::ordered_json>{
                {{"sessionId", 1},
                 {"message", "Saved microphone \"Nope\" is unavailable. Using system default (Test Mic)."}}}));
  EXPECT_EQ(rig.session->with([&] { return rig.session->dev; }),
            std::vector<std::string>{"[Audio] Saved microphone \"Nope\" is unavailable. Using system default (Test Mic)."});
  EXPECT_NE(printed.find("] Using input device: Test Mic"), std::string::npos);
}

// One way for a start to fail, with the expected error_kind field and a piece of the expected
// error output.
struct FailureCase {
  const char* name;
  SimAudioDevice device;
  bool has_default;
  std::string kind;
  std::string stderr_line;
};

TEST(Capture, StartFailuresEndTheSessionsWaitWithTheirKind) {
  // Each row breaks one stage and leaves the others working. In the first the device exists but is
  // not the default, so resolving fails although the host has a microphone.
  const std::vector<FailureCase> table = {
      {"no_device", {.name = "Test Mic"}, false, "device_resolve_failed", "] No input device found"},
      {"config", {.name = "Test Mic", .fail_config = true}, true, "input_config_failed",
       "] Failed to get default input config: "},
      {"format", {.name = "Test Mic", .format = SampleFormat::Other}, true, "unsupported_sample_format",
       "] Unsupported sample format: u8"},
      {"build", {.name = "Test Mic", .fail_build = true}, true, "stream_build_failed",
       "] Failed to build input stream: "},
      {"play", {.name = "Test Mic", .fail_play = true}, true, "stream_play_failed", "] Failed to play stream: "}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.audio->set_devices({row.device});
    rig.audio->set_default(row.has_default ? std::optional<std::string>("Test Mic") : std::nullopt);
    testkit::CapturedStderr err;
    rig.start();
    rig.join();  // a failed start ends the thread by itself
    // Nobody releases the session here, so the capture itself has to raise completion, exactly
    // once, or whoever waits for the session would wait on.
    EXPECT_EQ(rig.session->with([&] { return rig.session->completed; }), std::vector<uint64_t>{1});
    // This event spells its key session_id, unlike the sessionId of the warning and visualizer
    // events.
    EXPECT_EQ(rig.session->payloads("stream-reset"), (std::vector<nlohmann::ordered_json>{{{"session_id", 1}}}));
    EXPECT_EQ(rig.session->with([&] { return rig.session->fields["error_kind"]; }), row.kind);
    EXPECT_EQ(rig.session->with([&] { return rig.session->fields["outcome"]; }), "error");
    EXPECT_NE(err.text().find(row.stderr_line), std::string::npos) << err.text();
    // Matters most for the play row, where the stream was already built and has to be let go
    // again.
    EXPECT_EQ(rig.audio->open_streams(), 0u);
  }
}

TEST(Capture, ReleaseDuringStartDiscardsTheSender) {
  Rig rig;
  rig.audio->set_devices({SimAudioDevice{.name = "Test Mic"}});
  rig.audio->set_default("Test Mic");
  std::shared_ptr<AudioQueue> made;
  // At the time of the release no queue is published, so release() has nothing to close.
  // publish_queue then returns false, and the closed queue checked below must be the capture's own
  // doing.
  rig.session->recognizer = [&, session = rig.session](uint64_t, uint32_t, uint16_t) {
    session->release(1);  // the hotkey goes up while the recognizer starts
    made = std::make_shared<AudioQueue>();
    return made;
  };
  std::string printed;
  {
    testkit::CapturedStdout out;
    rig.start();
    rig.join();
    printed = out.text();
  }
  EXPECT_NE(printed.find("[Dictation] Session 1 ended before audio startup completed; discarding its transcription sender."),
            std::string::npos);
  EXPECT_EQ(rig.session->with([&] { return rig.session->completed; }), std::vector<uint64_t>{1});
  // A release during start is a normal end and not an error: completion is raised, but no reset
  // event goes out.
  EXPECT_TRUE(rig.session->payloads("stream-reset").empty());
  EXPECT_TRUE(made->closed());
  EXPECT_EQ(rig.audio->open_streams(), 0u);
}

TEST(Capture, LostMicrophoneReleasesTheSessionAndKeepsItsWords) {
  Rig rig;
  // Five seconds of tone, so the audio is still playing when the errors are injected.
  rig.audio->set_devices({SimAudioDevice{.name = "Test Mic", .wav = tone_wav(rig.dir, 48000, 2, 5.0)}});
  rig.audio->set_default("Test Mic");
  rig.start();
  // Frames prove that the stream is running; an error injected earlier might find no stream to
  // reach.
  ASSERT_TRUE(testkit::eventually([&] { return rig.audio->frames_delivered() > 0; }, 5s));
  {
    // An overrun is only reported; the session goes on.
    testkit::CapturedStderr err;
    EXPECT_EQ(rig.audio->inject_error(platform::StreamErrorKind::Xrun), 1u);
    // Waits for the printed line first, so the recording flag is read after the overrun was
    // handled and not before.
    ASSERT_TRUE(testkit::eventually([&] { return err.text().find("] Audio stream error: ") != std::string::npos; }, 5s));
    EXPECT_TRUE(rig.session->with([&] { return rig.session->recording; }));
  }
  // Taken just before the loss as the lower bound for the recorded stamp.
  const auto before = std::chrono::system_clock::now();
  rig.audio->inject_error(platform::StreamErrorKind::DeviceUnavailable);
  // The test never calls release() here. The flag can fall only through input_lost and
  // release_after_input_loss(), which is the path being checked.
  ASSERT_TRUE(testkit::eventually([&] { return !rig.session->with([&] { return rig.session->recording; }); }, 5s));
  rig.join();  // the capture leaves within its poll
  EXPECT_EQ(rig.audio->open_streams(), 0u);
  EXPECT_EQ(rig.session->with([&] { return rig.session->overlay; }), std::vector<std::string>{std::string(INPUT_LOST_MESSAGE)});
  EXPECT_EQ(rig.session->with([&] { return rig.session->fields["input_lost"]; }), "device_unavailable");
  const auto lost = rig.session->with([&] { return rig.session->lost; });
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->first, 1u);
  EXPECT_GE(lost->second, hold_stamp(before));
  EXPECT_EQ(rig.session->with([&] { return rig.session->dev; }),
            std::vector<std::string>{"[Audio] Input lost during session 1; releasing."});
  // A loss reported for a session that already ended changes nothing.
  release_after_input_loss(rig.session->loss_link(), 1);
  // Still the single message from the first loss, because is_current_recording is false by now.
  EXPECT_EQ(rig.session->with([&] { return rig.session->overlay.size(); }), 1u);
  // The clock's epoch would count as 0 but is stamped 1, so even the earliest time gives a stamp
  // other than zero.
  EXPECT_EQ(hold_stamp(std::chrono::system_clock::time_point{}), 1u);
}

}  // namespace
}  // namespace dictation::capture

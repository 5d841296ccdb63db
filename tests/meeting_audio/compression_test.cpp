// The compression sweep over an owner folder: the real converter (this
// program in its converter mode), fake converters that fail, lie, hang or race
// a deletion, headers that disagree with their files, and requests that pile
// up during a sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>

#include "host/app.h"
#include "meeting_audio/aac_converter.h"
#include "meeting_audio/audio_codec.h"
#include "meeting_audio/meeting_audio_state.h"
#include "meeting_audio/wav_header.h"
#include "meetings/store.h"
#include "support/asset_table.h"
#include "support/captured_stderr.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/sim_desktop.h"
#include "support/temp_dir.h"
#include "support/wav_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace audio = meeting_audio;
namespace codec = meeting_audio::audio_codec;
namespace wav = testkit::wav;
namespace fs = std::filesystem;

// Speech-like: 300 Hz bursts at RMS 0.01 over a faint noise floor.
std::vector<int32_t> speech(double seconds) {
  // A fixed seed makes every call give the same noise. The top 24 bits of the seed become a value
  // in [-0.5, 0.5), so the noise stays within ±0.001.
  uint32_t seed = 7;
  return wav::samples(static_cast<uint64_t>(seconds * 16000), [&](uint64_t n) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(seed >> 8) / (1u << 24) - 0.5) * 0.002;
    // Bursts fill the first half of each second (8000 samples on, 8000 off), so the RMS over whole
    // seconds is about 0.01 / √2 = 0.007, not 0.01.
    const bool burst = (n / 8000) % 2 == 0;
    return noise + (burst ? 0.01 * std::sqrt(2.0) * std::sin(2 * M_PI * 300.0 * n / 16000.0) : 0.0);
  });
}

// A file that can't be opened reads as an empty string. The hung-converter test relies on this for
// a missing pid file and for a process that has left /proc.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Decoded {
  double seconds = 0;
  double rms = 0;
  int channels = 0;
  std::string codec;
};

// Decodes the whole file and measures what came out, so the length and loudness are those of the
// audio itself and not of what the container claims. A failed decode is reported but still
// returns.
Decoded decode(const fs::path& path) {
  Decoded d;
  uint64_t n = 0;
  double sum = 0;
  codec::DecodeHandlers h;
  // Starts at 1 so that the division below stays defined when decoding fails before on_start gives
  // the real rate.
  int rate = 1;
  h.on_start = [&](const codec::StreamInfo& s) {
    rate = s.sample_rate;
    d.channels = s.source_channels;
    d.codec = s.codec;
  };
  h.on_samples = [&](std::span<const float> x) {
    n += x.size();
    for (float v : x) sum += static_cast<double>(v) * v;
  };
  EXPECT_TRUE(codec::decode(path, h)) << path;
  d.seconds = static_cast<double>(n) / rate;
  d.rms = n ? std::sqrt(sum / n) : 0;
  return d;
}

// The store exists from construction, but the App and the sweep's state only from start(). Tests
// therefore lay out their meetings first, call start() with their options, and then sweep. Calling
// TearDown() and start() again within one test stands for a restart of the program.
class CompressionTest : public ::testing::Test {
 protected:
  CompressionTest() {
    meetings::StoreEnv env;
    env.data_dir = [this]() -> std::optional<fs::path> { return dir_.path() / "data"; };
    env.now_ms = [] { return uint64_t{1767225600000}; };
    // Announcements made during a sweep arrive on another thread than the test's, hence the lock
    // here and in updated().
    env.announce = [this](const std::string& id) {
      std::lock_guard lock(mu_);
      updated_.push_back(id);
    };
    store_ = std::make_shared<meetings::MeetingStore>(env);
    owner_ = *store_->owner_dir(USER);
  }

  // Tests also call this in mid-test, before any start() or after an earlier one, so it must cope
  // with a null state_ and with being run twice. The sweep is stopped before the App goes because
  // it works on that App.
  void TearDown() override {
    if (state_) state_->compression.stop();
    app_.reset();
  }

  // The App with the meeting store and the sweep's state; `tweak` changes the
  // sweep's options first.
  void start(const std::function<void(audio::CompressionOptions&)>& tweak = {}) {
    audio::CompressionOptions o;
    o.converter = {testkit::sorvane_binary(), std::string(meeting_audio::aac_converter::CONVERTER_FLAG)};
    // The options are moved into the state just below, so this is the last point at which a test
    // can change them.
    if (tweak) tweak(o);
    host::Builder builder;
    state_ = std::make_shared<meeting_audio::MeetingAudioState>(std::move(o));
    builder.manage(store_).manage(state_).desktop(testkit::sim_desktop());
    host::ShellConfig sc;
    sc.product_name = "Sorvane";
    sc.version = "1.0.15";
    sc.identifier = "com.tenwick.sorvane";
    sc.files = assets_.files();
    auto built = builder.build(sc);
    ASSERT_TRUE(built) << built.error().message;
    app_ = std::move(built->app);
    std::lock_guard lock(mu_);
    updated_.clear();  // the store's own announcements while the meetings were made
  }

  // A meeting made by the store, with that source and status and, unless
  // `samples` is null, a 16 kHz mono WAV; answers its id.
  std::string meeting(const std::string& source, const std::string& status, const std::vector<int32_t>* samples) {
    // The status is set by a second step through update(), since create() takes only the source.
    // The WAV goes in under the fixed name audio.wav; with null samples the caller writes its own,
    // for example with another format or a wrong header.
    auto made = store_->create(USER, "Weekly", 1767225600000, source, meetings::Mode::Cloud);
    EXPECT_TRUE(made) << made.error().message;
    EXPECT_TRUE(store_->update(USER, made->id, [&](meetings::Meeting& m) { m.status = status; }));
    if (samples) wav::write(made->dir / "audio.wav", {}, *samples);
    return made->id;
  }
  fs::path folder(const std::string& id) const { return owner_ / id; }

  // A converter script; "$REAL" runs the real one with the same words.
  fs::path script(const std::string& name, const std::string& body) {
    // REAL holds the program and its flag in one string. Bodies use it unquoted so that the shell
    // splits it into two words, which needs a program path without spaces. Calling this again with
    // the same name replaces the script in place, so a running App picks up the new body at its
    // next conversion.
    const fs::path path = dir_.path() / name;
    testkit::write_file(path, "#!/bin/sh\nREAL=\"" + testkit::sorvane_binary() + " " +
                                  std::string(meeting_audio::aac_converter::CONVERTER_FLAG) + "\"\n" + body + "\n");
    // The sweep starts the script directly through its #! line, so it needs the execute bit.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // compress_finished() returns while the work goes on elsewhere, so this waits for idle; without
  // it, the checks would look at half-done folders. A timeout fails the test but leaves only this
  // helper, not the calling test.
  void sweep(const std::string& user = USER) {
    audio::compress_finished(*app_, user);
    ASSERT_TRUE(testkit::eventually([&] { return state_->compression.idle(); }, 60s));
  }

  std::vector<std::string> updated() {
    std::lock_guard lock(mu_);
    return updated_;
  }

  // The folder must hold exactly these names, so a leftover temporary file fails the check as
  // surely as a missing one. Both lists are sorted because directory order is unspecified.
  static bool only(const fs::path& folder, std::vector<std::string> names) {
    std::vector<std::string> found;
    for (auto& e : fs::directory_iterator(folder)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    return found == names;
  }

  static constexpr const char* USER = "user-1";
  // Members are destroyed in reverse order, so the folder, the mutex and the list outlast the
  // store and the App, whose callbacks and files depend on them.
  testkit::TempDir dir_;
  std::mutex mu_;
  std::vector<std::string> updated_;
  std::shared_ptr<meetings::MeetingStore> store_;
  fs::path owner_;
  testkit::AssetTable assets_{{{"/index.html", "<div id=root></div>"}}};
  std::shared_ptr<meeting_audio::MeetingAudioState> state_;
  std::unique_ptr<host::App> app_;
};

TEST_F(CompressionTest, CompressesFinishedMeetingsAndLeavesTheRestAlone) {
  // Long enough for the leveling (its noise floor looks 3 s either side) and the length checks to mean
  // something; short enough to encode fast.
  const auto talk = speech(6);
  const auto short_clip = speech(2);
  const std::string recorded = meeting("recording", "ready", &talk);
  // An id in upper-case hexadecimal is a meeting id too.
  const std::string lower = meeting("import", "stopped", nullptr);
  // The folder's name is the meeting's id, so renaming the folder is enough to give the meeting an
  // upper-case id. The WAV is written after the rename, into the new path.
  std::string imported = lower;
  std::transform(imported.begin(), imported.end(), imported.begin(), ::toupper);
  fs::rename(folder(lower), folder(imported));
  wav::write(folder(imported) / "audio.wav", {}, talk);
  // Its status and audio would qualify; only the busy callback given to start() holds it back.
  const std::string busy = meeting("recording", "ready", &short_clip);
  const std::string active = meeting("recording", "transcribing", &short_clip);
  const std::string unreadable = meeting("recording", "ready", &short_clip);
  // Cut-off JSON: a meeting whose status can't be read must be skipped, and without a message, as
  // the empty stderr below checks.
  testkit::write_file(folder(unreadable) / "meeting.json", "{");
  // 36 characters, as long as a hyphenated UUID, but with letters outside hexadecimal, so a check
  // of the length alone would let it through.
  const std::string odd_name = "not-a-meeting-id-but-thirty-six-long";
  fs::create_directories(folder(odd_name));
  wav::write(folder(odd_name) / "audio.wav", {}, short_clip);
  const std::string record = slurp(folder(recorded) / "meeting.json");
  start([&](audio::CompressionOptions& o) { o.busy = [&](const std::string& id) { return id == busy; }; });

  testkit::CapturedStderr err;
  sweep();
  EXPECT_TRUE(err.lines().empty()) << err.text();

  for (const std::string& id : {recorded, imported}) {
    ASSERT_TRUE(only(folder(id), {"audio.m4a", "meeting.json"})) << id;
    // The length is checked twice: as the container states it, and as counted from the decoded
    // samples. Either could be wrong alone.
    auto stated = codec::container_seconds(folder(id) / "audio.m4a");
    ASSERT_TRUE(stated);
    EXPECT_NEAR(*stated, 6.0, 0.1);
    const Decoded d = decode(folder(id) / "audio.m4a");
    EXPECT_NEAR(d.seconds, 6.0, 0.1);
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.codec, "aac");
  }
  // The sweep must not rewrite the meeting's record, so the file is compared byte for byte with
  // its state before.
  EXPECT_EQ(slurp(folder(recorded) / "meeting.json"), record);
  // Only the recording was leveled (speech at 0.01 wants gain 10); the import keeps its level.
  EXPECT_GT(decode(folder(recorded) / "audio.m4a").rms, 0.04);
  // Half of the clip is silence but for noise, so the import comes out near 0.007 and the
  // recording, at gain 10, near 0.07. The limits of 0.01 and 0.04 lie between the two.
  EXPECT_LT(decode(folder(imported) / "audio.m4a").rms, 0.01);

  // Sorted because the sweep's order over the folders isn't fixed. The equality also shows that
  // each compressed meeting is announced once and a skipped one not at all.
  auto events = updated();
  std::sort(events.begin(), events.end());
  std::vector<std::string> compressed = {recorded, imported};
  std::sort(compressed.begin(), compressed.end());
  EXPECT_EQ(events, compressed);
  for (const std::string& id : {busy, active, unreadable, odd_name}) {
    EXPECT_TRUE(fs::exists(folder(id) / "audio.wav") && !fs::exists(folder(id) / "audio.m4a")) << id;
  }

  // A folder holding both: the sweep still converts its WAV and replaces the older M4A.
  const fs::path old_m4a = folder(recorded) / "audio.m4a";
  // These bytes aren't audio, so a decodable file of 2 s afterwards can only come from the new
  // WAV.
  testkit::write_file(old_m4a, "older");
  wav::write(folder(recorded) / "audio.wav", {}, short_clip);
  sweep();
  EXPECT_TRUE(only(folder(recorded), {"audio.m4a", "meeting.json"}));
  EXPECT_NEAR(decode(old_m4a).seconds, 2.0, 0.1);
}

TEST_F(CompressionTest, AFailedMeetingKeepsItsWavUntilTheProgramRestarts) {
  const auto talk = speech(4);
  const fs::path short_wav = dir_.path() / "short.wav";
  wav::write(short_wav, {}, speech(2));
  // The converter gets "-f m4af -d aac -b 32000 -c 1", then the input as $9 and the output as
  // ${10}. The braces matter: $10 would mean $1 followed by a 0. The second member is the script's
  // body, and an empty one stands for a converter that doesn't exist.
  struct Row {
    const char* name;
    std::string body;
    std::string reason;
    wav::Format format = {};
  } rows[] = {
      {"gets a stereo recording", "exec $REAL \"$@\"", "unexpected WAV format", {.channels = 2}},
      {"fails", "echo '  boom ' >&2; exit 1", "afconvert: boom"},
      {"writes half as long", "exec $REAL -f m4af -d aac -b 32000 -c 1 " + short_wav.string() + " \"${10}\"",
       "the M4A is 2.0 s, the WAV 4.0 s"},
      {"writes no audio", "echo nonsense > \"${10}\"", "the M4A couldn't be read back"},
      {"writes nothing", "exit 0", "the M4A couldn't be read back"},
      {"is killed", "kill -9 $$", "afconvert: ended by signal 9"},
      {"exits quietly", "exit 3", "afconvert: exited with code 3"},
      {"is missing", "", "No such file or directory"},
  };
  std::string id;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    // Earlier rows leave their WAV behind, and a new state has no memory of their failure. Without
    // this, the next sweep would take them up again and print more than one line.
    fs::remove_all(owner_);
    id = meeting("recording", "ready", nullptr);
    wav::write(folder(id) / "audio.wav", row.format, talk);
    const std::string before = slurp(folder(id) / "audio.wav");
    const fs::path converter = row.body.empty() ? dir_.path() / "nowhere" : script("converter", row.body);
    start([&](audio::CompressionOptions& o) { o.converter = {converter.string()}; });

    testkit::CapturedStderr err;
    sweep();
    // Exactly one line per failure, with the reason at its end. What the converter writes to
    // stderr is trimmed: "  boom " is reported as "boom".
    EXPECT_EQ(err.lines(), std::vector<std::string>{"[Meetings] Kept the WAV for " + id + ": " + row.reason});
    EXPECT_TRUE(only(folder(id), {"audio.wav", "meeting.json"}));
    EXPECT_EQ(slurp(folder(id) / "audio.wav"), before);
    // The failure is remembered by id in the running state, which is what makes the second sweep
    // below pass the meeting by.
    EXPECT_TRUE(state_->compression.has_failed(id));
    EXPECT_TRUE(updated().empty());

    // Not tried again in this run, even once the cause has gone...
    if (!row.body.empty()) script("converter", "exec $REAL \"$@\"");
    sweep();
    EXPECT_TRUE(fs::exists(folder(id) / "audio.wav"));
    // The capture covers both sweeps, so one line in total means that the second one said nothing.
    EXPECT_EQ(err.lines().size(), 1u);
  }
  // ...but after a restart.
  TearDown();
  // The id is that of the last row, so that row has to be one whose WAV can be converted: a stereo
  // recording would fail again here. start() makes a new state, and the failure is forgotten with
  // the old one.
  start([&](audio::CompressionOptions& o) { o.converter = {script("converter", "exec $REAL \"$@\"").string()}; });
  sweep();
  EXPECT_TRUE(only(folder(id), {"audio.m4a", "meeting.json"}));
}

TEST_F(CompressionTest, AHungConverterFailsItsMeetingAndTheSweepGoesOn) {
  // The budget follows the length: half a second for half a second of audio, 5 s for 5 s, so that
  // the shell has time to start its child and the real converter time to finish on a loaded machine.
  const auto half = speech(0.5), five = speech(5);
  const std::string hung = meeting("recording", "ready", &half);
  const std::string fine = meeting("import", "ready", &five);
  const fs::path pid_file = dir_.path() / "sleeper.pid";
  // Only the hung meeting's path matches the case; the other goes on to the real converter. The
  // sleep runs as a child in the background, so stopping the shell alone would leave it alive, and
  // its number is kept to check that it isn't.
  const fs::path converter = script("converter", "case \"$9\" in *" + hung + "*) sleep 30 & echo $! > " +
                                                      pid_file.string() + "; wait ;; esac\nexec $REAL \"$@\"");
  start([&](audio::CompressionOptions& o) {
    o.converter = {converter.string()};
    // With no base, the budget is the audio length alone: 0.5 s × 1000 ms = 500 ms, which is the
    // "0.5 s" in the expected message.
    o.converter_base = 0ms;
    o.converter_per_audio_second = 1000ms;
  });
  testkit::CapturedStderr err;
  sweep();
  EXPECT_EQ(err.lines(), std::vector<std::string>{"[Meetings] Kept the WAV for " + hung +
                                                  ": afconvert: took longer than 0.5 s and was stopped"});
  EXPECT_TRUE(only(folder(hung), {"audio.wav", "meeting.json"}));
  EXPECT_TRUE(only(folder(fine), {"audio.m4a", "meeting.json"}));
  // What the converter started went with it (gone, or a zombie left for init). A converter stopped
  // before it wrote its child's number started nothing that could outlive it.
  const std::string pid = slurp(pid_file).substr(0, slurp(pid_file).find('\n'));
  if (pid.empty()) return;
  const std::string stat = "/proc/" + pid + "/stat";
  EXPECT_TRUE(testkit::eventually([&] {
    const std::string line = slurp(stat);
    // The state letter follows the process name, as in "1234 (sleep) S 1". The name may itself
    // hold spaces or brackets, so the search starts from the last ")" and skips two characters to
    // the letter.
    return line.empty() || line.substr(line.rfind(')') + 2, 1) == "Z";
  }, 5s));
}

TEST_F(CompressionTest, AudioDeletedDuringConversionTakesTheNewM4aWithIt) {
  const auto clip = speech(3);
  const std::string id = meeting("import", "ready", &clip);
  // The conversion itself succeeds, and the WAV goes before the converter returns. The sweep must
  // notice this before it puts the M4A in place, or audio that was deleted would come back in
  // another format.
  const fs::path converter = script("converter", "$REAL \"$@\" || exit 1\nrm \"$(dirname \"$9\")/audio.wav\"");
  start([&](audio::CompressionOptions& o) { o.converter = {converter.string()}; });
  testkit::CapturedStderr err;
  sweep();
  EXPECT_EQ(err.lines(), std::vector<std::string>{"[Meetings] Kept the WAV for " + id + ": the audio was deleted meanwhile"});
  EXPECT_TRUE(only(folder(id), {"meeting.json"}));
}

TEST_F(CompressionTest, AWavHeaderThatDisagreesWithItsFileIsRepairedFirst) {
  // A recorder cut off after its last header update: the header says 2 s, the
  // file holds 4 s; or the size was never written at all.
  const auto talk = speech(4);
  const std::string data = wav::pcm({}, talk);
  const struct {
    const char* name;
    // 16000 samples × 2 bytes × 2 s = 64000 bytes declared, while the data is 128000 bytes. The
    // message must give both numbers.
    uint32_t declared;
  } rows[] = {{"stale", 16000 * 2 * 2}, {"never written", 0xFFFFFFFF}, {"zero", 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The folders of earlier rows stay, but they hold only an M4A by now, so later sweeps have
    // nothing to say about them.
    TearDown();
    const std::string id = meeting("recording", "ready", nullptr);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the sweep can read it.
    std::ofstream(folder(id) / "audio.wav", std::ios::binary) << wav::header({}, row.declared) << data;
    start();
    testkit::CapturedStderr err;
    sweep();
    EXPECT_EQ(err.lines(), std::vector<std::string>{"[Meetings] Repaired the WAV header for " + id + ": it gave " +
                                                    std::to_string(row.declared) + " bytes of audio, the file holds " +
                                                    std::to_string(data.size())});
    ASSERT_TRUE(only(folder(id), {"audio.m4a", "meeting.json"}));
    // 4 s and not 2 s: the conversion used all the audio in the file, not the length first
    // declared.
    EXPECT_NEAR(decode(folder(id) / "audio.m4a").seconds, 4.0, 0.1);
  }
}

TEST_F(CompressionTest, RequestsDuringASweepCollapseIntoOneForTheLastUser) {
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool open = false;
  std::vector<std::string> users;  // of each sweep, under gate_mu
  start([&](audio::CompressionOptions& o) {
    // Looking up the owner's folder is used as the gate: each sweep records its user here and then
    // waits. The wait releases gate_mu, so swept() can read the list meanwhile, and it ends after
    // 10 s even if the gate never opens.
    o.store.owner_dir = [&](host::App&, const std::string& user) {
      std::unique_lock lock(gate_mu);
      users.push_back(user);
      gate_cv.wait_for(lock, 10s, [&] { return open; });
      return store_->owner_dir(user);
    };
  });
  auto swept = [&] {
    std::lock_guard lock(gate_mu);
    return users;
  };
  audio::compress_finished(*app_, "u1");
  // The first sweep must be inside the gate before the other requests come, or they might not find
  // a sweep running.
  ASSERT_TRUE(testkit::eventually([&] { return swept().size() == 1; }));
  for (const char* user : {"u2", "u3", "u4"}) audio::compress_finished(*app_, user);
  {
    std::lock_guard lock(gate_mu);
    open = true;
  }
  gate_cv.notify_all();
  ASSERT_TRUE(testkit::eventually([&] { return state_->compression.idle(); }));
  // Only one request is kept waiting, and a newer one replaces it: u4 takes the place of u3, which
  // took that of u2.
  EXPECT_EQ(swept(), (std::vector<std::string>{"u1", "u4"}));
}

TEST_F(CompressionTest, ExitStopsTheSweepAndLeavesTheWav) {
  const auto clip = speech(1);
  const std::string id = meeting("recording", "ready", &clip);
  const fs::path started = dir_.path() / "started";
  // The marker file tells the test that the converter is running. exec makes the sleep take over
  // the shell's own process, so there is no child to think of here.
  const fs::path converter = script("converter", "touch " + started.string() + "\nexec sleep 30");
  start([&](audio::CompressionOptions& o) { o.converter = {converter.string()}; });
  testkit::CapturedStderr err;
  audio::compress_finished(*app_, USER);
  ASSERT_TRUE(testkit::eventually([&] { return fs::exists(started); }));
  const auto t0 = std::chrono::steady_clock::now();
  state_->compression.stop();
  // Far below the 30 s sleep, so stop() must end the converter instead of waiting for it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_TRUE(state_->compression.idle());
  EXPECT_TRUE(only(folder(id), {"audio.wav", "meeting.json"}));
  EXPECT_TRUE(err.lines().empty());
  // A conversion cut short by exit is not a failure: it prints nothing and leaves no mark against
  // the meeting.
  EXPECT_FALSE(state_->compression.has_failed(id));
  audio::compress_finished(*app_, USER);  // ignored from now on
  EXPECT_TRUE(state_->compression.idle());
}

TEST(CompressionLengths, TheM4aMayDifferByATenthOfAPercentAndASecond) {
  // The allowance grows with the WAV's length and is the same both ways. At 600 s a gap of 2.2 s
  // passes and 2.3 s doesn't; at 60 s, 1.12 s passes and 1.2 s doesn't. A WAV of no length still
  // allows a full second.
  const struct {
    double m4a, wav;
    bool agree;
  } rows[] = {{597.8, 600, true}, {602.2, 600, true}, {597.7, 600, false}, {602.3, 600, false},
              {60.0, 60.0, true}, {61.12, 60, true},  {58.8, 60, false},   {1.0, 0.0, true}};
  for (const auto& row : rows) EXPECT_EQ(audio::lengths_agree(row.m4a, row.wav), row.agree) << row.m4a << " " << row.wav;
}

TEST(WavHeader, TheDataInTheFileDecides) {
  testkit::TempDir dir;
  const fs::path path = dir.path() / "audio.wav";
  const std::string data(32000, '\1');  // one second of 16-bit mono
  // A RIFF chunk is a four-letter id, a little-endian 32-bit size and the body. A body of odd
  // length gets a padding byte that the size doesn't count: "INFOabc" gives size 7 and 8 bytes.
  auto chunk = [](const std::string& id, const std::string& body) {
    std::string c = id;
    wav::put_le(c, body.size(), 4);
    return c + body + (body.size() % 2 ? std::string(1, '\0') : "");
  };
  // data_bytes is what the file really holds, in whole 2-byte frames: 31999 bytes count as 31998,
  // and a stray byte after 32000 is ignored. Neither counts as disagreement. Well-formed chunks
  // after the data aren't taken for audio.
  const struct {
    const char* name;
    std::string bytes;
    uint64_t data_bytes;
    bool agrees;
  } rows[] = {
      {"canonical", wav::header({}, 32000) + data, 32000, true},
      {"trailing chunks", wav::header({}, 32000) + data + chunk("LIST", "INFOabc") + chunk("id3 ", "x"), 32000, true},
      {"stale size", wav::header({}, 3200) + data, 32000, false},
      {"size past the end", wav::header({}, 64000) + data, 32000, false},
      {"half a frame over", wav::header({}, 32000) + data + "\1", 32000, true},
      {"odd declared size", wav::header({}, 31999) + data.substr(0, 31999), 31998, true},
  };
  for (const auto& row : rows) {
    testkit::write_file(path, row.bytes);
    auto layout = meeting_audio::wav_header::inspect(path);
    ASSERT_TRUE(layout) << row.name << ": " << layout.error().message;
    EXPECT_EQ(layout->data_bytes, row.data_bytes) << row.name;
    EXPECT_EQ(layout->header_agrees(), row.agrees) << row.name;
    // 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk header.
    EXPECT_EQ(layout->data_offset, 44u) << row.name;
    if (!row.agrees) {
      ASSERT_TRUE(meeting_audio::wav_header::repair(path, *layout)) << row.name;
      auto again = meeting_audio::wav_header::inspect(path);
      ASSERT_TRUE(again);
      EXPECT_TRUE(again->header_agrees()) << row.name;
      // Both rows that get here hold 32000 bytes, thus one second, whether their header declared
      // too little or too much.
      EXPECT_DOUBLE_EQ(again->seconds(), 1.0) << row.name;
      EXPECT_EQ(slurp(path).substr(44), data) << row.name;  // the samples untouched
    }
  }
  // The header cut at 36 bytes ends just before its data chunk. The last row gives its length of
  // 12 explicitly because the literal contains zero bytes, which would otherwise end the string
  // early.
  const struct {
    const char* name;
    std::string bytes;
    std::string error;
  } bad[] = {
      {"not RIFF", "RIFX" + wav::header({}, 0).substr(4), "not a RIFF WAVE file"},
      {"empty", "", "not a RIFF WAVE file"},
      {"no data chunk", wav::header({}, 0).substr(0, 36), "the WAV header is damaged"},
      {"data before format", std::string("RIFF\4\0\0\0WAVE", 12) + chunk("data", "ab"), "the WAV header is damaged"},
  };
  for (const auto& row : bad) {
    testkit::write_file(path, row.bytes);
    auto layout = meeting_audio::wav_header::inspect(path);
    ASSERT_FALSE(layout) << row.name;
    EXPECT_EQ(layout.error().message, row.error) << row.name;
  }
}

}  // namespace

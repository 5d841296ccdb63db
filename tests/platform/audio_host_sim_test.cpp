/*
 * Checks the simulated audio host, first directly and then through the desktop that owns one.
 * Devices are declared first, a default is chosen by name, and the default's config is passed back
 * to open a stream whose callbacks deliver buffers or errors. The same set-up is then driven with
 * JSON controls, which return whether they were accepted. Callback results are shared with the
 * test body, so they sit behind a mutex or an atomic and are read after a bounded wait.
 */
#include "platform/sim/audio_host_sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/sim/desktop_sim.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace platform::sim {
namespace {

using namespace std::chrono_literals;

TEST(SimAudioHost, PlaysItsWavInTheDevicesFormat) {
  testkit::TempDir dir;
  const auto path = dir.path() / "two.wav";
  ASSERT_TRUE(write_wav(path, {8000, 1, {0.5f, -1.0f, 0.0f, 1.0f}}, true));
  struct Row {
    SampleFormat format;
    std::vector<double> expected;
  };
  // The same four samples as each format carries them. For I16, 0.5 * 32767 = 16383.5 is expected
  // as 16384, and -1.0 gives -32767, not -32768. For U16 the range is shifted up: (0.5 + 1) / 2 *
  // 65535 = 49151.25 gives 49151, and silence sits at 32768.
  const std::vector<Row> table = {{SampleFormat::F32, {0.5, -1.0, 0.0, 1.0}},
                                  {SampleFormat::I16, {16384, -32767, 0, 32767}},
                                  {SampleFormat::U16, {49151, 0, 32768, 65535}}};
  for (const auto& row : table) {
    SCOPED_TRACE(sample_format_name(row.format));
    auto audio = make_audio_host(std::make_shared<CallLog>());
    // Four mono frames at two frames a buffer must arrive as exactly two buffers.
    audio->set_devices({{.name = "Mic", .wav = path, .format = row.format, .buffer_frames = 2, .realtime = false}});
    audio->set_default("Mic");
    auto device = audio->default_input();
    ASSERT_TRUE(device);
    auto config = audio->default_input_config(*device);
    ASSERT_TRUE(config);
    EXPECT_EQ(describe(*config), "InputConfig { channels: 1, sample_rate: 8000, sample_format: " +
                                     sample_format_name(row.format) + " }");
    // The callback captures these by reference. They are declared before the stream, so they are
    // destroyed after it.
    std::mutex mu;
    std::vector<double> got;
    size_t buffers = 0;
    auto stream = audio->build_input_stream(
        *device, *config,
        [&](const AudioBuffer& buffer) {
          std::lock_guard<std::mutex> lock(mu);
          ++buffers;
          std::visit([&](auto span) { for (auto s : span) got.push_back(static_cast<double>(s)); }, buffer);
        },
        [](const StreamError&) {});
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->play());
    ASSERT_TRUE(audio->wait_until_played(2s));
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(buffers, 2u);
    EXPECT_EQ(got, row.expected);
  }
}

TEST(SimAudioHost, TheTestControlUnplugsEveryOpenStream) {
  SimDesktop desktop;
  desktop.audio().set_devices({{.name = "Mic"}});
  desktop.audio().set_default("Mic");
  auto device = desktop.audio().default_input();
  ASSERT_TRUE(device);
  std::atomic<int> unplugged{0};
  auto stream = desktop.audio().build_input_stream(*device, {48000, 2, SampleFormat::F32}, [](const AudioBuffer&) {},
                                                    [&](const StreamError& e) {
                                                      if (e.kind == StreamErrorKind::DeviceUnavailable) ++unplugged;
                                                    });
  ASSERT_TRUE(stream);
  // The stream counts as open from the moment it is built; play() is not called in this test.
  EXPECT_EQ(desktop.dump()["audio"]["state"]["streams"], 1);
  EXPECT_TRUE(desktop.apply_control({{"facility", "audio"}, {"action", "unplug"}}));
  EXPECT_TRUE(testkit::eventually([&] { return unplugged.load() == 1; }, 2s));
  // An unknown action is refused, even for a facility that exists.
  EXPECT_FALSE(desktop.apply_control({{"facility", "audio"}, {"action", "explode"}}));
  // The arrow reaches the owning pointer inside the result, so this destroys the stream and the
  // open count falls to zero.
  stream->reset();
  EXPECT_EQ(desktop.audio().open_streams(), 0u);
}

TEST(SimAudioHost, TheTestControlGivesTheDesktopItsMicrophones) {
  testkit::TempDir dir;
  const auto path = dir.path() / "speech.wav";
  ASSERT_TRUE(write_wav(path, {8000, 1, {0.25f, 0.5f}}, true));
  SimDesktop desktop;
  const nlohmann::json mics = {{"facility", "audio"},
                               {"action", "devices"},
                               {"devices", {{{"name", "Desk Mic"}, {"wav", path.string()}, {"format", "i16"}},
                                            {{"name", "Speakers"}, {"input", false}}}},
                               {"default", "Desk Mic"}};
  ASSERT_TRUE(desktop.apply_control(mics));
  auto listed = desktop.audio().devices();
  ASSERT_TRUE(listed);
  // Fatal on a mismatch, because the next check indexes the second device.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_FALSE((*listed)[1].supports_input);
  auto device = desktop.audio().default_input();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name, "Desk Mic");
  auto config = desktop.audio().default_input_config(*device);
  ASSERT_TRUE(config);
  EXPECT_EQ(describe(*config), "InputConfig { channels: 1, sample_rate: 8000, sample_format: i16 }");

  // A wrong control changes nothing.
  for (const nlohmann::json& wrong : {nlohmann::json{{"devices", "Desk Mic"}},
                                      nlohmann::json{{"devices", {{{"name", "X"}, {"format", "f64"}}}}},
                                      nlohmann::json{{"devices", {{{"name", 7}}}}},
                                      nlohmann::json{{"devices", nlohmann::json::array()}, {"default", 3}}}) {
    // The loop variable is const, so the shared facility and action keys go into a copy. That
    // leaves each row showing just its own mistake.
    nlohmann::json control = wrong;
    control["facility"] = "audio";
    control["action"] = "devices";
    EXPECT_FALSE(desktop.apply_control(control)) << wrong.dump();
  }
  // The last wrong control has a valid empty list beside a bad default. Had the list been applied
  // before the default was checked, no default microphone would be left here.
  EXPECT_EQ(desktop.audio().default_input()->name, "Desk Mic");

  ASSERT_TRUE(desktop.apply_control({{"facility", "audio"}, {"action", "devices"}, {"devices", nlohmann::json::array()}}));
  EXPECT_FALSE(desktop.audio().default_input());
}

}  // namespace
}  // namespace platform::sim

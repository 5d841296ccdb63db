// Capture bench: how soon a press gets audio into the recognizer's queue, what
// one microphone buffer costs on the audio thread, and how many audio frames
// a realtime session sends per second to a loopback speech server.
//
//   build/bench/bench_capture [runs=20] [chunks=3000]
//
// press_to_first_chunk_ms: median time from the capture thread's start to its
//   first chunk queued, with a simulated 48 kHz stereo microphone that
//   delivers 10 ms buffers at real pace (so about 10 ms of it is the first
//   buffer filling).
// chunk_cost_us: mean cost of one 10 ms buffer of 48 kHz stereo float: the
//   16-bit conversion, the meter and the conversion to 16 kHz mono.
// realtime_frames_per_second: audio frames the sender gets through a
//   loopback WebSocket per second when the queue is full.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "dictation/audio_capture.h"
#include "dictation/realtime_session.h"
#include "platform/sim/audio_host_sim.h"
#include "support/speech_server.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double press_to_first_chunk_ms(const std::filesystem::path& wav) {
  auto audio = platform::sim::make_audio_host(std::make_shared<platform::sim::CallLog>());
  audio->set_devices({{.name = "Test Mic", .wav = wav}});
  audio->set_default("Test Mic");
  auto meter = std::make_shared<overlay::audio_visualizer::Meter>();
  std::mutex mu;
  bool recording = true;
  Clock::time_point first{};
  dictation::capture::CaptureLink link;
  link.is_recording_active = [&] { std::lock_guard<std::mutex> l(mu); return recording; };
  link.current_session = [] { return uint64_t{1}; };
  link.publish_queue = [](uint64_t, std::shared_ptr<dictation::AudioQueue>) { return true; };
  link.start_recognizer = [](uint64_t, uint32_t, uint16_t) { return std::make_shared<dictation::AudioQueue>(); };
  link.raise_completed = [](uint64_t) {};
  link.input_lost = [](uint64_t) {};
  link.emit = [](const std::string&, const nlohmann::ordered_json&) {};
  link.dev_log = [](const std::string&) {};
  link.field = [](uint64_t, std::string_view, std::string_view) {};
  link.mark = [&](uint64_t, std::string_view mark) {
    if (mark == "first_frame_queued_for_asr") {
      std::lock_guard<std::mutex> l(mu);
      first = Clock::now();
      recording = false;
    }
  };
  const auto pressed = Clock::now();
  std::thread capture([&] { dictation::capture::start_audio_capture({audio, meter, std::nullopt}, link, 1); });
  capture.join();
  return std::chrono::duration<double, std::milli>(first - pressed).count();
}

double chunk_cost_us(size_t chunks) {
  overlay::audio_visualizer::Meter meter;
  overlay::audio_visualizer::FrameClock clock(Clock::time_point{});
  std::vector<float> buffer(960);
  size_t t = 0;
  double total_us = 0;
  for (size_t c = 0; c < chunks; ++c) {
    for (size_t i = 0; i < 480; ++i, ++t) {
      const float x = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * t / 48000.0));
      buffer[2 * i] = buffer[2 * i + 1] = x;
    }
    const auto start = Clock::now();
    dictation::AudioChunk chunk(buffer.size());
    std::transform(buffer.begin(), buffer.end(), chunk.begin(), dictation::capture::f32_to_i16);
    auto frame = meter.on_audio_chunk(buffer, 2, 48000, clock, Clock::time_point{} + 10ms * (c + 1));
    auto mono = dictation::elevenlabs::normalize_audio_chunk(chunk, 48000, 2, 16000);
    total_us += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (mono.size() != 160 || (frame && frame->bands.size() != 16)) std::fprintf(stderr, "unexpected chunk\n");
  }
  return total_us / static_cast<double>(chunks);
}

double realtime_frames_per_second(size_t chunks) {
  testkit::SpeechServer server;
  dictation::elevenlabs::SessionStart start{.session_id = 1, .input_rate = 48000, .channels = 2};
  start.endpoint.base_url = server.base_url();
  start.settings.finalize_timeout = 0ms;
  dictation::elevenlabs::SessionHooks hooks;
  hooks.get_token = [] { return common::Result<std::string>(std::string("bench")); };
  hooks.refill_token_reserve = [] {};
  hooks.emit = [](const std::string&, const nlohmann::ordered_json&) {};
  hooks.dev_log = [](const std::string&) {};
  hooks.mark = [](uint64_t, std::string_view) {};
  hooks.field = [](uint64_t, std::string_view, std::string_view) {};
  hooks.is_recording_active = [] { return false; };
  hooks.stream_ready = [](uint64_t) {};
  hooks.commit_segment = [](uint64_t, const std::string&) {};
  hooks.raise_completed = [](uint64_t) {};
  auto queue = dictation::elevenlabs::start_realtime_session(start, hooks);
  // Wait for the connection, so the figure is the streaming alone.
  server.wait_until([](const auto& c) { return !c.empty(); }, 10s);
  const auto began = Clock::now();
  for (size_t i = 0; i < chunks; ++i) queue->push(dictation::AudioChunk(960, static_cast<int16_t>(i)));
  queue->close();
  server.wait_until([&](const auto& c) { return !c.empty() && c[0].audio_chunks == chunks; }, 60s);
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  return static_cast<double>(chunks) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const size_t chunks = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 3000;

  testkit::TempDir dir;
  platform::sim::WavData wav{48000, 2, std::vector<float>(48000 * 2, 0.1f)};
  const auto path = dir.path() / "mic.wav";
  if (!platform::sim::write_wav(path, wav, true)) return 1;

  std::vector<double> presses;
  for (int i = 0; i < runs; ++i) presses.push_back(press_to_first_chunk_ms(path));
  std::sort(presses.begin(), presses.end());
  const double median_press = presses[presses.size() / 2];
  const double cost = chunk_cost_us(chunks);
  const double fps = realtime_frames_per_second(chunks);

  std::printf("figure press_to_first_chunk_ms %.2f ms\n", median_press);
  std::printf("figure chunk_cost_us %.2f us\n", cost);
  std::printf("figure realtime_frames_per_second %.0f frames/s\n", fps);
  return 0;
}

// On-device dictation bench: our own cost per microphone chunk of an
// on-device session, and the road from the release to the paste against
// local workers that answer at once.
//
//   build-test/bench/bench_on_device_session [dictations=20] [seconds=110]
//
// on_device_chunk_overhead_us: the mean time of one AudioSender::send of a
// dictation session on the engine's state (a chunked-kind pack running on the
// model-server stand-in), 10 ms chunks of 48 kHz stereo tone for `seconds`:
// the epoch check, the copy into the recording, the length limit, and once
// 8 s are pending the quiet check of every chunk (tone never starts a pass,
// so no model request is timed). Reference: chunk_copy_us, the same chunks
// appended to a bare vector.
//
// on_device_release_to_paste_ms: whole on-device dictations in the assembled
// application (simulated microphone, 3 s of speech; a Polished pack on the
// stand-in: the speech worker recognises, the text worker cleans, both at
// once); the median time from the hotkey's release to the moment the paste
// keystroke has gone out, less the paste's fixed key waits (15 ms before the
// key goes down, 8 ms down to up). Reference: cloud_release_to_paste_ms, the
// same dictations in the cloud (loopback speech and cleanup services that
// answer at once), less the same key waits and the wait for the service's
// final transcript.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "dictation/road_support.h"
#include "engine/engine.h"
#include "offline/engine.h"
#include "support/local_workers.h"
#include "support/test_catalogue.h"
#include "text/paste.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using roadtest::RoadRig;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<std::vector<int16_t>> tone_chunks(int seconds) {
  constexpr uint32_t RATE = 48000;
  std::vector<std::vector<int16_t>> chunks;
  size_t frame = 0;
  for (int c = 0; c < seconds * 100; ++c) {
    std::vector<int16_t> chunk(RATE / 100 * 2);
    for (size_t i = 0; i < chunk.size(); i += 2, ++frame) {
      chunk[i] = chunk[i + 1] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(frame) * 2 * M_PI * 440 / RATE));
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// Mean µs per send, and per bare append.
std::pair<double, double> chunk_overhead(int seconds) {
  testkit::EngineRoot root;
  auto options = testkit::local_engine_options(root);
  options.catalogue = testkit::small_catalogue().catalogue;
  offline::EngineState state(options);
  testkit::start_local_workers(state, root, testkit::CHUNKED_TEST_PIPELINE, "bench-user");
  const auto chunks = tone_chunks(seconds);

  std::vector<std::thread> finishing;
  engine::SessionLink link;
  link.epoch = [] { return uint64_t{1}; };
  link.current_session = [] { return uint64_t{1}; };
  auto sender = engine::start_session(state.engine(), 48000, 2, 1, link,
                                      [&](std::function<void()> task) { finishing.emplace_back(std::move(task)); });
  const auto started = Clock::now();
  for (const auto& chunk : chunks) {
    if (!sender->send(chunk)) {
      std::fprintf(stderr, "the session refused a chunk\n");
      std::exit(1);
    }
  }
  const double send_us = std::chrono::duration<double, std::micro>(Clock::now() - started).count() / chunks.size();
  sender.reset();
  for (auto& t : finishing) t.join();

  std::vector<int16_t> bare;
  const auto copied = Clock::now();
  for (const auto& chunk : chunks) bare.insert(bare.end(), chunk.begin(), chunk.end());
  const double copy_us = std::chrono::duration<double, std::micro>(Clock::now() - copied).count() / chunks.size();
  return {send_us, copy_us};
}

// Median ms from the release to the paste keystroke, less the key waits
// (and, in the cloud, the wait for the final transcript).
double release_to_paste(RoadRig& rig, int runs, bool on_device, uint64_t& session) {
  std::mutex mu;
  Clock::time_point completed{}, pasted{};
  uint64_t watching = 0;
  rig.app().listen("stream-reset", [&](const nlohmann::json& payload) {
    std::lock_guard<std::mutex> lock(mu);
    if (payload.value("session_id", uint64_t{0}) == watching) completed = Clock::now();
  });
  rig.app().listen("dictation-pasted", [&](const nlohmann::json&) {
    std::lock_guard<std::mutex> lock(mu);
    pasted = Clock::now();
  });
  const auto fixed = text::paste::KEYS_AFTER + text::paste::KEY_UP_AFTER;
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const uint64_t id = ++session;
    rig.press(dictation::HotkeyKind::Dictation);
    if (!testkit::eventually([&] { return rig.dictation().session.published_session() == id; }, 10s) ||
        !rig.sim().audio().wait_until_played(10s)) {
      std::fprintf(stderr, "dictation %llu: no audio\n", static_cast<unsigned long long>(id));
      std::exit(1);
    }
    Clock::time_point released;
    {
      std::lock_guard<std::mutex> lock(mu);
      watching = id;
      completed = pasted = Clock::time_point{};
    }
    rig.shell().on_main([&] {
      released = Clock::now();
      dictation::handle_hotkey_released(rig.app());
    });
    if (!rig.wait_for("paste-complete", {{"session_id", id}}, 15s)) {
      std::fprintf(stderr, "dictation %llu did not finish\n", static_cast<unsigned long long>(id));
      std::exit(1);
    }
    std::lock_guard<std::mutex> lock(mu);
    if (pasted == Clock::time_point{}) {
      std::fprintf(stderr, "dictation %llu was not pasted\n", static_cast<unsigned long long>(id));
      std::exit(1);
    }
    auto total = pasted - released - fixed;
    if (!on_device) total -= std::max(completed, released) - released;
    ms.push_back(std::chrono::duration<double, std::milli>(total).count());
  }
  return median(ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int seconds = argc > 2 ? std::clamp(std::atoi(argv[2]), 10, 119) : 110;

  const auto [send_us, copy_us] = chunk_overhead(seconds);

  double cloud_ms = 0, local_ms = 0;
  uint64_t session = 0;
  {
    RoadRig rig(nlohmann::json::object(), nullptr, nullptr, /*speech_seconds=*/3);
    rig.cloud().set_cleanup_responder([](const nlohmann::json& request) {
      return testkit::cleanup_reply::text(request["transcript"].get<std::string>());
    });
    cloud_ms = release_to_paste(rig, runs, false, session);

    testkit::EngineRoot root(testkit::EngineRoot::CurrentHome{});
    auto state = rig.app().state<offline::EngineState>();
    testkit::start_local_workers(*state, root, "enhanced-polished", roadtest::ALICE);
    root.script({{"speech_completions", {testkit::completion("um hello from the device")}},
                 {"completions", {testkit::completion("Hello from the device.")}}});
    local_ms = release_to_paste(rig, runs, true, session);
  }

  std::printf("dictations %d each way; %d s of 10 ms chunks\n", runs, seconds);
  std::printf("figure chunk_copy_us %.2f us\n", copy_us);
  std::printf("figure on_device_chunk_overhead_us %.2f us\n", send_us);
  std::printf("figure cloud_release_to_paste_ms %.1f ms\n", cloud_ms);
  std::printf("figure on_device_release_to_paste_ms %.1f ms\n", local_ms);
  return 0;
}

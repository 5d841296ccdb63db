// The engine's report, as `offline_status` answers it and the engine state
// keeps it: the phase, the selected and installed packs, progress, disk and
// memory figures and one Pack per pipeline.
//
//   offline::Status s = offline::off_status();
//   s.phase = offline::Phase::Loading;
//   window_payload = offline::to_json(s);   // fixed key order, compact
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "offline/catalogue.h"

namespace offline {

// The engine's phase; reported as its word.
enum class Phase {
  None,         // "" : not bound to the signed-in user yet (never reported)
  Off,          // nothing runs
  Standby,      // switched off, workers kept loaded ("Start instantly")
  Downloading,  // the five setup phases, in their normal order
  Verifying,
  Installing,
  Loading,
  Checking,
  Ready,   // workers run and serve requests
  Failed,  // setup failed; the status's error says why
};
std::string_view phase_word(Phase phase);

// Phases in which the engine works toward (or is) ready: with the dictation
// flag on, dictation goes to the device.
bool phase_requested(Phase phase);

struct Status {
  bool keep_ready = false;
  bool dictation = false;
  Phase phase = Phase::None;
  std::optional<std::string> pack;
  std::optional<std::string> installed;
  uint64_t downloaded_bytes = 0;
  uint64_t download_bytes = 0;
  uint64_t disk_bytes = 0;
  uint64_t memory_bytes = 0;
  uint64_t total_memory_bytes = 0;
  uint64_t total_disk_bytes = 0;
  std::optional<uint64_t> benchmark_ms;
  std::optional<std::string> error;
  std::vector<Pack> packs;

  bool operator==(const Status&) const = default;
};

// The status of an engine that is off and bound to nobody: phase "off",
// flags false, nothing selected, every number 0, no packs.
Status off_status();

// The status's JSON: keepReady, dictation, phase, pack, installed,
// downloadedBytes, downloadBytes, diskBytes, memoryBytes, totalMemoryBytes,
// totalDiskBytes, benchmarkMs, error, packs; each pack {id, downloadBytes,
// downloaded, cachedBytes, removableBytes, eligible, reason}. Always every
// key, null for an absent value.
nlohmann::ordered_json to_json(const Status& status);
nlohmann::ordered_json to_json(const Pack& pack);

// The pack in use: the selected pack unless the phase is off, failed (or
// none).
std::optional<std::string> running_pack(const Status& status);

}  // namespace offline

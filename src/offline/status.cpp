/*
 * Turns the engine's status values into the words and JSON that get reported, and answers two
 * questions about a phase: whether the engine is working toward ready, and which pack is in use.
 * The functions keep no state and work only on the values passed in. The status JSON is built from
 * the phase word, the optional values mapped to null, and one object per pack.
 */
#include "offline/status.h"

namespace offline {
namespace {

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  // Both arms name the JSON type because the conditional operator needs a common type. A present
  // zero stays 0; only an absent value becomes null.
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view phase_word(Phase phase) {
  switch (phase) {
    case Phase::None: return "";
    case Phase::Off: return "off";
    case Phase::Standby: return "standby";
    case Phase::Downloading: return "downloading";
    case Phase::Verifying: return "verifying";
    case Phase::Installing: return "installing";
    case Phase::Loading: return "loading";
    case Phase::Checking: return "checking";
    case Phase::Ready: return "ready";
    case Phase::Failed: return "failed";
  }
  // Reached only by a value outside the enumerators, which then reads like None.
  return "";
}

bool phase_requested(Phase phase) {
  switch (phase) {
    case Phase::Downloading:
    case Phase::Verifying:
    case Phase::Installing:
    case Phase::Loading:
    case Phase::Checking:
    case Phase::Ready:
      return true;
    // Standby lands here with Off, Failed and None: loaded workers alone do not count as
    // requested.
    default:
      return false;
  }
}

Status off_status() {
  Status s;
  s.phase = Phase::Off;
  return s;
}

nlohmann::ordered_json to_json(const Pack& pack) {
  // ordered_json keeps insertion order, so the order of these assignments is the key order in the
  // output.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = pack.id;
  j["downloadBytes"] = pack.download_bytes;
  j["downloaded"] = pack.downloaded;
  j["cachedBytes"] = pack.cached_bytes;
  j["removableBytes"] = pack.removable_bytes;
  j["eligible"] = pack.eligible;
  j["reason"] = pack.reason;
  return j;
}

nlohmann::ordered_json to_json(const Status& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["keepReady"] = s.keep_ready;
  j["dictation"] = s.dictation;
  j["phase"] = std::string(phase_word(s.phase));
  j["pack"] = or_null(s.pack);
  j["installed"] = or_null(s.installed);
  j["downloadedBytes"] = s.downloaded_bytes;
  j["downloadBytes"] = s.download_bytes;
  j["diskBytes"] = s.disk_bytes;
  j["memoryBytes"] = s.memory_bytes;
  j["totalMemoryBytes"] = s.total_memory_bytes;
  j["totalDiskBytes"] = s.total_disk_bytes;
  j["benchmarkMs"] = or_null(s.benchmark_ms);
  j["error"] = or_null(s.error);
  // Set to an array before the loop so that a status without packs reports [] and not a missing
  // key.
  j["packs"] = nlohmann::ordered_json::array();
  for (const auto& p : s.packs) j["packs"].push_back(to_json(p));
  return j;
}

std::optional<std::string> running_pack(const Status& status) {
  // Standby passes this test although phase_requested rejects it, so a standby engine still names
  // its pack. A failed one gives nothing even when status.pack is set.
  if (status.phase == Phase::Off || status.phase == Phase::Failed || status.phase == Phase::None) return std::nullopt;
  return status.pack;
}

}  // namespace offline

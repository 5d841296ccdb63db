// Media players on the session bus (MPRIS: every player that owns a name
// "org.mpris.MediaPlayer2.<player>"): which run, whether each plays, and
// pausing or playing one. The Linux counterpart of telling Music or Spotify
// what to do.
//
//   auto mpris = platform::MprisClient::open(&why_not);
//   for (auto& name : mpris->players())
//     if (mpris->playback_status(name) == "Playing") mpris->pause(name);
//
// Every call is one round trip with a time limit (CALL_LIMIT); a player that
// does not answer in time counts as failed, never blocks the caller longer.
// Any thread; calls are serialised on the one connection.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

typedef struct sd_bus sd_bus;

namespace platform {

class MprisClient {
 public:
  static constexpr std::chrono::milliseconds CALL_LIMIT{1500};
  static constexpr std::string_view NAME_PREFIX = "org.mpris.MediaPlayer2.";

  // Nothing, with the reason in `why_not`, without a session bus.
  static std::unique_ptr<MprisClient> open(std::string* why_not = nullptr);
  ~MprisClient();
  MprisClient(const MprisClient&) = delete;
  MprisClient& operator=(const MprisClient&) = delete;

  // The bus names of the running players, sorted.
  std::vector<std::string> players();
  // "Playing", "Paused" or "Stopped"; nothing when the player does not answer.
  std::optional<std::string> playback_status(const std::string& player);
  // Error "player_failed" with the bus's error.
  common::Status pause(const std::string& player);
  common::Status play(const std::string& player);

 private:
  explicit MprisClient(sd_bus* bus) : bus_(bus) {}
  common::Status call(const std::string& player, const char* method);

  std::mutex mutex_;
  sd_bus* const bus_;
};

}  // namespace platform

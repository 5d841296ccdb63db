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
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace platform {

class MprisClient {
 public:
  static constexpr std::chrono::milliseconds CALL_LIMIT{1500};
  static constexpr std::string_view NAME_PREFIX = "org.mpris.MediaPlayer2.";

  // Nothing, with the reason in `why_not`, without a session bus. The client
  // lives in the desktop module (platform/desktop_module.h).
  static std::unique_ptr<MprisClient> open(std::string* why_not = nullptr);
  virtual ~MprisClient() = default;

  // The bus names of the running players, sorted.
  virtual std::vector<std::string> players() = 0;
  // "Playing", "Paused" or "Stopped"; nothing when the player does not answer.
  virtual std::optional<std::string> playback_status(const std::string& player) = 0;
  // Error "player_failed" with the bus's error.
  virtual common::Status pause(const std::string& player) = 0;
  virtual common::Status play(const std::string& player) = 0;

  // How long a call waits for its answer: CALL_LIMIT unless changed, as tests
  // of a player that never answers do rather than wait the shipped limit.
  virtual std::chrono::milliseconds call_limit() = 0;
  virtual void set_call_limit(std::chrono::milliseconds limit) = 0;
};

}  // namespace platform

/*
 * Finds the media players on the session bus and asks, pauses or starts one by its bus name. All
 * methods share one connection that no thread serves: each call blocks until its reply or the call
 * limit. The mutex keeps two threads off the connection, so a slow player also holds up calls to
 * the others.
 */
#include "platform/desktop/backends.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// The same path and interface serve for each player; only the bus name tells them apart.
constexpr const char* PLAYER_PATH = "/org/mpris/MediaPlayer2";
constexpr const char* PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player";

// Prefers the player's own message, then the D-Bus error name, then the errno text, because a
// local failure may fill in neither of the first two.
std::string describe(const sd_bus_error& e, int r) {
  if (e.message != nullptr) return e.message;
  if (e.name != nullptr) return e.name;
  return std::strerror(-r);
}

class BusMprisClient final : public MprisClient {
 public:
  // Takes over the connection, which the destructor closes.
  explicit BusMprisClient(sd_bus* bus) : bus_(bus) {}
  ~BusMprisClient() override { sd_bus_flush_close_unref(bus_); }
  BusMprisClient(const BusMprisClient&) = delete;
  BusMprisClient& operator=(const BusMprisClient&) = delete;

  std::vector<std::string> players() override;
  std::optional<std::string> playback_status(const std::string& player) override;
  common::Status pause(const std::string& player) override { return call(player, "Pause"); }
  common::Status play(const std::string& player) override { return call(player, "Play"); }
  std::chrono::milliseconds call_limit() override {
    std::lock_guard lock(mutex_);
    uint64_t us = 0;
    // When sd-bus can't tell the limit, the one set at creation is reported.
    if (sd_bus_get_method_call_timeout(bus_, &us) < 0) return CALL_LIMIT;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(us));
  }
  void set_call_limit(std::chrono::milliseconds limit) override {
    std::lock_guard lock(mutex_);
    // Applies to the calls that follow; sd-bus counts in microseconds, so 250 ms is passed as
    // 250000.
    sd_bus_set_method_call_timeout(bus_, std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
  }

 private:
  common::Status call(const std::string& player, const char* method);

  std::mutex mutex_;
  sd_bus* const bus_;
};

std::vector<std::string> BusMprisClient::players() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  char** names = nullptr;
  // Asks only for names in use now, not for those the bus could start. A failed call looks the
  // same as no players: an empty list.
  if (sd_bus_list_names(bus_, &names, nullptr) < 0 || names == nullptr) return out;
  for (char** n = names; *n != nullptr; ++n) {
    if (std::string_view(*n).starts_with(NAME_PREFIX)) out.emplace_back(*n);
    // The array and each string in it are separate allocations owned by the caller, so names that
    // don't match are freed as well.
    free(*n);
  }
  free(names);
  // The bus promises no order; sorting gives the same players in the same order each time.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> BusMprisClient::playback_status(const std::string& player) {
  std::lock_guard lock(mutex_);
  char* status = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_get_property_string(bus_, player.c_str(), PLAYER_PATH, PLAYER_INTERFACE, "PlaybackStatus",
                                           &error, &status);
  sd_bus_error_free(&error);
  // A player that has gone, one that doesn't answer and one without the property all read as
  // nothing.
  if (r < 0 || status == nullptr) return std::nullopt;
  std::string out = status;
  free(status);
  return out;
}

common::Status BusMprisClient::call(const std::string& player, const char* method) {
  std::lock_guard lock(mutex_);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(bus_, player.c_str(), PLAYER_PATH, PLAYER_INTERFACE, method, &error, nullptr, "");
  if (r < 0) {
    // Copied out first, since the message belongs to the error freed on the next line.
    std::string why = describe(error, r);
    sd_bus_error_free(&error);
    return common::Error("player_failed", player + " " + method + ": " + why);
  }
  return common::ok_status();
}

}  // namespace

namespace desktop {

std::unique_ptr<MprisClient> mpris_client(std::string* why_not) {
  sd_bus* bus = nullptr;
  if (const int r = sd_bus_open_user(&bus); r < 0) {
    if (why_not) *why_not = std::string("no session bus: ") + std::strerror(-r);
    return nullptr;
  }
  // Set before the client exists, so no call goes out with sd-bus's own default limit.
  sd_bus_set_method_call_timeout(bus, std::chrono::duration_cast<std::chrono::microseconds>(MprisClient::CALL_LIMIT).count());
  return std::make_unique<BusMprisClient>(bus);
}

}  // namespace desktop
}  // namespace platform

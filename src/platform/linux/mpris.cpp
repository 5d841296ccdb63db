/*
 * Talks to media players over one session bus connection that the client owns from open() until
 * its destructor. Each request takes the mutex for its whole round trip, because an sd-bus
 * connection must not be used by two threads at once. Names from players() are what the other
 * methods expect as their player argument.
 */
#include "platform/linux/mpris.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr const char* PLAYER_PATH = "/org/mpris/MediaPlayer2";
constexpr const char* PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player";

// Takes the most telling text there is: the bus's message, else the error's name, else the system
// text for r. sd-bus returns negative errno values, hence the sign change.
std::string describe(const sd_bus_error& e, int r) {
  if (e.message != nullptr) return e.message;
  if (e.name != nullptr) return e.name;
  return std::strerror(-r);
}

}  // namespace

std::unique_ptr<MprisClient> MprisClient::open(std::string* why_not) {
  sd_bus* bus = nullptr;
  if (const int r = sd_bus_open_user(&bus); r < 0) {
    if (why_not) *why_not = std::string("no session bus: ") + std::strerror(-r);
    return nullptr;
  }
  // sd-bus counts in microseconds, so 1500 ms becomes 1500000.
  sd_bus_set_method_call_timeout(bus, std::chrono::duration_cast<std::chrono::microseconds>(CALL_LIMIT).count());
  return std::unique_ptr<MprisClient>(new MprisClient(bus));
}

MprisClient::~MprisClient() { sd_bus_flush_close_unref(bus_); }

std::vector<std::string> MprisClient::players() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  char** names = nullptr;
  // The null third argument leaves out names that could merely be activated. A failed listing
  // looks the same to the caller as no players.
  if (sd_bus_list_names(bus_, &names, nullptr) < 0 || names == nullptr) return out;
  for (char** n = names; *n != nullptr; ++n) {
    if (std::string_view(*n).starts_with(NAME_PREFIX)) out.emplace_back(*n);
    // The caller owns each string as well as the array, so names that do not match are freed too.
    free(*n);
  }
  free(names);
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> MprisClient::playback_status(const std::string& player) {
  std::lock_guard lock(mutex_);
  char* status = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_get_property_string(bus_, player.c_str(), PLAYER_PATH, PLAYER_INTERFACE, "PlaybackStatus",
                                           &error, &status);
  // The error's details are not reported here, so it is released before r is judged; the status
  // string is ours to free after copying.
  sd_bus_error_free(&error);
  if (r < 0 || status == nullptr) return std::nullopt;
  std::string out = status;
  free(status);
  return out;
}

common::Status MprisClient::call(const std::string& player, const char* method) {
  std::lock_guard lock(mutex_);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(bus_, player.c_str(), PLAYER_PATH, PLAYER_INTERFACE, method, &error, nullptr, "");
  if (r < 0) {
    // The text must be copied out before the error is freed, as it may live inside it.
    std::string why = describe(error, r);
    sd_bus_error_free(&error);
    return common::Error("player_failed", player + " " + method + ": " + why);
  }
  return common::ok_status();
}

common::Status MprisClient::pause(const std::string& player) { return call(player, "Pause"); }
common::Status MprisClient::play(const std::string& player) { return call(player, "Play"); }

}  // namespace platform

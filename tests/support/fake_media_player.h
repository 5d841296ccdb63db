// A media player of our own on the session bus, as a music program publishes
// itself over MPRIS: the name "org.mpris.MediaPlayer2.<player>" with
// PlaybackStatus, Play and Pause. A silent player takes calls and never
// answers them. Needs a session bus (the test session's private one).
//
//   testkit::FakeMediaPlayer music("sorvane_test_music", "Playing");
//   ... music.status() == "Paused" ...
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>


namespace testkit {

class FakeMediaPlayer {
 public:
  FakeMediaPlayer(std::string player, std::string status, bool silent = false);
  ~FakeMediaPlayer();
  FakeMediaPlayer(const FakeMediaPlayer&) = delete;
  FakeMediaPlayer& operator=(const FakeMediaPlayer&) = delete;

  // The bus name.
  const std::string& name() const { return name_; }
  std::string status();
  // What the user does on the player itself.
  void set_status(std::string status);

 private:
  static int get_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                        sd_bus_error*);
  static int set(sd_bus_message* m, void* self, const char* to);
  static int on_play(sd_bus_message* m, void* self, sd_bus_error*);
  static int on_pause(sd_bus_message* m, void* self, sd_bus_error*);

  sd_bus* bus_ = nullptr;
  const std::string name_;
  std::string status_;  // guarded by mutex_
  const bool silent_;
  std::mutex mutex_;  // the bus and status_
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testkit

/*
 * Publishes a player object on the user's bus and serves it from a thread of its own. The
 * constructor sets up the connection before that thread starts, and the destructor joins the
 * thread before closing the bus. Handlers run inside sd_bus_process with the mutex held, so they
 * share the status with the test's calls without locking again.
 */
#include "support/fake_media_player.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

namespace testkit {

FakeMediaPlayer::FakeMediaPlayer(std::string player, std::string status, bool silent)
    : name_("org.mpris.MediaPlayer2." + std::move(player)), status_(std::move(status)), silent_(silent) {
  EXPECT_GE(sd_bus_open_user(&bus_), 0);
  // sd-bus keeps a pointer to this table, not a copy, so it has to outlive the registration.
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("PlaybackStatus", "s", &FakeMediaPlayer::get_status, 0, 0),
      SD_BUS_METHOD("Play", "", "", &FakeMediaPlayer::on_play, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Pause", "", "", &FakeMediaPlayer::on_pause, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  EXPECT_GE(sd_bus_add_object_vtable(bus_, nullptr, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
                                     vtable, this),
            0);
  // The name is taken last, so a client that sees it finds the object already in place.
  EXPECT_GE(sd_bus_request_name(bus_, name_.c_str(), 0), 0);
  thread_ = std::thread([this] {
    while (!stop_) {
      {
        std::lock_guard lock(mutex_);
        // A positive result means there may be more to handle, so the queue is drained before
        // waiting.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
      }
      // Waits at most 20 ms, without the mutex: status() isn't blocked meanwhile, and stop_ is
      // noticed soon.
      sd_bus_wait(bus_, 20'000);
    }
  });
}

FakeMediaPlayer::~FakeMediaPlayer() {
  stop_ = true;
  thread_.join();
  sd_bus_flush_close_unref(bus_);
}

std::string FakeMediaPlayer::status() {
  std::lock_guard lock(mutex_);
  return status_;
}

// Sends no change signal; a client sees the new status when it next reads the property.
void FakeMediaPlayer::set_status(std::string status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
}

// Called from sd_bus_process, with mutex_ held.
int FakeMediaPlayer::get_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                                sd_bus_error*) {
  return sd_bus_message_append(reply, "s", static_cast<FakeMediaPlayer*>(self)->status_.c_str());
}

int FakeMediaPlayer::set(sd_bus_message* m, void* self, const char* to) {
  auto* p = static_cast<FakeMediaPlayer*>(self);
  if (p->silent_) {
    sd_bus_message_ref(m);  // held and never answered
    // Reports the call as handled, so sd-bus sends no error reply either; the status stays
    // unchanged.
    return 1;
  }
  // Changed before the reply goes out, so a caller that has its answer finds the new status.
  p->status_ = to;
  return sd_bus_reply_method_return(m, "");
}

int FakeMediaPlayer::on_play(sd_bus_message* m, void* self, sd_bus_error*) { return set(m, self, "Playing"); }
int FakeMediaPlayer::on_pause(sd_bus_message* m, void* self, sd_bus_error*) { return set(m, self, "Paused"); }

}  // namespace testkit

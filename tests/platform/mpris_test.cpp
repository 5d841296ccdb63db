// Media players over MPRIS, against players of our own on the private session
// bus of the test session.
#include "platform/linux/mpris.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// A player as a music program would publish it: PlaybackStatus, Play, Pause.
// A silent player takes calls and never answers them.
class FakePlayer {
 public:
  FakePlayer(std::string name, std::string status, bool silent = false)
      : name_("org.mpris.MediaPlayer2." + std::move(name)), status_(std::move(status)), silent_(silent) {
    EXPECT_GE(sd_bus_open_user(&bus_), 0);
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("PlaybackStatus", "s", &FakePlayer::get_status, 0, 0),
        SD_BUS_METHOD("Play", "", "", &FakePlayer::on_play, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Pause", "", "", &FakePlayer::on_pause, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    EXPECT_GE(sd_bus_add_object_vtable(bus_, nullptr, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
                                       vtable, this),
              0);
    EXPECT_GE(sd_bus_request_name(bus_, name_.c_str(), 0), 0);
    thread_ = std::thread([this] {
      while (!stop_) {
        {
          std::lock_guard lock(mutex_);
          while (sd_bus_process(bus_, nullptr) > 0) {
          }
        }
        sd_bus_wait(bus_, 20'000);
      }
    });
  }
  ~FakePlayer() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  const std::string& name() const { return name_; }
  std::string status() {
    std::lock_guard lock(mutex_);
    return status_;
  }

 private:
  static int get_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                        sd_bus_error*) {
    return sd_bus_message_append(reply, "s", static_cast<FakePlayer*>(self)->status_.c_str());
  }
  static int set(sd_bus_message* m, void* self, const char* to) {
    auto* p = static_cast<FakePlayer*>(self);
    if (p->silent_) {
      sd_bus_message_ref(m);  // held and never answered
      return 1;
    }
    p->status_ = to;
    return sd_bus_reply_method_return(m, "");
  }
  static int on_play(sd_bus_message* m, void* self, sd_bus_error*) { return set(m, self, "Playing"); }
  static int on_pause(sd_bus_message* m, void* self, sd_bus_error*) { return set(m, self, "Paused"); }

  sd_bus* bus_ = nullptr;
  const std::string name_;
  std::string status_;
  const bool silent_;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class MprisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("SORVANE_TEST_SESSION_DIR") == nullptr) {
      GTEST_SKIP() << "no private session bus (run inside scripts/session-services.sh)";
    }
    mpris = platform::MprisClient::open();
    ASSERT_NE(mpris, nullptr);
  }
  std::unique_ptr<platform::MprisClient> mpris;
};

TEST_F(MprisTest, PlayersAreListedReadPausedAndPlayed) {
  FakePlayer music("sorvane_test_music", "Playing");
  FakePlayer video("sorvane_test_video", "Stopped");
  auto players = mpris->players();
  EXPECT_NE(std::find(players.begin(), players.end(), music.name()), players.end());
  EXPECT_NE(std::find(players.begin(), players.end(), video.name()), players.end());
  EXPECT_TRUE(std::is_sorted(players.begin(), players.end()));

  EXPECT_EQ(mpris->playback_status(music.name()), "Playing");
  EXPECT_EQ(mpris->playback_status(video.name()), "Stopped");
  ASSERT_TRUE(mpris->pause(music.name()));
  EXPECT_EQ(music.status(), "Paused");
  ASSERT_TRUE(mpris->play(music.name()));
  EXPECT_EQ(mpris->playback_status(music.name()), "Playing");

  // A player that has gone is a failure, not a hang.
  EXPECT_EQ(mpris->playback_status("org.mpris.MediaPlayer2.sorvane_test_gone"), std::nullopt);
  auto gone = mpris->pause("org.mpris.MediaPlayer2.sorvane_test_gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "player_failed");
}

TEST_F(MprisTest, APlayerThatNeverAnswersCostsAtMostTheCallLimit) {
  FakePlayer stuck("sorvane_test_stuck", "Playing", /*silent=*/true);
  const auto start = std::chrono::steady_clock::now();
  auto st = mpris->pause(stuck.name());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(st);
  EXPECT_LT(took, platform::MprisClient::CALL_LIMIT + std::chrono::seconds(2));
}

}  // namespace

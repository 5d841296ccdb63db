// Media players over MPRIS, against players of our own on the private session
// bus of the test session.
#include "platform/linux/mpris.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/fake_media_player.h"

namespace {

using FakePlayer = testkit::FakeMediaPlayer;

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
  EXPECT_EQ(mpris->call_limit(), platform::MprisClient::CALL_LIMIT) << "the shipped limit applies";
  // A shorter limit, so the test need not wait the shipped one out.
  constexpr auto LIMIT = std::chrono::milliseconds(200);
  mpris->set_call_limit(LIMIT);
  EXPECT_EQ(mpris->call_limit(), LIMIT);
  FakePlayer stuck("sorvane_test_stuck", "Playing", /*silent=*/true);
  const auto start = std::chrono::steady_clock::now();
  auto st = mpris->pause(stuck.name());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(st);
  EXPECT_GE(took, LIMIT);
  EXPECT_LT(took, LIMIT + std::chrono::seconds(2));
}

}  // namespace

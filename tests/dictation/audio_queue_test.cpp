/*
 * Checks that a full queue gives up its oldest chunk instead of refusing the new one, and that a
 * waiting pop wakes for a chunk, a close or an interrupt.
 */
#include "dictation/audio_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace dictation {
namespace {

TEST(AudioQueue, AFullQueueDropsTheOldestAndCountsIt) {
  AudioQueue queue(3);
  // With room for three, pushing 4 and 5 evicts 1 and 2, and both pushes still succeed.
  for (int16_t i = 1; i <= 5; ++i) EXPECT_TRUE(queue.push({i}));
  EXPECT_EQ(queue.dropped(), 2u);
  queue.close();
  EXPECT_FALSE(queue.push({6}));
  std::vector<int16_t> got;
  while (auto chunk = queue.pop()) got.push_back(chunk->at(0));
  EXPECT_EQ(got, (std::vector<int16_t>{3, 4, 5}));
}

TEST(AudioQueue, AWaitingPopWakesForAChunkACloseOrAnInterrupt) {
  for (const char* how : {"push", "close", "interrupt"}) {
    SCOPED_TRACE(how);
    AudioQueue queue;
    // Starts filled, so an empty result must have come from pop().
    std::optional<AudioChunk> got{AudioChunk{}};
    std::thread reader([&] { got = queue.pop(); });
    if (std::string(how) == "push") queue.push({7});
    if (std::string(how) == "close") queue.close();
    if (std::string(how) == "interrupt") queue.interrupt();
    reader.join();
    EXPECT_EQ(got.has_value(), std::string(how) == "push");
  }
}

}  // namespace
}  // namespace dictation

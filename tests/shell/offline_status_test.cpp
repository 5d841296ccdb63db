// The engine's status over the bridge: off until the engine is bound to the
// signed-in user, then the packs this (simulated) machine can run.
#include <gtest/gtest.h>

#include "offline/engine.h"
#include "shell_harness.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The ull suffix keeps the arithmetic in 64 bits. 8 * GiB is 8589934592, which would not fit in
// 32.
constexpr uint64_t GiB = 1024ull * 1024 * 1024;

TEST(OfflineStatusTest, AnEightGibMachineIsOfferedQuickAndClear) {
  shelltest::ShellHarness shell;
  // The first figure is the one that comes back later as totalMemoryBytes, and it is set before
  // the engine is bound to a user.
  shell.sim().system_info().set_memory(platform::MemoryFigures{8 * GiB, 5 * GiB});
  auto page = shell.page("main");
  ASSERT_TRUE(page);
  page->listen("offline-status-changed");

  // Compared as raw text because json::parse sorts object keys, which would hide a change in their
  // order. The search is for a substring, since the reply wraps the status in an envelope of its
  // own.
  const std::string off =
      R"({"keepReady":false,"dictation":false,"phase":"off","pack":null,"installed":null,"downloadedBytes":0,)"
      R"("downloadBytes":0,"diskBytes":0,"memoryBytes":0,"totalMemoryBytes":0,"totalDiskBytes":0,)"
      R"("benchmarkMs":null,"error":null,"packs":[]})";
  auto before = page->invoke_text("offline_status");
  ASSERT_TRUE(before);
  EXPECT_NE(before->find(off), std::string::npos) << *before;

  // A refusal is still a reply: the invoke succeeds and "ok" inside it is false.
  auto refused = page->invoke("offline_initialize");
  ASSERT_TRUE(refused);
  EXPECT_FALSE((*refused)["ok"]) << "nobody is signed in";

  // The account is set directly on the engine state, and the same call that was just refused now
  // succeeds.
  shell.app().state<offline::EngineState>()->account_changed(std::string("user-1"));
  auto bound = page->invoke("offline_initialize");
  ASSERT_TRUE(bound);
  EXPECT_TRUE((*bound)["ok"]) << bound->dump();
  // Binding announces itself to the page, but the payload says enabled is false: signing in does
  // not switch the engine on.
  auto event = page->next_event(5s);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["event"], "offline-status-changed");
  EXPECT_EQ((*event)["payload"], (json{{"enabled", false}}));

  auto text = page->invoke_text("offline_status");
  ASSERT_TRUE(text);
  // The text stops just before the disk figure, whose value is left open here. The phase is still
  // "off" after binding; what binding adds is the machine's totals and the packs.
  const std::string keys_in_order = R"({"keepReady":false,"dictation":false,"phase":"off","pack":null,)"
                                    R"("installed":null,"downloadedBytes":0,"downloadBytes":0,"diskBytes":)";
  EXPECT_NE(text->find(keys_in_order), std::string::npos) << *text;
  const json status = json::parse(*text)["data"];
  EXPECT_EQ(status["totalMemoryBytes"], 8 * GiB);
  ASSERT_EQ(status["packs"].size(), 4u);
  const std::vector<std::pair<std::string, bool>> expected = {
      {"essential-quick", true}, {"essential-clear", true}, {"essential-natural", false}, {"enhanced-polished", false}};
  // Packs are matched by position, so their order is part of the check, and the size assertion
  // above keeps the indexing in range. With 8 GiB the first two are eligible and the last two are
  // refused for memory.
  for (size_t i = 0; i < expected.size(); ++i) {
    const json& pack = status["packs"][i];
    EXPECT_EQ(pack["id"], expected[i].first);
    EXPECT_EQ(pack["eligible"], expected[i].second);
    EXPECT_EQ(pack["reason"], expected[i].second ? "Hardware check passed. A local speed check is still required."
                                                 : "Not enough system memory.");
  }
  EXPECT_NE(text->find(R"({"id":"essential-quick","downloadBytes":1036350007,"downloaded":false,"cachedBytes":0,)"
                       R"("removableBytes":0,"eligible":true,)"),
            std::string::npos)
      << *text;

  // A second binding for the same user changes nothing and says nothing.
  ASSERT_TRUE(page->invoke("offline_initialize"));
  // The first binding's event has already been taken from the queue, so anything arriving in these
  // 200 ms would come from the second call.
  EXPECT_FALSE(page->next_event(200ms));
}

}  // namespace

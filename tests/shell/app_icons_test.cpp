// Home's application icons: which names are looked up at all, and the data
// URL the page gets.
#include "shell/app_icons.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sim/app_icons_sim.h"
#include "shell/shell_harness.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shelltest::ShellHarness;

// The first bytes of a PNG file, enough to tell one icon from another.
const std::string PNG("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x80", 20);
// Its standard base64, padded.
constexpr const char* PNG_BASE64 = "iVBORw0KGgoAAAANSUhEUgAAAIA=";

// The limit counts bytes of UTF-8, not characters, and the rows sit on both sides of it.
TEST(AppIconsTest, OnlyNamesWithoutSeparatorsOrLineBreaksAndAtMost255BytesAreLookedUp) {
  struct Row {
    const char* name;
    std::string app;
    bool looked_up;
  };
  const std::string e_acute = "\xc3\xa9";  // two bytes in UTF-8
  const Row rows[] = {
      {"empty", "", false},
      {"255 bytes", std::string(255, 'a'), true},
      {"256 bytes", std::string(256, 'a'), false},
      {"255 bytes of two-byte characters and one", std::string(1, 'a') + [&] {
         std::string s;
         // One 'a' and 127 two-byte characters make 1 + 254 = 255 bytes in 128 characters.
         for (int i = 0; i < 127; ++i) s += e_acute;
         return s;
       }(), true},
      {"256 bytes of two-byte characters", [&] {
         std::string s;
         // Also 128 characters, but 256 bytes, so a limit counted in characters would not tell
         // this row from the one above.
         for (int i = 0; i < 128; ++i) s += e_acute;
         return s;
       }(), false},
      {"a slash", "Applications/Safari", false},
      {"a path", "../../etc/passwd", false},
      {"a backslash", "Safari\\..", false},
      {"a carriage return", "Safari\r", false},
      {"a line feed", "Safari\nFirefox", false},
      {"spaces are not trimmed", " Safari ", true},
      {"a plain name", "Microsoft Word", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(shell::app_icons::acceptable_name(r.app), r.looked_up);
    // A refused name never reaches the desktop's lookup.
    platform::sim::SimDesktop sim;
    // The icon is installed even under names that must be refused, so a missing URL comes from the
    // refusal and not from a missing icon.
    sim.app_icons().install(r.app, PNG);
    const auto url = shell::app_icons::icon_data_url(sim.app_icons(), r.app);
    // Each row has its own desktop, so the call count starts from zero.
    EXPECT_EQ(sim.calls("app_icons").size(), r.looked_up ? 1u : 0u);
    EXPECT_EQ(url.has_value(), r.looked_up);
  }
}

// Only Safari is installed. A name without an icon, a path and an empty name all get the same
// null, so the page needs no error handling for them.
TEST(AppIconsTest, TheCommandAnswersADataUrlOrNullAndNeverAnError) {
  ShellHarness shell({.run_setup = false});
  auto page = shell.page("main");
  ASSERT_TRUE(page);
  shell.sim().app_icons().install("Safari", PNG);
  struct Row {
    const char* name;
    json data;
  };
  const Row rows[] = {
      {"Safari", std::string("data:image/png;base64,") + PNG_BASE64},
      {"Gmail", nullptr},
      {"Unknown App", nullptr},
      {"/Applications/Safari.app", nullptr},
      {"", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto reply = page->invoke("get_home_app_icon", {{"name", r.name}}, 5s);
    ASSERT_TRUE(reply);
    // Checked apart from the data: null must arrive as a successful answer, not as a failed
    // command.
    ASSERT_TRUE((*reply)["ok"].get<bool>()) << reply->dump();
    EXPECT_EQ((*reply)["data"], r.data);
  }
}

}  // namespace

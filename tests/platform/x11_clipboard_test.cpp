// The X11 clipboard against the private display of the test session, with
// xclip as the other application: an independent reader and owner.
#include "platform/linux/x11_clipboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_dir.h"

// Xlib's macros clash with GoogleTest's names: last.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using platform::ClipboardTargets;
using platform::X11Clipboard;

constexpr const char* XCLIP = "/usr/bin/xclip";

// What xclip reads from the clipboard as `target`; nothing when it fails.
std::optional<std::string> xclip_out(const std::string& target) {
  auto child = testkit::ChildProcess::spawn({{XCLIP, "-selection", "clipboard", "-o", "-t", target}});
  auto status = child->wait_exit(10s);
  if (!status || status->code != 0) return std::nullopt;
  return child->stdout_text();
}

// xclip owning the clipboard with `data` as `target` until it loses it.
std::unique_ptr<testkit::ChildProcess> xclip_in(const std::filesystem::path& file, const std::string& target) {
  return testkit::ChildProcess::spawn(
      {{XCLIP, "-quiet", "-selection", "clipboard", "-t", target, "-i", file.string()}});
}

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("SORVANE_TEST_DISPLAY") == nullptr) {
      GTEST_SKIP() << "no private X display (run inside scripts/session-services.sh)";
    }
    if (!std::filesystem::exists(XCLIP)) GTEST_SKIP() << "xclip is not installed";
    clip = X11Clipboard::open();
    ASSERT_NE(clip, nullptr);
  }
  std::filesystem::path write(const std::string& name, const std::string& data) {
    auto p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
  testkit::TempDir dir;
  std::unique_ptr<X11Clipboard> clip;
};

// The clipboard is one per display: these tests take turns.
TEST_F(X11ClipboardTest, OurTargetsReachAnotherApplicationAndItsReachUsIntactEvenLarge) {
  const std::string html = "<b>héllo</b>";
  const std::string rtf = "{\\rtf1\\ansi h\\'e9llo}";
  const auto before = clip->change_count();
  auto count = clip->own({{"UTF8_STRING", "héllo"}, {"text/html", html}, {"text/rtf", rtf}});
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(*count, before + 1);

  EXPECT_EQ(xclip_out("UTF8_STRING"), "héllo");
  EXPECT_EQ(xclip_out("text/html"), html);
  EXPECT_EQ(xclip_out("text/rtf"), rtf);
  const auto listed = xclip_out("TARGETS");
  ASSERT_TRUE(listed);
  for (const char* t : {"TARGETS", "UTF8_STRING", "text/html", "text/rtf"}) {
    EXPECT_NE(listed->find(t), std::string::npos) << t << " in " << *listed;
  }
  EXPECT_EQ(xclip_out("image/png"), std::nullopt) << "a target we do not hold is refused";
  EXPECT_EQ(clip->change_count(), before + 1) << "our own taking counts once";

  // 1.5 MB goes in INCR pieces, both ways.
  std::string big(1'500'000, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(clip->own({{"UTF8_STRING", big}}));
  const auto served = xclip_out("UTF8_STRING");
  ASSERT_TRUE(served);
  EXPECT_TRUE(*served == big) << "served " << served->size() << " bytes";

  const auto owner_count = clip->change_count();
  auto other = xclip_in(write("big.txt", big + "!"), "UTF8_STRING");
  ASSERT_TRUE(testkit::eventually([&] { return clip->change_count() > owner_count; }, 10s));
  auto got = clip->read("UTF8_STRING", 10s);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(*got == big + "!") << "read " << got->size() << " bytes";
}

TEST_F(X11ClipboardTest, ASnapshotOfAnotherApplicationsClipboardIsPutBackIntact) {
  const std::string html = "<p>their <i>copy</i></p>";
  const auto start = clip->change_count();
  auto other = xclip_in(write("their.html", html), "text/html");
  ASSERT_TRUE(testkit::eventually([&] { return clip->change_count() > start; }, 10s));

  auto targets = clip->targets(5s);
  ASSERT_TRUE(targets) << targets.error().message;
  EXPECT_NE(std::find(targets->begin(), targets->end(), "text/html"), targets->end());
  for (const auto& t : *targets) EXPECT_FALSE(X11Clipboard::is_protocol_target(t)) << t;

  auto snapshot = clip->read_all(5s);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  ASSERT_EQ(snapshot->size(), 1u);
  EXPECT_EQ((*snapshot)[0], (std::pair<std::string, std::string>{"text/html", html}));

  // Our paste in between, then the snapshot back.
  ASSERT_TRUE(clip->own({{"UTF8_STRING", "dictated"}}));
  EXPECT_EQ(xclip_out("UTF8_STRING"), "dictated");
  ASSERT_TRUE(clip->own(*snapshot));
  EXPECT_EQ(xclip_out("text/html"), html);
}

TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersCostsTheTimeLimitOnly) {
  // A client that takes the clipboard and then reads no events.
  Display* silent = XOpenDisplay(nullptr);
  ASSERT_NE(silent, nullptr);
  Window w = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), w, CurrentTime);
  XSync(silent, False);

  const auto began = std::chrono::steady_clock::now();
  auto got = clip->read("UTF8_STRING", 300ms);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "clipboard_timeout");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);

  // When it goes away, nobody owns the clipboard: empty, not an error.
  XCloseDisplay(silent);
  ASSERT_TRUE(testkit::eventually([&] {
    auto t = clip->targets(1s);
    return t && t->empty();
  }, 5s));
}

}  // namespace

// The X11 clipboard against the private display of the test session, with
// xclip as the other application: an independent reader and owner.
#include "platform/linux/x11_clipboard.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x11_windows.h"

// Xlib's macros clash with GoogleTest's names: last.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using platform::ClipboardTargets;
using platform::X11Clipboard;

constexpr const char* XCLIP = "/usr/bin/xclip";

// What xclip reads from the clipboard (or another selection) as `target`;
// nothing when it fails.
std::optional<std::string> xclip_out(const std::string& target, const std::string& selection = "clipboard") {
  auto child = testkit::ChildProcess::spawn({{XCLIP, "-selection", selection, "-o", "-t", target}});
  auto status = child->wait_exit(10s);
  if (!status || status->code != 0) return std::nullopt;
  return child->stdout_text();
}

// xclip owning the clipboard (or another selection) with `data` as `target`
// until it loses it.
std::unique_ptr<testkit::ChildProcess> xclip_in(const std::filesystem::path& file, const std::string& target,
                                               const std::string& selection = "clipboard") {
  return testkit::ChildProcess::spawn({{XCLIP, "-quiet", "-selection", selection, "-t", target, "-i", file.string()}});
}

// The resident memory of this process, in bytes.
size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Another client on the display that means harm: it asks for what we own in
// ways that would make a careless owner keep copies for ever.
struct HostileClient {
  Display* d = XOpenDisplay(nullptr);
  Window own = None;
  Atom clipboard = None, utf8 = None, targets = None;
  HostileClient() {
    if (d == nullptr) return;
    own = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, own, PropertyChangeMask);
    clipboard = XInternAtom(d, "CLIPBOARD", False);
    utf8 = XInternAtom(d, "UTF8_STRING", False);
    targets = XInternAtom(d, "TARGETS", False);
  }
  ~HostileClient() {
    if (d) XCloseDisplay(d);
  }
  Atom property(int i) { return XInternAtom(d, ("HOSTILE_" + std::to_string(i % 64)).c_str(), False); }
  // A request of the owner's, forged: a SelectionRequest sent as an event,
  // naming any requestor window at all.
  void forge(Window requestor, Atom property) {
    XEvent e{};
    e.xselectionrequest.type = SelectionRequest;
    e.xselectionrequest.owner = XGetSelectionOwner(d, clipboard);
    e.xselectionrequest.requestor = requestor;
    e.xselectionrequest.selection = clipboard;
    e.xselectionrequest.target = utf8;
    e.xselectionrequest.property = property;
    e.xselectionrequest.time = CurrentTime;
    XSendEvent(d, e.xselectionrequest.owner, False, NoEventMask, &e);
  }
  // A real request the server passes on, whose pieces it never takes.
  void request(Atom property) { XConvertSelection(d, clipboard, utf8, property, own, CurrentTime); }
  // Asks for the targets and waits for the answer: the owner has handled
  // everything sent before.
  bool round_trip() {
    const Atom marker = XInternAtom(d, "HOSTILE_MARKER", False);
    XConvertSelection(d, clipboard, targets, marker, own, CurrentTime);
    XFlush(d);
    return testkit::eventually(
        [&] {
          XEvent ev;
          while (XCheckTypedWindowEvent(d, own, SelectionNotify, &ev)) {
            if (ev.xselection.property == marker) return true;
          }
          return false;
        },
        10s);
  }
};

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

TEST_F(X11ClipboardTest, AHostileClientCannotMakeUsKeepCopiesAndItsTransfersEndInTime) {
  // A short idle limit for the test, long enough to see the transfers under
  // load; the caps as shipped.
  auto guarded = X11Clipboard::open(nullptr, {.sends_per_client = 4, .sends = 16, .send_idle = 1s});
  ASSERT_NE(guarded, nullptr);
  HostileClient hostile;
  ASSERT_NE(hostile.d, nullptr);
  std::string big(2'000'000, 'q');
  big.back() = '!';
  ASSERT_TRUE(guarded->own({{"UTF8_STRING", big}}));
  const size_t before = resident_bytes();

  // 3,000 requests for the 2 MB: forged ones naming its own window, forged
  // ones naming windows that do not exist, and real ones whose pieces it
  // never takes.
  const Window gone = XCreateSimpleWindow(hostile.d, DefaultRootWindow(hostile.d), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(hostile.d, gone);
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) {
    hostile.forge(hostile.own, hostile.property(i));
    hostile.forge(gone, hostile.property(i));
    hostile.request(hostile.property(i));
  }
  ASSERT_TRUE(hostile.round_trip());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "the requests stalled the owner";
  // The owner's thread takes the requests in its own time: four, never more.
  const auto in_flight = [&](size_t n) {
    return testkit::eventually([&] { return guarded->transfers_in_flight() >= n; }, 10s) &&
           guarded->transfers_in_flight() == n;
  };
  EXPECT_TRUE(in_flight(4)) << guarded->transfers_in_flight() << " transfers: one client's transfers are capped";
  EXPECT_LT(resident_bytes(), before + 40'000'000) << "the transfers share one copy of the data";

  // Another application still gets the whole clipboard meanwhile.
  const auto served = xclip_out("UTF8_STRING");
  ASSERT_TRUE(served);
  EXPECT_TRUE(*served == big) << "served " << served->size() << " bytes";

  // Transfers whose requestor takes nothing end after the idle limit.
  EXPECT_TRUE(testkit::eventually([&] { return guarded->transfers_in_flight() == 0; }, 5s));

  // A new own, and another owner taking the selection, end them at once.
  for (int i = 0; i < 4; ++i) hostile.request(hostile.property(i));
  ASSERT_TRUE(hostile.round_trip());
  ASSERT_TRUE(in_flight(4));
  ASSERT_TRUE(guarded->own({{"UTF8_STRING", big}}));
  EXPECT_EQ(guarded->transfers_in_flight(), 0u);
  for (int i = 0; i < 4; ++i) hostile.request(hostile.property(i));
  ASSERT_TRUE(hostile.round_trip());
  ASSERT_TRUE(in_flight(4));
  XSetSelectionOwner(hostile.d, hostile.clipboard, hostile.own, CurrentTime);
  XFlush(hostile.d);
  EXPECT_TRUE(testkit::eventually([&] { return guarded->transfers_in_flight() == 0; }, 5s));
}

// The application in front: a window of its own, made active, from which it
// asks for a selection's data.
struct FrontApplication {
  Display* d = XOpenDisplay(nullptr);
  Window w = None;
  bool active = false;
  FrontApplication() {
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(d, w, StructureNotifyMask);
    XMapWindow(d, w);
    XEvent ev;
    do XNextEvent(d, &ev); while (ev.type != MapNotify);
    active = testkit::activate_window(d, w);
  }
  ~FrontApplication() { XCloseDisplay(d); }
  // Asks for `selection` as UTF8_STRING; whether the owner answered with data.
  bool paste(const char* selection) {
    const Atom property = XInternAtom(d, "FRONT_PASTE", False);
    XConvertSelection(d, XInternAtom(d, selection, False), XInternAtom(d, "UTF8_STRING", False), property, w,
                      CurrentTime);
    XFlush(d);
    bool answered = false;
    const bool came = testkit::eventually(
        [&] {
          XEvent ev;
          if (!XCheckTypedWindowEvent(d, w, SelectionNotify, &ev)) return false;
          answered = ev.xselection.property != None;
          return true;
        },
        5s);
    return came && answered;
  }
};

TEST_F(X11ClipboardTest, PrimaryMirrorsWhatWeOwnUntilTheNextOwnAndTheFrontApplicationsRequestsAreWatched) {
  const auto theirs = xclip_in(write("selected.txt", "their selection"), "UTF8_STRING", "primary");
  ASSERT_TRUE(testkit::eventually([] { return xclip_out("UTF8_STRING", "primary") == "their selection"; }, 10s));
  FrontApplication front;
  ASSERT_TRUE(front.active);

  ASSERT_TRUE(clip->own({{"UTF8_STRING", "dictated"}}));
  ASSERT_TRUE(clip->mirror_to_primary(1s));
  std::atomic<int> seen{0};
  clip->watch_requests([&] { ++seen; });
  // Another application reading (a clipboard manager, say) is not the paste.
  EXPECT_EQ(xclip_out("UTF8_STRING", "primary"), "dictated");
  EXPECT_EQ(xclip_out("UTF8_STRING"), "dictated");
  EXPECT_EQ(seen.load(), 0);
  // The application in front reading is.
  ASSERT_TRUE(front.paste("PRIMARY"));
  EXPECT_TRUE(testkit::eventually([&] { return seen.load() == 1; }, 5s)) << "the paste was not seen";
  ASSERT_TRUE(front.paste("CLIPBOARD"));
  EXPECT_EQ(seen.load(), 1) << "a watch fires once";

  // Asking only for the targets is no paste.
  clip->watch_requests([&] { ++seen; });
  EXPECT_TRUE(xclip_out("TARGETS"));
  clip->stop_watching();
  ASSERT_TRUE(front.paste("CLIPBOARD"));
  EXPECT_EQ(seen.load(), 1) << "a stopped watch never fires";

  // The next own gives PRIMARY back what it held.
  ASSERT_TRUE(clip->own({{"UTF8_STRING", "earlier clipboard"}}));
  EXPECT_EQ(xclip_out("UTF8_STRING", "primary"), "their selection");
  EXPECT_EQ(xclip_out("UTF8_STRING"), "earlier clipboard");
}

}  // namespace

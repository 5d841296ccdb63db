// The save and open dialogs of a Linux desktop against a stand-in desktop
// portal that owns the portal's name on the private session bus: what it is
// asked, the file landing where it answers, and answers from anybody else
// ignored.
#include "platform/linux/portal_save_dialog.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/runtime_clock.h"
#include "meeting_library/library_app.h"
#include "platform/sim/desktop_sim.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Plays the portal's side of the save and open dialogs and runs the dialog code against it.
// StandInPortal claims the portal's bus name, serves both methods on its own thread, records the
// options and replies with a Response signal on the request's path. Answers have to be queued
// before a dialog is opened, because the handler takes the front of the queue as soon as a request
// arrives. The save test enters through the library page's command and the open test calls the
// dialog directly; two further tests start no portal and expect an error.
constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";

// Both variables are needed: the first marks the test session, the second gives the bus address.
// Requiring the pair keeps the tests from claiming the portal's name on a user's real desktop.
bool private_bus() {
  return std::getenv("SORVANE_TEST_SESSION_DIR") != nullptr && std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

// The portal's FileChooser.SaveFile and OpenFile on a thread of its own: records each
// request's options, and answers with the next scripted Response (code and
// URIs) on the request object. Before its own Response, an impostor on
// another connection sends one to the same object.
class StandInPortal {
 public:
  // What one request carried. The flags start at the opposite of what the tests expect, modal at
  // false and the other two at true, so a key that was not sent shows up as a failed check.
  struct Asked {
    std::string current_name;
    std::string title;
    std::string method;
    std::string filter_name;  // the first filter's
    std::string pattern;      // its first glob
    std::vector<std::string> filters;  // every filter's name
    std::vector<std::string> patterns; // every glob, in order
    bool modal = false;
    bool multiple = true;  // as the portal reads a missing key: false; set to tell it was sent
    bool directory = true;
  };
  // The Response to send: code 0 with a URI for a choice, code 1 for a cancelled dialog. An empty
  // URI leaves the uris key out.
  struct Answer {
    uint32_t code = 0;
    std::string uri;
  };

  // A failure returns early with owned_ still false and no thread started, so a test must check
  // ready() before it opens a dialog.
  StandInPortal() {
    if (sd_bus_open_user(&bus_) < 0 || sd_bus_open_user(&impostor_) < 0) return;
    // Another test program of the session may hold the name for a moment.
    owned_ = testkit::eventually([&] { return sd_bus_request_name(bus_, PORTAL, 0) >= 0; }, 10s);
    if (!owned_) return;
    // Static because sd-bus keeps using the table after registration, so it has to outlive this
    // constructor.
    static const sd_bus_vtable VTABLE[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("SaveFile", "ssa{sv}", "o", on_save_file, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", on_save_file, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    // Passing no slot ties the registration to the life of the bus connection. The last argument
    // comes back to the handler as userdata.
    sd_bus_add_object_vtable(bus_, nullptr, PORTAL_PATH, "org.freedesktop.portal.FileChooser", VTABLE, this);
    loop_ = std::thread([this] {
      while (!stop_) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        // A result of 0 means nothing was left to process. The wait is in microseconds, so 50'000
        // is 50 ms, and an idle loop notices stop_ within about that time.
        if (r == 0) sd_bus_wait(bus_, 50'000);
      }
    });
  }
  ~StandInPortal() {
    stop_ = true;
    // The thread has to end before the connections are released, since it uses both of them.
    if (loop_.joinable()) loop_.join();
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    if (impostor_ != nullptr) sd_bus_flush_close_unref(impostor_);
  }

  bool ready() const { return owned_; }
  void answer_next(Answer answer) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(answer));
  }
  void impostor_answers(std::string uri) {
    std::lock_guard lock(mu_);
    // Unlike the queued answers, this URI stays in force for later requests until it is replaced;
    // an empty one silences the impostor.
    impostor_uri_ = std::move(uri);
  }
  std::vector<Asked> asked() {
    // Returns a copy made under the lock, so a test can read it while the loop thread goes on
    // recording.
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  // Builds and sends the signal, a code followed by a dictionary of results. A failed step skips
  // the ones after it, while the message is released in either case.
  static int send_response(sd_bus* bus, const std::string& path, uint32_t code, const std::string& uri) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(bus, &m, path.c_str(), "org.freedesktop.portal.Request", "Response");
    if (r >= 0) r = sd_bus_message_append(m, "u", code);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
    // With an empty URI the dictionary is sent empty, as for a cancelled dialog.
    if (r >= 0 && !uri.empty()) r = sd_bus_message_append(m, "{sv}", "uris", "as", 1, uri.c_str());
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_send(bus, m, nullptr);
    sd_bus_message_unref(m);
    return r;
  }

  // Walks the option dictionary in whatever order the keys arrive. Each container that is entered
  // must be left again, or the next read would start at the wrong place; a negative result ends
  // the walk and is passed up.
  static int read_options(sd_bus_message* m, Asked& asked, std::string& token) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    // Entering returns 0 at the end of the array, which ends the loop without an error.
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
      const char* key = nullptr;
      if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
      const char* text = nullptr;
      if (std::strcmp(key, "handle_token") == 0 || std::strcmp(key, "current_name") == 0) {
        // The text belongs to the message, so it is copied into a string while the message is
        // still alive.
        if ((r = sd_bus_message_read(m, "v", "s", &text)) < 0) return r;
        (std::strcmp(key, "handle_token") == 0 ? token : asked.current_name) = text;
      } else if (std::strcmp(key, "modal") == 0 || std::strcmp(key, "multiple") == 0 ||
                 std::strcmp(key, "directory") == 0) {
        int flag = 0;
        if ((r = sd_bus_message_read(m, "v", "b", &flag)) < 0) return r;
        (std::strcmp(key, "modal") == 0 ? asked.modal : std::strcmp(key, "multiple") == 0 ? asked.multiple : asked.directory) =
            flag != 0;
      } else if (std::strcmp(key, "filters") == 0) {
        // Filters of globs: a(sa(us)).
        if ((r = sd_bus_message_enter_container(m, 'v', "a(sa(us))")) < 0) return r;
        if ((r = sd_bus_message_enter_container(m, 'a', "(sa(us))")) < 0) return r;
        while ((r = sd_bus_message_enter_container(m, 'r', "sa(us)")) > 0) {
          const char* name = nullptr;
          if ((r = sd_bus_message_read(m, "s", &name)) < 0) return r;
          asked.filters.push_back(name);
          if ((r = sd_bus_message_enter_container(m, 'a', "(us)")) < 0) return r;
          uint32_t kind = 0;
          const char* pattern = nullptr;
          while ((r = sd_bus_message_read(m, "(us)", &kind, &pattern)) > 0) asked.patterns.push_back(pattern);
          if (r < 0) return r;
          // Two exits close one filter: first its list of globs, then the structure around it.
          if ((r = sd_bus_message_exit_container(m)) < 0) return r;
          if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        }
        if (r < 0) return r;
        // Two more close the list of filters and the variant that holds it.
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        if (!asked.filters.empty()) asked.filter_name = asked.filters.front();
        if (!asked.patterns.empty()) asked.pattern = asked.patterns.front();
      } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
        return r;
      }
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
  }

  // Serves SaveFile and OpenFile alike, as their arguments have the same shape; the member name
  // recorded below tells them apart.
  static int on_save_file(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<StandInPortal*>(userdata);
    const char* parent = nullptr;
    const char* title = nullptr;
    Asked asked;
    asked.method = sd_bus_message_get_member(m);
    std::string token;
    if (sd_bus_message_read(m, "ss", &parent, &title) < 0 || read_options(m, asked, token) < 0) {
      return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "unreadable options");
    }
    asked.title = title;
    std::string sender = sd_bus_message_get_sender(m) + 1;  // ":1.7" -> "1_7"
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    // The path is made of the caller's name and the token it chose. For sender ":1.7" and token
    // "t1" it ends in "/request/1_7/t1".
    const std::string handle = std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;
    Answer answer;
    std::string impostor_uri;
    {
      // The lock covers the recording and the choice of an answer, and is released before anything
      // is sent on the bus.
      std::lock_guard lock(self->mu_);
      self->asked_.push_back(asked);
      if (!self->answers_.empty()) {
        answer = self->answers_.front();
        self->answers_.erase(self->answers_.begin());
      } else {
        // A request nobody prepared an answer for is treated as cancelled, so an unexpected dialog
        // ends instead of hanging the test.
        answer.code = 1;
      }
      impostor_uri = self->impostor_uri_;
    }
    // The handle goes back first, so the caller knows its request object before a Response for it
    // arrives.
    int r = sd_bus_reply_method_return(m, "o", handle.c_str());
    if (r < 0) return r;
    if (!impostor_uri.empty()) {
      // The impostor uses the right path and a success code, so the sender is what sets its signal
      // apart from the portal's.
      send_response(self->impostor_, handle, 0, impostor_uri);
      sd_bus_flush(self->impostor_);
      // A round trip: the bus has routed the impostor's answer before the portal's.
      sd_bus_message* reply = nullptr;
      sd_bus_call_method(self->impostor_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetId", nullptr, &reply, "");
      sd_bus_message_unref(reply);
    }
    return send_response(self->bus_, handle, answer.code, answer.uri);
  }

  sd_bus* bus_ = nullptr;
  sd_bus* impostor_ = nullptr;
  bool owned_ = false;
  std::atomic<bool> stop_{false};
  std::thread loop_;
  // Guards the three members below, which the test thread and the loop thread share.
  std::mutex mu_;
  std::vector<Asked> asked_;
  std::vector<Answer> answers_;
  std::string impostor_uri_;
};

// The simulated desktop, but with the portal's save dialog.
std::shared_ptr<platform::Desktop> desktop_with_portal() {
  auto sim = std::make_shared<platform::sim::SimDesktop>();
  platform::DesktopParts parts = sim->parts(host::runtime_clock());
  parts.sim = sim;
  // Replaces one part of the simulated desktop before the desktop is built from them; the rest
  // stays simulated.
  parts.save_dialog = platform::portal_save_dialog();
  return std::make_shared<platform::Desktop>(std::move(parts));
}

TEST(PortalSaveDialogTest, ThePortalIsAskedAndTheFileLandsWhereItAnswers) {
  if (!private_bus()) GTEST_SKIP() << "no private session bus (run inside scripts/session-services.sh)";
  StandInPortal portal;
  ASSERT_TRUE(portal.ready());
  testkit::TempDir out;
  librarytest::LibraryApp app(nullptr, desktop_with_portal());

  // The answer names a file without the filter's extension, escaped as a URI.
  portal.impostor_answers("file://" + out.str() + "/impostor.pdf");
  portal.answer_next({0, "file://" + out.str() + "/notes%20final"});
  const std::string pdf = "%PDF-1.7 notes";
  // The name is sent percent-encoded and decodes to "Q3 plan: budget". The dialog is offered "Q3
  // plan - budget.pdf": the colon is replaced and the extension of the type is added.
  auto reply = app.page_client().invoke_raw("meeting_save_file", pdf,
                                            {{"x-file-type", "pdf"}, {"x-file-name", "Q3%20plan%3A%20budget"}}, 20s);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["data"], true) << *reply;
  ASSERT_EQ(portal.asked().size(), 1u);
  EXPECT_EQ(portal.asked()[0].current_name, "Q3 plan - budget.pdf");
  EXPECT_EQ(portal.asked()[0].filter_name, "PDF");
  EXPECT_EQ(portal.asked()[0].pattern, "*.pdf");
  EXPECT_TRUE(portal.asked()[0].modal);
  // "notes%20final" was decoded to "notes final", and the missing .pdf was added to the path the
  // portal gave.
  EXPECT_EQ(testkit::read_file(out.path() / "notes final.pdf"), pdf);
  EXPECT_FALSE(fs::exists(out.path() / "impostor.pdf")) << "only the portal's own answer counts";

  // Cancelled, and an address that is not a local file: nothing is written.
  portal.impostor_answers("");
  portal.answer_next({1, ""});
  // This answer reports success, so it must be the scheme of the address that stops the write.
  portal.answer_next({0, "https://example.com/notes.txt"});
  for (int i = 0; i < 2; ++i) {
    reply = app.page_client().invoke_raw("meeting_save_file", "words", {{"x-file-type", "txt"}}, 20s);
    ASSERT_TRUE(reply);
    // Both cases are a normal reply with false as its data, not a failed command.
    EXPECT_EQ((*reply)["data"], false) << *reply;
  }
  // Without an x-file-name header the suggested name falls back to "Meeting notes", plus the
  // extension.
  EXPECT_EQ(portal.asked().back().current_name, "Meeting notes.txt");
  EXPECT_EQ(portal.asked().back().filter_name, "Text");
}

TEST(PortalSaveDialogTest, WithoutAPortalTheDialogIsUnavailable) {
  if (!private_bus()) GTEST_SKIP() << "no private session bus (run inside scripts/session-services.sh)";
  auto dialog = platform::portal_save_dialog(2s);
  auto chosen = dialog->choose({"notes.txt", "Text", "txt"});
  // A missing portal is an error, which a caller can tell from a cancelled dialog, where the
  // result holds an empty choice.
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().code, "dialog_unavailable") << chosen.error().message;
}

TEST(PortalOpenDialogTest, ThePortalIsAskedForOneFileWithFiltersOfEitherCase) {
  if (!private_bus()) GTEST_SKIP() << "no private session bus (run inside scripts/session-services.sh)";
  StandInPortal portal;
  ASSERT_TRUE(portal.ready());
  auto dialog = platform::portal_open_dialog();
  const platform::OpenDialogRequest request{
      .title = "Import a recording", .filters = {{"Audio or video", {"m4a", "WAV"}}, {"Video", {"mp4"}}}};

  portal.impostor_answers("file:///tmp/impostor.m4a");
  portal.answer_next({0, "file:///tmp/in/a%20talk.m4a"});
  auto chosen = dialog->choose(request);
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(*chosen, std::optional<fs::path>("/tmp/in/a talk.m4a")) << "only the portal's own answer counts";
  ASSERT_EQ(portal.asked().size(), 1u);
  const auto asked = portal.asked()[0];
  EXPECT_EQ(asked.method, "OpenFile");
  EXPECT_EQ(asked.title, "Import a recording");
  EXPECT_EQ(asked.filters, (std::vector<std::string>{"Audio or video", "Video"}));
  // Letters become a pair of both cases and digits stay as they are: "m4a" gives "*.[mM]4[aA]".
  // The upper-case "WAV" gives lower case first as well, so the spelling in the request does not
  // matter. Globs of both filters are listed here in one row.
  EXPECT_EQ(asked.patterns, (std::vector<std::string>{"*.[mM]4[aA]", "*.[wW][aA][vV]", "*.[mM][pP]4"}));
  EXPECT_FALSE(asked.multiple);
  EXPECT_FALSE(asked.directory);
  EXPECT_TRUE(asked.modal);

  portal.impostor_answers("");
  portal.answer_next({1, ""});
  chosen = dialog->choose(request);
  // The outer result has to succeed while the path inside it is empty; that is how a cancelled
  // dialog is told from one that failed.
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_FALSE(*chosen) << "cancelled";
}

TEST(PortalOpenDialogTest, WithoutAPortalTheDialogIsUnavailable) {
  if (!private_bus()) GTEST_SKIP() << "no private session bus (run inside scripts/session-services.sh)";
  auto chosen = platform::portal_open_dialog(2s)->choose({});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().code, "dialog_unavailable") << chosen.error().message;
}

}  // namespace

// "plugin:dialog|open" as a page calls it: the desktop's open dialog for one
// file with the page's filters, a cancel answered null, refusals as sentences.
#include <gtest/gtest.h>

#include "host/extensions.h"
#include "platform/sim/desktop_sim.h"
#include "support/in_process_shell.h"
#include "support/page_client.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Answer = platform::sim::SimOpenDialog::Answer;

// An in-process shell with a single window, "main", the dialog extension plugged in and the
// simulated desktop behind it. Tests call through a page client for that window and read what the
// dialog was asked from the same simulated desktop.
class DialogApp : public testkit::InProcessShell {
 public:
  DialogApp() {
    host::Builder builder;
    builder.desktop(desktop()).plugin(host::dialog_extension());
    host::WindowDefinition main;
    main.label = "main";
    start(builder, {main}, /*expect_ready=*/true, nullptr);
    page_ = page("main");
  }
  ~DialogApp() {
    // The page client belongs to the running shell, so it is let go before the shell stops.
    page_.reset();
    stop();
  }
  json open(const json& args) {
    // No reply within 10 s becomes a null json. It has no "ok", so the checks on that member tell
    // it from a real answer.
    auto reply = page_->invoke("plugin:dialog|open", args, 10s);
    return reply.value_or(json());
  }
  platform::sim::SimOpenDialog& dialog() { return desktop()->sim()->open_dialog(); }

 private:
  std::unique_ptr<testkit::PageClient> page_;
};

const json AUDIO = {{"name", "Audio or video"}, {"extensions", {"m4a", "mp3", "wav", "aac", "flac", "mp4", "mov", "m4v"}}};

TEST(OpenDialogTest, TheDesktopsDialogIsAskedWithThePagesFiltersAndItsAnswerComesBack) {
  DialogApp app;
  // Answers are queued ahead and used in order: the first open gets the path, the second the
  // cancel.
  app.dialog().answer_next(Answer::chosen("/tmp/in/talk.M4A"));
  app.dialog().answer_next(Answer::cancelled());

  json reply = app.open({{"filters", {AUDIO}}, {"multiple", false}, {"directory", false}});
  EXPECT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["data"], "/tmp/in/talk.M4A");
  // The same, as the dialog plugin's callers wrap it; a cancel is null.
  reply = app.open({{"options", {{"title", "Import a recording"}, {"filters", {AUDIO}}}}});
  // A call that got no reply would show null data as well, so "ok" is what proves this null is a
  // cancel.
  EXPECT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["data"], nullptr);

  const auto asked = app.dialog().requests();
  ASSERT_EQ(asked.size(), 2u);
  ASSERT_EQ(asked[0].filters.size(), 1u);
  EXPECT_EQ(asked[0].filters[0].name, "Audio or video");
  EXPECT_EQ(asked[0].filters[0].extensions.size(), 8u);
  EXPECT_EQ(asked[1].title, "Import a recording");
}

TEST(OpenDialogTest, WhatCantBeAskedAndADesktopWithoutADialogAreRefusedInWords) {
  DialogApp app;
  // Extensions must be bare: "m4a" passes in the test above, while "*", ".m4a" and an empty list
  // are refused.
  const json refused[] = {
      {{"multiple", true}},
      {{"directory", true}},
      {{"filters", {{{"name", "Any"}, {"extensions", {"*"}}}}}},
      {{"filters", {{{"name", "Dotted"}, {"extensions", {".m4a"}}}}}},
      {{"filters", {{{"name", "None"}, {"extensions", json::array()}}}}},
      {{"filters", "m4a"}},
      {{"title", 3}},
  };
  for (const auto& args : refused) {
    const json reply = app.open(args);
    EXPECT_EQ(reply["ok"], false) << args;
    EXPECT_NE(reply["error"].get<std::string>().find("invalid argument"), std::string::npos) << reply;
  }
  EXPECT_TRUE(app.dialog().requests().empty()) << "nothing refused reaches the desktop";

  app.dialog().answer_next(Answer::unavailable());
  app.dialog().answer_next(Answer::failed());
  // Here {} makes a null json, so a call without arguments is still a valid one and gets as far as
  // the queued answers.
  json reply = app.open({});
  EXPECT_EQ(reply["error"], "This desktop has no file chooser to show: the desktop portal (xdg-desktop-portal) doesn't answer.");
  reply = app.open({});
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"].get<std::string>().rfind("The file chooser failed: ", 0), 0u) << reply;
}

TEST(OpenDialogTest, AFiltersExtensionMatchesEitherCase) {
  // Each letter becomes a pair, lower case first whichever way it was given, and a digit stays as
  // it is: "m4a" gives [mM], 4, [aA].
  EXPECT_EQ(platform::case_blind_pattern("m4a"), "*.[mM]4[aA]");
  EXPECT_EQ(platform::case_blind_pattern("FLAC"), "*.[fF][lL][aA][cC]");
}

}  // namespace

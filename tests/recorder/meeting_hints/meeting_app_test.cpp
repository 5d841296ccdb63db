// Which meeting application a window is, from its class and title.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "recorder/meeting_hints/meeting_app.h"

namespace {

using meeting_hints::classify;
using meeting_hints::MeetingApp;

struct ClassifyCase {
  const char* name;
  std::string window_class;
  std::string title;
  std::optional<MeetingApp> app;
};

class Classify : public testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, ByClassThenTitle) {
  const auto& c = GetParam();
  EXPECT_EQ(classify(c.window_class, c.title), c.app) << c.window_class << " / " << c.title;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Classify,
    testing::Values(
        // Zoom's Linux client: its main window is not a meeting.
        ClassifyCase{"ZoomMainWindow", "zoom", "Zoom", std::nullopt},
        ClassifyCase{"ZoomWorkplace", "zoom", "Zoom Workplace", std::nullopt},
        ClassifyCase{"ZoomMeeting", "zoom", "Zoom Meeting", MeetingApp::Zoom},
        ClassifyCase{"ZoomWebinar", "zoom", "Zoom Webinar", MeetingApp::Zoom},
        ClassifyCase{"ZoomClassAnyCaseAndPadded", " Zoom ", "ZOOM MEETING", MeetingApp::Zoom},
        // A family's title rule decides alone: no fall-through to another family.
        ClassifyCase{"ZoomShowingMeet", "zoom", "Meet - abc", std::nullopt},
        // Browsers show Google Meet by its title's start or the words anywhere.
        ClassifyCase{"MeetEnDash", "google-chrome", "Meet \u2013 abc-defg-hij - Google Chrome", MeetingApp::GoogleMeet},
        ClassifyCase{"MeetHyphen", "Google-chrome", "Meet - abc-defg-hij", MeetingApp::GoogleMeet},
        ClassifyCase{"MeetColon", "firefox", "Meet: abc \u2014 Mozilla Firefox", MeetingApp::GoogleMeet},
        ClassifyCase{"MeetContained", "chromium", "Weekly sync - Google Meet", MeetingApp::GoogleMeet},
        ClassifyCase{"MeetingNotesDoc", "google-chrome", "Meeting notes - Google Docs", std::nullopt},
        ClassifyCase{"MeetInBrave", "Brave-browser", "Meet: xyz", MeetingApp::GoogleMeet},
        ClassifyCase{"MeetInEdge", "Microsoft-edge", "Meet - xyz", MeetingApp::GoogleMeet},
        ClassifyCase{"MeetInGnomeWeb", "epiphany", "Meet - xyz", MeetingApp::GoogleMeet},
        // Teams in a browser tab or as an installed web app (its window has the browser's class).
        ClassifyCase{"TeamsTab", "microsoft-edge", "Meeting with Ana | Microsoft Teams - Microsoft Edge", MeetingApp::Teams},
        ClassifyCase{"TeamsWebAppCall", "Google-chrome", "Call with Ben | Microsoft Teams", MeetingApp::Teams},
        ClassifyCase{"TeamsChatTab", "google-chrome", "Chat | Microsoft Teams", std::nullopt},
        ClassifyCase{"TeamsCalendarTab", "google-chrome", "Calendar | Microsoft Teams", std::nullopt},
        // Teams' desktop clients.
        ClassifyCase{"TeamsForLinuxIdle", "teams-for-linux", "Microsoft Teams", std::nullopt},
        ClassifyCase{"TeamsForLinuxMeeting", "teams-for-linux", "Meeting with Ana | Microsoft Teams", MeetingApp::Teams},
        ClassifyCase{"TeamsPreviewHuddle", "Microsoft Teams - Preview", "Huddle | Microsoft Teams", MeetingApp::Teams},
        // Webex's Linux client.
        ClassifyCase{"WebexMeeting", "CiscoCollabHost", "Weekly Meeting", MeetingApp::Webex},
        ClassifyCase{"WebexPersonalRoom", "webex", "Ana's Personal Room", MeetingApp::Webex},
        ClassifyCase{"WebexTitledWebex", "CiscoCollabHost", "Webex", MeetingApp::Webex},
        ClassifyCase{"WebexOther", "CiscoCollabHost", "Settings", std::nullopt},
        // Classes of no family, whatever the title.
        ClassifyCase{"UnknownBrowser", "qutebrowser", "Meet - abc", std::nullopt},
        ClassifyCase{"Terminal", "XTerm", "Zoom Meeting", std::nullopt},
        ClassifyCase{"NoClass", "", "Zoom Meeting", std::nullopt},
        // The Mac identifiers are not Linux classes.
        ClassifyCase{"MacZoomId", "us.zoom.xos", "Zoom Meeting", std::nullopt},
        ClassifyCase{"MacChromeId", "com.google.chrome", "Meet - abc", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeetingApps, DisplayNamesInTheirOrder) {
  EXPECT_EQ(meeting_hints::display_name(MeetingApp::Zoom), "Zoom");
  EXPECT_EQ(meeting_hints::display_name(MeetingApp::GoogleMeet), "Google Meet");
  EXPECT_EQ(meeting_hints::display_name(MeetingApp::Teams), "Teams");
  EXPECT_EQ(meeting_hints::display_name(MeetingApp::Webex), "Webex");
  EXPECT_EQ(static_cast<int>(MeetingApp::Webex), 3);
}

}  // namespace

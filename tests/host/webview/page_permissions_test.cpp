// What the native windows' pages are granted: the microphone and the device
// names to a page of the program's own bridge, compared by whole origin,
// nothing else to anything; and what a refusal's log line names.
#include "host/webview/page_permissions.h"

#include <gtest/gtest.h>

namespace {

using host::webview::PermissionAsk;
using host::webview::PermissionKind;

constexpr const char* OWN = "http://127.0.0.1:41237/";

TEST(PagePermissionsTest, OnlyTheBridgesOwnOriginIsOwn) {
  struct Case {
    const char* page;
    bool own;
  };
  const Case cases[] = {
      {"http://127.0.0.1:41237/main.html?window=main#home", true},
      {"http://127.0.0.1:41237", true},
      {"HTTP://127.0.0.1:41237/main.html", true},
      {"http://127.0.0.1:41237?x", true},
      // Another port, host, scheme or address for the same machine.
      {"http://127.0.0.1:4123/main.html", false},
      {"http://127.0.0.1:412370/main.html", false},
      {"http://127.0.0.1:41238/main.html", false},
      {"http://127.0.0.1/main.html", false},
      {"http://localhost:41237/main.html", false},
      {"http://127.0.0.2:41237/main.html", false},
      {"http://[::1]:41237/main.html", false},
      {"https://127.0.0.1:41237/main.html", false},
      {"ws://127.0.0.1:41237/", false},
      // A prefix of the own address is not the own address.
      {"http://127.0.0.1:41237.example.com/", false},
      {"http://127.0.0.1:41237@example.com/", false},
      {"http://example.com/?http://127.0.0.1:41237/", false},
      {"http://example.com/#http://127.0.0.1:41237/", false},
      {"http://127.0.0.1:41237:80/", false},
      {"http://127.0.0.1:+41237/", false},
      // Pages with no web origin at all.
      {"about:blank", false},
      {"data:text/html,http://127.0.0.1:41237/", false},
      {"file:///tmp/main.html", false},
      {"blob:http://127.0.0.1:41237/4a1b", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::webview::same_origin(c.page, OWN), c.own) << c.page;
  }
  // Either address without an origin matches nothing, itself included.
  EXPECT_FALSE(host::webview::same_origin("about:blank", "about:blank"));
  EXPECT_FALSE(host::webview::same_origin("http://127.0.0.1:41237/", ""));
  // Default ports are the same port written or not.
  EXPECT_TRUE(host::webview::same_origin("http://127.0.0.1/a", "http://127.0.0.1:80/"));
  EXPECT_TRUE(host::webview::same_origin("https://[::1]/a", "https://[::1]:443/"));
}

TEST(PagePermissionsTest, TheMicrophoneAloneAndTheDeviceNamesGoToTheOwnPagesOnly) {
  const PermissionAsk microphone{.kind = PermissionKind::Media, .microphone = true};
  const PermissionAsk camera{.kind = PermissionKind::Media, .camera = true};
  const PermissionAsk both{.kind = PermissionKind::Media, .microphone = true, .camera = true};
  const PermissionAsk screen{.kind = PermissionKind::Media, .screen = true};
  const PermissionAsk screen_sound{.kind = PermissionKind::Media, .microphone = true, .screen = true};
  const PermissionAsk nothing{.kind = PermissionKind::Media};
  const PermissionAsk devices{.kind = PermissionKind::DeviceList};
  const PermissionAsk location{.kind = PermissionKind::Other, .other = "the location"};
  const PermissionAsk clipboard{.kind = PermissionKind::Other, .other = "reading the clipboard"};
  struct Case {
    const PermissionAsk* ask;
    const char* page;
    bool granted;
    const char* logged;  // asked_for
  };
  const char* own_page = "http://127.0.0.1:41237/main.html#settings";
  const char* foreign = "http://localhost:41237/main.html";
  const Case cases[] = {
      {&microphone, own_page, true, "the microphone"},
      {&microphone, foreign, false, "the microphone"},
      {&microphone, "about:blank", false, "the microphone"},
      {&camera, own_page, false, "the camera"},
      {&both, own_page, false, "the camera and the microphone"},
      {&screen, own_page, false, "the screen"},
      {&screen_sound, own_page, false, "the screen and the microphone"},
      {&nothing, own_page, false, "no media device"},
      {&devices, own_page, true, "the names of the media devices"},
      {&devices, foreign, false, "the names of the media devices"},
      {&location, own_page, false, "the location"},
      {&clipboard, own_page, false, "reading the clipboard"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::webview::may_grant(*c.ask, c.page, OWN), c.granted) << c.logged << " for " << c.page;
    EXPECT_EQ(host::webview::asked_for(*c.ask), c.logged);
  }
}

TEST(PagePermissionsTest, ARefusalNamesTheOriginAloneNeverThePathOrContents) {
  struct Case {
    const char* page;
    const char* logged;
  };
  const Case cases[] = {
      {"http://127.0.0.1:41237/main.html?token=0123456789abcdef#home", "http://127.0.0.1:41237"},
      {"https://Example.com/secret/path", "https://example.com:443"},
      {"about:blank", "about:"},
      {"data:text/html,<p>private words</p>", "data:"},
      {"", "no page"},
      {"not an address", "an address of no known kind"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::webview::origin_for_log(c.page), c.logged) << c.page;
}

}  // namespace

// Which meeting application a window belongs to, from what the window
// itself shows: its application class (X11 WM_CLASS) and its title.
//
//   auto app = meeting_hints::classify("zoom", "Zoom Meeting");          // MeetingApp::Zoom
//   meeting_hints::classify("google-chrome", "Meet – abc-defg-hij - Google Chrome");   // GoogleMeet
//   meeting_hints::display_name(*app);                                  // "Zoom"
//
// Both texts are lower-cased (Unicode) and the class trimmed first. The class
// chooses one family, compared whole; the family's title rule then decides,
// with no fall-through to another family:
//
//   | family  | classes                                                  | title (lower-cased)                       | app         |
//   |---------|----------------------------------------------------------|-------------------------------------------|-------------|
//   | Zoom    | "zoom" (Zoom's Linux client)                             | contains "zoom meeting" or "zoom webinar"  | Zoom        |
//   | Teams   | "teams-for-linux", "microsoft teams - preview", "teams"  | contains "meeting", "call" or "huddle"     | Teams       |
//   | Webex   | "ciscocollabhost", "webex" (Webex's Linux client)        | contains "meeting", "webex" or "personal room" | Webex   |
//   | browser | BROWSER_CLASSES below                                    | starts with "meet -", "meet –" (en dash) or "meet:", or contains "google meet" | Google Meet |
//   |         |                                                          | else contains "microsoft teams" and "meeting", "call" or "huddle" (Teams in a browser tab or installed as a web app) | Teams |
//
// Any other class gives nothing, whatever the title.
//
// Pure; any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace meeting_hints {

// In this order (their values 0 to 3).
enum class MeetingApp { Zoom = 0, GoogleMeet = 1, Teams = 2, Webex = 3 };

// "Zoom", "Google Meet", "Teams", "Webex": in the "meeting-hints" event and log lines.
std::string_view display_name(MeetingApp app);

// The browsers whose windows may show a meeting page, by their X11 class,
// lower-cased: Chrome (stable, beta, unstable), Chromium, Brave, Edge (stable,
// beta, dev), Vivaldi, Opera, Firefox (and ESR), LibreWolf, GNOME Web.
inline constexpr std::array<std::string_view, 16> BROWSER_CLASSES = {
    "google-chrome", "google-chrome-beta", "google-chrome-unstable", "chromium",       "chromium-browser",
    "brave-browser", "microsoft-edge",     "microsoft-edge-beta",    "microsoft-edge-dev", "vivaldi-stable",
    "opera",         "firefox",            "firefox-esr",            "librewolf",      "epiphany",
    "org.gnome.epiphany"};

std::optional<MeetingApp> classify(std::string_view window_class, std::string_view title);

}  // namespace meeting_hints

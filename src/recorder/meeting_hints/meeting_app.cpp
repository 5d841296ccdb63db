/*
 * Sorts a window into a meeting application, or into none, by a chain of class tests. Both texts
 * are normalised once at the top of classify, so the literals compared further down have to be
 * lower case. Each class branch ends in its own return, so a title that its rule refuses is not
 * tried against another family.
 */
#include "recorder/meeting_hints/meeting_app.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "text/unicode.h"

namespace meeting_hints {
namespace {

bool contains_any(const std::string& s, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return s.find(p) != std::string::npos; });
}

bool one_of(const std::string& s, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

bool meeting_words(const std::string& title) { return contains_any(title, {"meeting", "call", "huddle"}); }

}  // namespace

std::string_view display_name(MeetingApp app) {
  switch (app) {
    case MeetingApp::Zoom:
      return "Zoom";
    case MeetingApp::GoogleMeet:
      return "Google Meet";
    case MeetingApp::Teams:
      return "Teams";
    case MeetingApp::Webex:
      return "Webex";
  }
  // Reached only by a value outside the enumerators; having no default label lets a compiler warn
  // when a new enumerator lacks a case.
  return "";
}

std::optional<MeetingApp> classify(std::string_view window_class, std::string_view title) {
  const std::string cls = text::unicode::to_lower(text::unicode::trim(window_class));
  const std::string t = text::unicode::to_lower(title);
  if (cls == "zoom") {
    if (contains_any(t, {"zoom meeting", "zoom webinar"})) return MeetingApp::Zoom;
    return std::nullopt;
  }
  if (one_of(cls, {"teams-for-linux", "microsoft teams - preview", "teams"})) {
    if (meeting_words(t)) return MeetingApp::Teams;
    return std::nullopt;
  }
  if (one_of(cls, {"ciscocollabhost", "webex"})) {
    if (contains_any(t, {"meeting", "webex", "personal room"})) return MeetingApp::Webex;
    return std::nullopt;
  }
  if (std::find(BROWSER_CLASSES.begin(), BROWSER_CLASSES.end(), cls) != BROWSER_CLASSES.end()) {
    // rfind with position 0 can match only at the start, so it is a prefix test. The mark after
    // "meet" matters: "meeting notes - firefox" does not pass.
    if (t.rfind("meet -", 0) == 0 || t.rfind("meet \u2013", 0) == 0 || t.rfind("meet:", 0) == 0 ||
        t.find("google meet") != std::string::npos) {
      return MeetingApp::GoogleMeet;
    }
    // The product name alone is not enough: "chat | microsoft teams" gives nothing.
    if (t.find("microsoft teams") != std::string::npos && meeting_words(t)) return MeetingApp::Teams;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace meeting_hints

// Participants' names in what a meeting window shows: the text lines read
// under an active speaker's tile, or an accessibility label.
//
//   auto reading = meeting_hints::clean_name("Jane Doe (Host)");   // {"Jane Doe", false}
//   meeting_hints::clean_name("Jane Doe (me)");                    // {"Jane Doe", true}: the user
//   meeting_hints::pick_name(lines);                               // the leftmost line that is a name
//   meeting_hints::speaking_label("Sam Ortiz, video on, speaking"); // {"Sam Ortiz", false}
//
// clean_name, in order: trims white space (Unicode); marks the user when the
// text, lower-cased, is "you" or contains "(you)" or "(me)"; replaces
// everything from the first '(' through the last ')' by a space while a '('
// comes before the last ')'; cuts at the first '|'; collapses white space;
// trims every character at either end that is neither a letter or digit
// (Unicode), '.' nor an apostrophe. A user mark with nothing left, or with
// "you" or "me" left (ASCII case ignored), reads as ("You", true). Otherwise
// the name must have at most 5 words, 2 to 40 characters, a letter first, at
// most 2 ASCII digits, and must not be one of INTERFACE_WORDS (compared whole,
// lower-cased).
//
// speaking_label: a label of comma-separated pieces whose later piece is
// "speaking" (ASCII case ignored) names its first piece (through clean_name).
//
// Pure; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_recognition.h"

namespace meeting_hints {

// One recognised line, in frame pixels (origin top-left).
using TextLine = platform::TextLine;

struct NameReading {
  std::string name;
  bool is_self = false;  // the application marks it as the user's own
  bool operator==(const NameReading&) const = default;
};

// The words of meeting applications' interfaces that are never a name.
inline constexpr std::array<std::string_view, 43> INTERFACE_WORDS = {
    "mute",        "unmute",        "muted",         "start video",    "stop video",     "participants",
    "chat",        "share",         "share screen",  "record",         "recording",      "reactions",
    "react",       "leave",         "end",           "more",           "security",       "apps",
    "present now", "raise hand",    "captions",      "is presenting",  "you are muted",  "host",
    "meeting",     "join",          "view",          "speaker view",   "gallery view",   "camera",
    "microphone",  "settings",      "people",        "whiteboard",     "rooms",          "breakout rooms",
    "zoom",        "google meet",   "microsoft teams", "webex",        "waiting",        "connecting",
    "unstable connection"};

std::optional<NameReading> clean_name(std::string_view raw);

// The reading of the first line, from left to right (x ascending; lines at the
// same x keep their order), that clean_name accepts.
std::optional<NameReading> pick_name(const std::vector<TextLine>& lines);

std::optional<NameReading> speaking_label(std::string_view label);

}  // namespace meeting_hints

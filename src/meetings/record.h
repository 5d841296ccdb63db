// The meeting record and its notes: what the library knows of one meeting
// except its audio, as one value with one JSON form.
//
//   auto meeting = meetings::read_text<meetings::Meeting>(file_text);    // "meeting.json", a model's reply
//   auto notes = meetings::read_tree<meetings::Summary>(reply_value);    // a value already parsed (sync, a cloud reply)
//   std::string file = meetings::file_text(*meeting);                   // pretty, what "meeting.json" holds
//   std::string wire = meetings::compact_text(*meeting);                // no white space
//   nlohmann::json tree = meetings::tree(*meeting);                     // keys sorted; compare before/after
//   nlohmann::ordered_json row = meetings::ordered(*meeting);           // declaration order, to append to
//
// One form, three renderings. Every record is one JSON object whose keys are
// its fields below, camelCase, in the order they are declared here: the file
// form (two spaces a level, no line break after the last brace) and the
// compact form write them in that order; the tree is a nlohmann::json whose
// objects sort their keys by bytes, so two records that differ only in the
// order their fields were set give equal trees. Texts are written as UTF-8,
// integers as integers, doubles in their shortest form with ".0" on whole
// numbers (common/json_text.h). A `Meeting` leaves out `sourceUrl`,
// `sourceChannel`, `sourceDescription` and `audioDevice` while they hold
// nothing; every other key is always written, null where its value is none.
// `durationSeconds` that is not a finite number is written as null.
//
// Reading, the same rules for text and tree:
// - A record is an object; anything else fails ("expected struct Meeting").
// - Keys match exactly (no other spelling, no snake_case); a key that is not
//   one of the record's is skipped with its value and gone after the next
//   write.
// - Required keys (see each record) must be there: "missing field `turns`".
//   Every other missing key reads as its empty value (none, "", [], false, 0).
// - A present key holds its type: a string, a list, true or false; u64
//   fields take integer tokens 0 .. 18446744073709551615 only (12.0, 1e3 and
//   -1 fail); doubles take any number. Null is accepted only by the fields
//   that hold an optional value (it reads as none); anywhere else it fails.
// - One bad value anywhere fails the whole record; no record is half-read.
// - The text reader refuses a key given twice in one object ("duplicate
//   field `title`"); a tree has no repeats left (its parser kept the last).
// No reader changes a value: texts, lists and free words such as `status`
// stay exactly as written.
//
// Pure values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "meetings/codes.h"

namespace meetings {

// ---- The notes (the value of a meeting's `summary`). No key is required. ----

// One statement with the turn indexes it rests on.
struct Point {
  std::string text;
  std::vector<uint64_t> refs;
  bool operator==(const Point&) const = default;
};

// One discussion topic; its points are plain strings.
struct Topic {
  std::string title;
  std::vector<std::string> points;
  std::vector<uint64_t> refs;
  bool operator==(const Topic&) const = default;
};

struct ActionItem {
  std::string task;
  std::string owner;  // a name or a speaker token alone ("{s2}"); "" for nobody
  std::string due;    // in the notes' words; "" for no time
  std::vector<uint64_t> refs;
  bool done = false;  // the user's tick
  bool operator==(const ActionItem&) const = default;
};

// A suggested name for a speaker of the meeting.
struct SpeakerGuess {
  std::string speaker_id;
  std::string name;
  std::string evidence;
  std::optional<uint64_t> ref;  // written as null when none
  bool operator==(const SpeakerGuess&) const = default;
};

struct Summary {
  std::string title;
  std::string overview;
  std::vector<Point> highlights;
  std::vector<Point> decisions;
  std::vector<ActionItem> action_items;
  std::vector<Topic> topics;
  std::vector<Point> open_questions;
  std::vector<SpeakerGuess> speaker_guesses;
  std::vector<std::string> names_heard;
  std::string engine;  // "local" or "cloud"; kept as found
  uint64_t created_at_ms = 0;
  bool operator==(const Summary&) const = default;
};

// ---- The meeting ----

// Required: `id`. Unnamed speakers have no name.
struct Speaker {
  std::string id;  // "s1", "s2", ...
  std::optional<std::string> name;
  bool operator==(const Speaker&) const = default;
};

// Required: `speakerId`, `start`, `end`. A turn's index is its position in
// the meeting's turns, counted from 0.
struct Turn {
  std::string speaker_id;
  double start = 0;  // seconds from the start of the audio
  double end = 0;
  std::optional<std::string> text;  // none: that stretch yielded no words
  bool operator==(const Turn&) const = default;
};

// All keys required.
struct ChatMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
  uint64_t at_ms = 0;  // a question and its answer carry the same value
  bool operator==(const ChatMessage&) const = default;
};

// All keys required. The computer that holds the meeting's recording.
struct AudioDevice {
  std::string id;
  std::string name;
  bool operator==(const AudioDevice&) const = default;
};

// Required: `id`, `title`, `createdAtMs`, `source`, `engine`, `status`,
// `speakers`, `turns`.
struct Meeting {
  std::string id;  // also the name of its folder
  std::string title;
  uint64_t created_at_ms = 0;
  std::optional<double> duration_seconds;
  std::string source;  // "recording", "import", "link"
  std::optional<std::string> source_url;          // written only when present
  std::optional<std::string> source_channel;      // written only when present
  std::optional<std::string> source_description;  // written only when present
  std::string engine;                             // where the transcript is made: "local", "cloud"
  std::optional<std::string> summary_engine;      // where notes are made; none: `engine` decides
  std::string status;  // "transcribing", "recording", "ready", "stopped", "failed"
  std::optional<std::string> status_message;
  std::vector<Speaker> speakers;
  std::vector<Turn> turns;
  bool auto_title = false;  // the title is still the program's choice
  std::optional<Summary> summary;
  std::vector<ChatMessage> chat;
  std::vector<std::string> tags;
  uint64_t updated_at_ms = 0;
  std::optional<AudioDevice> audio_device;  // written only when present

  // The larger of createdAtMs and updatedAtMs: what sync compares copies by.
  uint64_t stamp() const { return created_at_ms > updated_at_ms ? created_at_ms : updated_at_ms; }
  bool operator==(const Meeting&) const = default;
};

// ---- Renderings and readers, for every record type above ----
// R is one of Meeting, Speaker, Turn, ChatMessage, AudioDevice, Summary,
// Point, Topic, ActionItem, SpeakerGuess.

template <typename R>
std::string file_text(const R& record);
template <typename R>
std::string compact_text(const R& record);
template <typename R>
nlohmann::json tree(const R& record);
template <typename R>
nlohmann::ordered_json ordered(const R& record);

// The tree of a list, such as a meeting's speakers or turns alone.
template <typename R>
nlohmann::json tree(const std::vector<R>& records) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : records) out.push_back(tree(r));
  return out;
}

// Error{codes::INVALID_RECORD, why} for a value that breaks the rules above, or
// Error{codes::INVALID_JSON, why} for text that is not one whole JSON value.
template <typename R>
common::Result<R> read_text(std::string_view text);
template <typename R>
common::Result<R> read_tree(const nlohmann::json& value);

}  // namespace meetings

// The values the library makes before it stores or proposes anything: titles,
// tags, speaker names and merges, file names, save requests and the retention
// rule.
#include <gtest/gtest.h>

#include "meeting_library/audio_retention.h"
#include "meeting_library/edits.h"
#include "meeting_library/save_files.h"
#include "meeting_sync/meeting_sync.h"
#include "platform/linux/portal_save_dialog.h"
#include "platform/save_dialog.h"

namespace {

using namespace meeting_library;
using meetings::Meeting;
using meetings::Speaker;
using meetings::Turn;

// Appends whole pieces, so a multi-byte piece such as "é" counts as one character per repetition
// while taking two bytes each time.
std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(LibraryEdits, TitlesAreTrimmedAndCutInCharacters) {
  EXPECT_EQ(clean_title("\u00a0 Weekly sync\u2003\n"), "Weekly sync");
  EXPECT_EQ(clean_title(" \t\u3000 "), "");
  // "é" takes two bytes in UTF-8: 250 of them are 500 bytes, and the 200 that stay are 400. A
  // limit counted in bytes would fail here, or could split a character.
  EXPECT_EQ(clean_title(repeat("é", 250)), repeat("é", 200));
  // Nothing is trimmed after the cut.
  EXPECT_EQ(clean_title(repeat("a", 199) + " b"), repeat("a", 199) + " ");
}

TEST(LibraryEdits, TagsAreJoinedCutAndKeptOnceIgnoringAsciiCase) {
  // The outer spaces go and the double space inside becomes one, giving "Team sync". "team sync"
  // then equals it but for ASCII case and is dropped, so the first spelling wins; the empty tag is
  // dropped too.
  EXPECT_EQ(clean_tags({" Team  sync ", "team sync", "", "Q3"}), (std::vector<std::string>{"Team sync", "Q3"}));
  // "ÄRGER" differs from "Ärger" only in ASCII letters and counts as a duplicate. "ärger" differs
  // in the non-ASCII first letter, so it stays as a tag of its own.
  EXPECT_EQ(clean_tags({"Ärger", "ärger", "ÄRGER"}), (std::vector<std::string>{"Ärger", "ärger"}));
  EXPECT_EQ(clean_tags({"a\u2003\u00a0b", "\t"}), (std::vector<std::string>{"a b"}));
  // 39 characters and the space make 40, where the cut falls. The space stays at the end, so tags,
  // like titles, are trimmed before the cut and not after it.
  EXPECT_EQ(clean_tags({repeat("ü", 39) + " xyz"}), (std::vector<std::string>{repeat("ü", 39) + " "}));
  std::vector<std::string> many;
  // Thirteen tags, "tag 0" to "tag 12", are one more than the limit. The last one kept is "tag
  // 11", so the surplus is dropped from the end and the order is left alone.
  for (int i = 0; i < 13; ++i) many.push_back("tag " + std::to_string(i));
  const auto kept = clean_tags(many);
  ASSERT_EQ(kept.size(), MAX_TAGS);
  EXPECT_EQ(kept.back(), "tag 11");
}

TEST(LibraryEdits, TokensAreReplacedWhole) {
  // "{s10}" and "{s11}" begin with the same letters as "{s1}", so the closing brace has to be part
  // of the match. Without it, "{s10}" would turn into "{s20}".
  EXPECT_EQ(replace_speaker_token("{s1} and {s10}, {s11} and {s1}", "s1", "s2"), "{s2} and {s10}, {s11} and {s2}");
  EXPECT_EQ(replace_speaker_token("s1 {s1", "s1", "s2"), "s1 {s1");
  EXPECT_TRUE(is_mergeable_speaker_id("s0"));
  EXPECT_TRUE(is_mergeable_speaker_id("s123"));
  // A mergeable id is a small "s" followed by digits and nothing else. The last two ids carry a
  // quote, a brace or a backslash, which must not get into the meeting's texts through a replaced
  // token.
  for (const char* id : {"s", "S1", "s1a", "x1", "s-1", "", "s1\"}", "s1\\"}) EXPECT_FALSE(is_mergeable_speaker_id(id)) << id;
}

// Puts "{s2}" into every kind of text a merge has to rewrite, next to tokens it must leave alone:
// "{s10}" belongs to another speaker, and "{s20}" merely starts like "{s2}". Speaker s2 has no
// name, and one of its two turns has no text. Each call builds a new meeting, so tests also use a
// second call as the unchanged copy to compare with.
Meeting two_speakers() {
  Meeting m;
  m.speakers = {Speaker{"s1", "Ines"}, Speaker{"s2", std::nullopt}, Speaker{"s10", "Bo"}};
  m.turns = {Turn{"s1", 0, 1, "hi"}, Turn{"s2", 1, 2, "hello"}, Turn{"s10", 2, 3, "hey"}, Turn{"s2", 3, 4, std::nullopt}};
  meetings::Summary notes;
  notes.title = "{s2} plans";
  notes.overview = "{s2} met {s1} and {s10}; {s20} too";
  notes.highlights = {{"{s2} said", {1}}};
  notes.decisions = {{"{s2} decides", {}}};
  notes.open_questions = {{"Will {s2} come?", {}}};
  notes.action_items = {{"{s2} sends", "{s2}", "when {s2} can", {1}, false}};
  notes.topics = {{"With {s2}", {"{s2} asked", "{s10} answered"}, {}}};
  notes.speaker_guesses = {{"s2", "Ines", "{s2} said Ines", 1}, {"s10", "Bo", "", std::nullopt}};
  notes.names_heard = {"{s2}"};
  m.summary = notes;
  m.chat = {{"user", "What did {s2} say to {s10}?", 5}, {"assistant", "{s2}: hello", 5}};
  return m;
}

TEST(LibraryEdits, ANameAnotherSpeakerHasMergesTheSpeakers) {
  Meeting m = two_speakers();
  // The cleaned name matches the "Ines" that s1 already has, ignoring ASCII case, so s2 is folded
  // into s1 instead of becoming a second Ines.
  ASSERT_EQ(set_speaker_name(m, "s2", clean_speaker_name("  ines ")), NameChange::Merged);
  // The speaker who had the name survives with its own spelling, "Ines", not the one just typed.
  EXPECT_EQ(m.speakers, (std::vector<Speaker>{{"s1", "Ines"}, {"s10", "Bo"}}));
  // Turns 1 and 3 were s2's and move to s1; turn 0 was s1's from the start. Turn 3 has no text and
  // must move all the same.
  for (size_t i : {0u, 1u, 3u}) EXPECT_EQ(m.turns[i].speaker_id, "s1") << i;
  EXPECT_EQ(m.turns[2].speaker_id, "s10");
  const auto& notes = *m.summary;
  EXPECT_EQ(notes.title, "{s1} plans");
  EXPECT_EQ(notes.overview, "{s1} met {s1} and {s10}; {s20} too");
  EXPECT_EQ(notes.highlights[0].text, "{s1} said");
  EXPECT_EQ(notes.decisions[0].text, "{s1} decides");
  EXPECT_EQ(notes.open_questions[0].text, "Will {s1} come?");
  EXPECT_EQ(notes.action_items[0].task, "{s1} sends");
  EXPECT_EQ(notes.action_items[0].owner, "{s1}");
  EXPECT_EQ(notes.action_items[0].due, "when {s1} can");
  EXPECT_EQ(notes.topics[0].title, "With {s1}");
  EXPECT_EQ(notes.topics[0].points, (std::vector<std::string>{"{s1} asked", "{s10} answered"}));
  EXPECT_EQ(notes.names_heard, (std::vector<std::string>{"{s1}"}));
  // The merged speaker's suggestions go; the others' stay.
  ASSERT_EQ(notes.speaker_guesses.size(), 1u);
  EXPECT_EQ(notes.speaker_guesses[0].speaker_id, "s10");
  EXPECT_EQ(m.chat[0].content, "What did {s1} say to {s10}?");
  EXPECT_EQ(m.chat[1].content, "{s1}: hello");
}

TEST(LibraryEdits, RenamingKeepsTheSpeakerAndOnlyDropsItsSuggestions) {
  struct Case {
    const char* id;
    std::string name;
    std::optional<std::string> becomes;  // the speaker's name afterwards
  } cases[] = {
      {"s1", "INES", "INES"},                // its own name in other letters: no merge with itself
      {"s2", "Ana", "Ana"},
      {"s1", "", std::nullopt},              // an empty name removes it
      {"s10", "Ínes", "Ínes"},               // only ASCII letters ignore case
  };
  for (const auto& c : cases) {
    Meeting m = two_speakers();
    // Taking a name away also reports Renamed, since the result only tells a plain change from a
    // merge or a refused merge.
    EXPECT_EQ(set_speaker_name(m, c.id, c.name), NameChange::Renamed) << c.name;
    auto it = std::find_if(m.speakers.begin(), m.speakers.end(), [&](const Speaker& s) { return s.id == c.id; });
    ASSERT_NE(it, m.speakers.end());
    EXPECT_EQ(it->name, c.becomes) << c.name;
    EXPECT_EQ(m.speakers.size(), 3u);
    // The overview mentions s1, s2 and s10, so comparing it with a new fixture shows that a plain
    // rename rewrites no token.
    EXPECT_EQ(m.summary->overview, two_speakers().summary->overview);
    for (const auto& guess : m.summary->speaker_guesses) EXPECT_NE(guess.speaker_id, c.id);
  }
  // A speaker nobody has: only its suggestions go.
  Meeting m = two_speakers();
  // An unknown id is no error here, and no speaker is added for it. "Zed" belongs to nobody, so
  // the call never becomes a merge and the odd id isn't refused.
  EXPECT_EQ(set_speaker_name(m, "s2\"", "Zed"), NameChange::Renamed);
  EXPECT_EQ(m.speakers, two_speakers().speakers);
}

TEST(LibraryEdits, AMergeOfIdsThatAreNotPlainSpeakerIdsChangesNothing) {
  for (const char* odd : {"s2\"}", "guest"}) {
    Meeting m = two_speakers();
    m.speakers[1].id = odd;
    m.turns[1].speaker_id = odd;
    // Copied after the odd id is put in, so the comparison below covers just what set_speaker_name
    // does.
    const Meeting before = m;
    // "Ines" is s1's name, so this would be a merge, but the id isn't "s" and digits. The refusal
    // has to come before the first change: speakers, turns, notes and chat must all equal the
    // copy.
    EXPECT_EQ(set_speaker_name(m, odd, "Ines"), NameChange::MergeRefused) << odd;
    EXPECT_EQ(m, before) << odd;
  }
}

TEST(SaveFiles, ProposedFileNames) {
  const struct {
    std::string title;
    const char* extension;
    std::string name;
  } rows[] = {
      {"Q3 plan: budget", "pdf", "Q3 plan - budget.pdf"},
      {"a/b?c", "txt", "a-b-c.txt"},
      {"...", "pdf", "Meeting notes.pdf"},
      {"", "pdf", "Meeting notes.pdf"},
      {"  . Notes .  ", "txt", "Notes.txt"},
      {"x\ty\nz\u0085|*<>\"\\", "txt", "x-y-z-------.txt"},
      {repeat("ß", 130), "txt", repeat("ß", 120) + ".txt"},
      {repeat("a", 119) + " b", "wav", repeat("a", 119) + ".wav"},
  };
  // A colon becomes " -", while other unfit characters become one "-" each: the seven after "z"
  // give seven dashes. Spaces and dots at the ends go, and a title with nothing left becomes
  // "Meeting notes". The stem is cut to 120 characters and trimmed again: 119 letters plus " b" is
  // cut after the space, which then goes too, unlike in clean_title.
  for (const auto& row : rows) EXPECT_EQ(export_file_name(row.title, row.extension), row.name) << row.title;
}

host::Invocation raw(std::string body, std::map<std::string, std::string> headers) {
  host::Invocation call;
  call.raw = true;
  call.body = std::move(body);
  call.headers = std::move(headers);
  return call;
}

TEST(SaveFiles, RequestsAreCheckedBeforeAnyDialog) {
  const struct {
    host::Invocation call;
    std::optional<std::string> name;  // nothing: refused
  } rows[] = {
      {raw("%PDF-", {{"x-file-type", "pdf"}}), "Meeting notes.pdf"},
      {raw("%PDF", {{"x-file-type", "pdf"}}), std::nullopt},
      {raw("%PDF-1.7", {{"x-file-type", "PDF"}}), std::nullopt},
      {raw("words", {{"x-file-type", "text"}}), std::nullopt},
      {raw("words", {}), std::nullopt},
      {raw("words", {{"x-file-type", "txt\x01"}}), std::nullopt},
      {raw("\xff", {{"x-file-type", "txt"}}), std::nullopt},
      {raw("words", {{"x-file-type", "txt"}, {"x-file-name", "Team%3A%20sync"}}), "Team - sync.txt"},
      {raw("words", {{"x-file-type", "txt"}, {"x-file-name", "%FF%FE"}}), "Meeting notes.txt"},
      {raw("words", {{"x-file-type", "txt"}, {"x-file-name", "50%"}}), "Meeting notes.txt"},
      {raw("words", {{"x-file-type", "txt"}, {"x-file-name", "caf\xc3\xa9"}}), "Meeting notes.txt"},
      {raw("%PDF-1.7", {{"x-file-type", "pdf"}, {"x-file-name", "Q3%20plan%3A%20budget"}}), "Q3 plan - budget.pdf"},
  };
  // The type must be exactly "pdf" or "txt", a PDF must start with all of "%PDF-", and text must
  // be valid UTF-8. A bad name is milder than a bad body: a broken escape, escapes that don't
  // decode to UTF-8 or raw non-ASCII bytes only bring back the default name.
  for (const auto& row : rows) {
    auto got = read_save_request(row.call);
    ASSERT_EQ(got.ok(), row.name.has_value()) << row.call.body;
    if (got) {
      EXPECT_EQ(got->file_name, *row.name);
    } else {
      EXPECT_EQ(got.error().message, "Couldn't make the file.");
    }
  }
  host::Invocation json_call;
  EXPECT_FALSE(read_save_request(json_call));
  // The limit is inclusive: a body of exactly MAX_SAVED_BYTES passes and one byte more is refused.
  EXPECT_TRUE(read_save_request(raw(std::string(MAX_SAVED_BYTES, 'a'), {{"x-file-type", "txt"}})));
  EXPECT_FALSE(read_save_request(raw(std::string(MAX_SAVED_BYTES + 1, 'a'), {{"x-file-type", "txt"}})));
}

TEST(SaveFiles, TheChosenNameGetsTheFiltersExtension) {
  const struct {
    const char* chosen;
    const char* written;
  } rows[] = {
      {"/o/summary", "/o/summary.pdf"},     {"/o/summary.PDF", "/o/summary.PDF"},
      {"/o/summary.txt", "/o/summary.pdf"}, {"/o/notes.final", "/o/notes.pdf"},
      {"/o/.pdf", "/o/.pdf.pdf"},           {"/o/a.tar.gz", "/o/a.tar.pdf"},
  };
  // Only the last extension is replaced, so "a.tar.gz" becomes "a.tar.pdf". One that already fits
  // in any case is left as typed, and the leading dot of ".pdf" starts a name, not an extension.
  for (const auto& row : rows) EXPECT_EQ(platform::with_extension(row.chosen, "pdf"), row.written) << row.chosen;
}

TEST(SaveFiles, PortalAnswersAreLocalPathsOnly) {
  EXPECT_EQ(platform::local_path_of_uri("file:///tmp/a%20b.pdf"), "/tmp/a b.pdf");
  EXPECT_EQ(platform::local_path_of_uri("file://localhost/tmp/x"), "/tmp/x");
  // In order: another scheme, another host, a broken escape, an encoded zero byte and no path at
  // all. The zero byte matters because a C call would take "/a" for the whole path.
  for (const char* uri : {"https://example.com/a.pdf", "file://host/tmp/x", "file:///tmp/%zz", "file:///a%00b", "file:"}) {
    EXPECT_EQ(platform::local_path_of_uri(uri), std::nullopt) << uri;
  }
}

TEST(AudioRetention, TheSettingAndTheAge) {
  using nlohmann::json;
  EXPECT_EQ(retention_mode(json("30d")), Retention::ThirtyDays);
  EXPECT_EQ(retention_mode(json("none")), Retention::None);
  // A setting that isn't understood must never cost a recording, so anything but the two exact
  // strings falls back to Keep, whatever its JSON type.
  for (const json& other : {json("30D"), json("30 days"), json(""), json(true), json("keep"), json(30)}) {
    EXPECT_EQ(retention_mode(other), Retention::Keep) << other;
  }
  EXPECT_EQ(retention_mode(std::nullopt), Retention::Keep);

  // Thirty days are 2,592,000,000 ms, so this is late enough for the subtractions below to stay
  // above zero in unsigned arithmetic.
  const uint64_t now = 10'000'000'000;
  // A recording exactly 30 days old is deleted; one a millisecond younger is kept.
  EXPECT_TRUE(retention_deletes(Retention::ThirtyDays, now - RETENTION_30_DAYS_MS, now));
  EXPECT_FALSE(retention_deletes(Retention::ThirtyDays, now - RETENTION_30_DAYS_MS + 1, now));
  // In unsigned arithmetic, now minus a later time would wrap round to a huge age, so a future
  // date needs its own answer: keep.
  EXPECT_FALSE(retention_deletes(Retention::ThirtyDays, now + 5, now));         // dated in the future
  EXPECT_FALSE(retention_deletes(Retention::ThirtyDays, 0, std::nullopt));     // a clock before 1970
  // None doesn't depend on age, so it deletes even with no usable clock and a date in the future.
  EXPECT_TRUE(retention_deletes(Retention::None, now + 5, std::nullopt));
  EXPECT_FALSE(retention_deletes(Retention::Keep, 0, now));
}

}  // namespace

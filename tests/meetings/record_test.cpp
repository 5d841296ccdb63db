// The meeting and summary records: the three renderings against golden
// files, the readers' refusals and leniencies as tables, and a round trip of
// random records through every rendering.
#include "meetings/record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "common/json_text.h"
#include "meetings/record_document.h"

namespace {

using namespace std::string_literals;
using meetings::Meeting;
using meetings::Summary;
using nlohmann::json;

// Every field filled, every kind of text: the golden files' record.
Meeting full_meeting() {
  Meeting m;
  m.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  m.title = "Q3 plan — Zoë's \"budget\"";
  m.created_at_ms = 1700000000000;
  m.duration_seconds = 3723.5;
  m.source = "link";
  m.source_url = "https://example.com/watch?v=1&t=2";
  m.source_channel = "Weekly Show";
  // Holds what a JSON writer must escape (newline, tab, backslash, a control character) beside
  // multi-byte characters. The space after \x01 ends the hex escape, which would otherwise take in
  // any hex digits that follow.
  m.source_description = "Line one\nLine\ttwo \\ \x01 日本";
  m.engine = "local";
  m.summary_engine = "cloud";
  m.status = "ready";
  // Left empty on purpose, like the second speaker's name and the second turn's text, so that the
  // golden files also show how a missing value is written.
  m.status_message = std::nullopt;
  m.speakers = {{"s1", "Ines"}, {"s2", std::nullopt}};
  m.turns = {{"s1", 0.0, 12.0, "Hi"}, {"s2", 12.0, 15.25, std::nullopt}, {"s1", 15.25, 20.1, "there 😀"}};
  m.auto_title = false;
  Summary s;
  s.title = "Budget";
  s.overview = "{s1} and {s2} agreed on **the budget** [0].";
  s.highlights = {{"Budget agreed", {0, 2}}};
  s.decisions = {};
  // One item with every part filled and one with only its task, so both the full and the default
  // form are in the golden files.
  s.action_items = {{"Send the plan", "{s2}", "Friday", {2}, true}, {"Book a room", "", "", {}, false}};
  s.topics = {{"Money", {"Costs", "Income"}, {0}}};
  s.open_questions = {{"Who pays?", {}}};
  s.speaker_guesses = {{"s2", "Ana", "\"Thanks, Ana\"", 1}, {"s1", "Ines", "", std::nullopt}};
  s.names_heard = {"Ana", "Ines"};
  s.engine = "cloud";
  s.created_at_ms = 1700000100000;
  m.summary = s;
  m.chat = {{"user", "Who pays?", 1700000200000}, {"assistant", "{s1} does [2].", 1700000200000}};
  m.tags = {"Team sync", "Q3"};
  // The largest 64-bit unsigned value. A rendering or reader that went through a double or a
  // signed integer could not keep it exactly.
  m.updated_at_ms = 18446744073709551615ull;
  m.audio_device = meetings::AudioDevice{"dev-1", "Ines's laptop"};
  return m;
}

// Reads in binary mode so that line ends are compared as they are stored. A file that cannot be
// opened gives an empty string, which shows up as a failed comparison.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(SORVANE_SOURCE_DIR) + "/tests/meetings/golden/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MeetingRecordTest, TheThreeRenderingsMatchTheirGoldenFiles) {
  const Meeting m = full_meeting();
  const std::string file = meetings::file_text(m);
  const std::string compact = meetings::compact_text(m);
  const std::string tree = common::json_text::dump(meetings::tree(m), common::json_text::Layout::Compact);
  // With this variable set, to whatever value, the golden files are rewritten from the current
  // output before they are compared, so the three comparisons below say nothing in that run. Look
  // over the changed files and run again without it. Each stream is a temporary that closes at the
  // end of its statement, so the text is on disk before golden reads it.
  if (std::getenv("SORVANE_WRITE_GOLDEN")) {
    const std::string dir = std::string(SORVANE_SOURCE_DIR) + "/tests/meetings/golden/";
    std::ofstream(dir + "meeting.json", std::ios::binary) << file;
    std::ofstream(dir + "meeting.compact.json", std::ios::binary) << compact;
    std::ofstream(dir + "meeting.tree.json", std::ios::binary) << tree;
  }
  EXPECT_EQ(file, golden("meeting.json"));
  EXPECT_EQ(compact, golden("meeting.compact.json"));
  EXPECT_EQ(tree, golden("meeting.tree.json"));
  // The ordered value keeps the file's order: appended keys go after the record's.
  EXPECT_EQ(common::json_text::dump(meetings::ordered(m), common::json_text::Layout::Compact), compact);
  // Each golden text reads back as the record.
  for (const auto& text : {file, compact, tree}) {
    auto back = meetings::read_text<Meeting>(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, m);
  }
}

// A meeting with only its required keys; rows add or replace members.
std::string minimal(const std::string& extra = "", const std::string& turns = "[]") {
  // The extra text goes right after the turns and before the closing brace, so it must begin with
  // a comma: ,"x":1 gives a record ending in "turns":[],"x":1}. Nothing is checked or escaped
  // here, which lets a row build a broken record. The 5 of createdAtMs must stay the first "5," in
  // the text, since rows below find and replace it.
  return R"({"id":"m","title":"t","createdAtMs":5,"source":"recording","engine":"local","status":"ready",)"
         R"("speakers":[],"turns":)" +
         turns + extra + "}";
}

// Passes the summary on as raw JSON, so a row can hand in a list, a repeated key or a value of the
// wrong type.
std::string with_summary(const std::string& summary) { return minimal(R"(,"summary":)" + summary); }

// Every row is read twice, as text and as a tree built by nlohmann's parser. The two readers are
// expected to differ only over repeated keys: the text reader sees both and refuses, while the
// tree has already dropped the earlier one.
TEST(MeetingRecordTest, MalformedRecordsAreRefusedWhole) {
  std::string thirty_keys;
  // Builds the members k0 to k29, none of them a key of the record. The row then repeats k3 at the
  // end, with 26 other keys in between, so a check that looked only at neighbouring keys would
  // miss it.
  for (int i = 0; i < 30; ++i) thirty_keys += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  struct Row {
    const char* name;
    std::string text;
    bool text_reads;
    bool tree_reads;     // the same JSON given as a value parsed elsewhere (last repeat kept)
    const char* reason;  // part of the text reader's error
  };
  // Rows that edit the minimal text replace only the characters they count: 1 for the digit 5, 11
  // for ,"turns":[] and 13 for "speakers":[]. The stamp 18446744073709551616 is one more than 64
  // bits can hold, so it is refused as a fraction. Null is refused for chat, tags, autoTitle and
  // updatedAtMs although these keys may be left out. In the last row \xC3 opens a two-byte
  // character that \x28 cannot finish.
  const Row rows[] = {
      {"duplicate title", minimal(R"(,"title":"again")"), false, true, "duplicate field `title`"},
      {"a key repeated inside the value of a key that is skipped", minimal(R"(,"future":{"a":[{"b":1,"b":2}]})"),
       false, true, "duplicate field `b` at future"},
      {"a key repeated among thirty", minimal(thirty_keys + R"(,"k3":0)"), false, true, "duplicate field `k3`"},
      {"duplicate key inside the summary", with_summary(R"({"title":"a","title":"b"})"), false, true,
       "duplicate field `title`"},
      {"createdAtMs 12.0", minimal().replace(minimal().find("5,"), 1, "12.0"), false, false, "invalid type: a fraction"},
      {"createdAtMs 1e3", minimal().replace(minimal().find("5,"), 1, "1e3"), false, false, "invalid type: a fraction"},
      {"createdAtMs -1", minimal().replace(minimal().find("5,"), 1, "-1"), false, false, "a negative integer"},
      {"createdAtMs past u64", minimal().replace(minimal().find("5,"), 1, "18446744073709551616"), false, false,
       "a fraction"},
      {"chat null", minimal(R"(,"chat":null)"), false, false, "expected a list at chat"},
      {"tags null", minimal(R"(,"tags":null)"), false, false, "at tags"},
      {"autoTitle null", minimal(R"(,"autoTitle":null)"), false, false, "expected true or false at autoTitle"},
      {"updatedAtMs null", minimal(R"(,"updatedAtMs":null)"), false, false, "at updatedAtMs"},
      {"a tag that is not a string", minimal(R"(,"tags":["a",1])"), false, false, "at tags[1]"},
      {"chat message without atMs", minimal(R"(,"chat":[{"role":"user","content":"q"}])"), false, false,
       "missing field `atMs` at chat[0]"},
      {"audioDevice without name", minimal(R"(,"audioDevice":{"id":"d"})"), false, false, "missing field `name`"},
      {"a turn without end", minimal("", R"([{"speakerId":"s1","start":1}])"), false, false,
       "missing field `end` at turns[0]"},
      {"a turn whose start is a string", minimal("", R"([{"speakerId":"s1","start":"1","end":2}])"), false, false,
       "expected a number at turns[0].start"},
      {"no turns", minimal().replace(minimal().find(R"(,"turns":[])"), 11, ""), false, false,
       "missing field `turns`"},
      {"a speaker without id", minimal().replace(minimal().find(R"("speakers":[])"), 13, R"("speakers":[{"name":"x"}])"),
       false, false, "missing field `id` at speakers[0]"},
      {"not an object", "[]", false, false, "expected struct Meeting"},
      {"text after the value", minimal() + " {}", false, false, "not valid JSON"},
      {"owner null", with_summary(R"({"actionItems":[{"task":"x","owner":null}]})"), false, false,
       "expected a string at summary.actionItems[0].owner"},
      {"topic points holding objects", with_summary(R"({"topics":[{"points":[{"text":"a","refs":[]}]}]})"), false,
       false, "at summary.topics[0].points[0]"},
      {"refs holding a fraction", with_summary(R"({"highlights":[{"refs":[1.5]}]})"), false, false,
       "at summary.highlights[0].refs[0]"},
      {"summary createdAtMs with an exponent", with_summary(R"({"createdAtMs":1e3})"), false, false,
       "at summary.createdAtMs"},
      {"done holding a string", with_summary(R"({"actionItems":[{"done":"yes"}]})"), false, false, "at summary"},
      {"summary that is a list", with_summary("[]"), false, false, "expected struct Summary at summary"},
      {"text not UTF-8", minimal(",\"x\":\"\xC3\x28\""), false, false, "UTF-8"},
  };
  for (const auto& r : rows) {
    auto from_text = meetings::read_text<Meeting>(r.text);
    EXPECT_EQ(from_text.ok(), r.text_reads) << r.name;
    if (!from_text.ok()) {
      // Looks for a part of the message, so a row can pin the cause and the path to the value,
      // such as turns[0].start, without fixing the whole wording.
      EXPECT_NE(from_text.error().message.find(r.reason), std::string::npos)
          << r.name << ": " << from_text.error().message;
    }
    // What another parser made of the same text (it keeps the last repeat).
    json value;
    // nlohmann throws on text after the value and on bytes that are not UTF-8. Those rows have no
    // tree, so their tree_reads is not looked at.
    try {
      value = json::parse(r.text);
    } catch (const std::exception&) {
      continue;  // not JSON at all: there is no tree to read
    }
    EXPECT_EQ(meetings::read_tree<Meeting>(value).ok(), r.tree_reads) << r.name << " (tree)";
  }
  // The tree keeps the last of the repeated titles.
  EXPECT_EQ(meetings::read_tree<Meeting>(json::parse(minimal(R"(,"title":"again")")))->title, "again");
}

TEST(MeetingRecordTest, AcceptedRecordsAreWrittenBackInTheirOneForm) {
  struct Row {
    const char* name;
    std::string text;
    std::string compact;  // what the record is written back as
  };
  // The expected text is put together as head, turns, tail: head ends just before "turns" and tail
  // begins just after it. The keys stand in the order the record is written in, so a row spells
  // out only what it changes.
  const std::string head =
      R"({"id":"m","title":"t","createdAtMs":5,"durationSeconds":null,"source":"recording","engine":"local",)"
      R"("summaryEngine":null,"status":"ready","statusMessage":null,"speakers":[],)";
  const std::string tail = R"("autoTitle":false,"summary":null,"chat":[],"tags":[],"updatedAtMs":0})";
  // The durations row cuts head at "source" to drop its "durationSeconds":null and puts 12.0 in
  // its place: an integer in the input comes back with a decimal point. The row with ref 999 has
  // no turns at all, yet the number is kept, so whoever uses a ref must check it against the
  // turns.
  const Row rows[] = {
      {"missing optional keys appear, the only-when-present ones stay out", minimal(), head + R"("turns":[],)" + tail},
      {"null in an only-when-present key is none",
       minimal(R"(,"sourceUrl":null,"sourceChannel":null,"sourceDescription":null,"audioDevice":null)"),
       head + R"("turns":[],)" + tail},
      {"unknown keys anywhere are gone", minimal(R"(,"future":{"x":[1,{"y":null}]},"x":1)",
                                                 R"([{"speakerId":"s1","start":1,"end":2,"words":3}])"),
       head + R"("turns":[{"speakerId":"s1","start":1.0,"end":2.0,"text":null}],)" + tail},
      {"durations and times read from integers are doubles", minimal(R"(,"durationSeconds":12)"),
       R"({"id":"m","title":"t","createdAtMs":5,"durationSeconds":12.0,)" + head.substr(head.find("\"source\"")) +
           R"("turns":[],)" + tail},
      {"free words stay as written, the empty one too",
       R"({"id":"m","title":"","createdAtMs":18446744073709551615,"source":"","engine":"x","status":"Weird",)"
       R"("speakers":[{"id":"s9"}],"turns":[]})",
       R"({"id":"m","title":"","createdAtMs":18446744073709551615,"durationSeconds":null,"source":"","engine":"x",)"
       R"("summaryEngine":null,"status":"Weird","statusMessage":null,"speakers":[{"id":"s9","name":null}],)"
       R"("turns":[],)" + tail},
      {"the empty summary shows its eleven keys", with_summary("{}"),
       head + R"("turns":[],"autoTitle":false,"summary":{"title":"","overview":"","highlights":[],"decisions":[],)"
              R"("actionItems":[],"topics":[],"openQuestions":[],"speakerGuesses":[],"namesHeard":[],"engine":"",)"
              R"("createdAtMs":0},"chat":[],"tags":[],"updatedAtMs":0})"},
      {"snake_case summary keys are not its keys",
       with_summary(R"({"title":"T","topics":[{"title":"a"}],"action_items":[{"task":"x"}],"open_questions":[]})"),
       head + R"("turns":[],"autoTitle":false,"summary":{"title":"T","overview":"","highlights":[],"decisions":[],)"
              R"("actionItems":[],"topics":[{"title":"a","points":[],"refs":[]}],"openQuestions":[],)"
              R"("speakerGuesses":[],"namesHeard":[],"engine":"","createdAtMs":0},"chat":[],"tags":[],)"
              R"("updatedAtMs":0})"},
      {"a guess's ref null or missing is written as null, refs past the turns stay",
       with_summary(R"({"speakerGuesses":[{"speakerId":"s1","ref":null},{"speakerId":"s2"}],)"
                    R"("highlights":[{"text":"x","refs":[999]}]})"),
       head + R"("turns":[],"autoTitle":false,"summary":{"title":"","overview":"","highlights":[{"text":"x",)"
              R"("refs":[999]}],"decisions":[],"actionItems":[],"topics":[],"openQuestions":[],"speakerGuesses":[)"
              R"({"speakerId":"s1","name":"","evidence":"","ref":null},{"speakerId":"s2","name":"","evidence":"",)"
              R"("ref":null}],"namesHeard":[],"engine":"","createdAtMs":0},"chat":[],"tags":[],"updatedAtMs":0})"},
  };
  for (const auto& r : rows) {
    auto m = meetings::read_text<Meeting>(r.text);
    ASSERT_TRUE(m) << r.name << ": " << m.error().message;
    // The comparison is of exact text, so key order, nulls and the form of numbers all count, not
    // just the values.
    EXPECT_EQ(meetings::compact_text(*m), r.compact) << r.name;
  }
}

TEST(MeetingRecordTest, SummariesReadAloneAsTheirRepliesAre) {
  // A model's reply leaves out what it is not asked for; a cloud reply is a tree.
  auto local = meetings::read_text<Summary>(R"({"title":"T","overview":"O","actionItems":[{"task":"x"}]})");
  ASSERT_TRUE(local) << local.error().message;
  // Only the task was given. The other two texts become empty, the refs an empty list and the done
  // mark false.
  EXPECT_EQ(local->action_items.at(0), (meetings::ActionItem{"x", "", "", {}, false}));
  // The same repeated title is an error when read from text and gives "b" when read from a tree,
  // because nlohmann keeps the last value before the reader sees it.
  EXPECT_EQ(meetings::read_text<Summary>(R"({"title":"a","title":"b"})").error().message,
            "duplicate field `title`");
  EXPECT_EQ(meetings::read_tree<Summary>(json::parse(R"({"title":"a","title":"b"})"))->title, "b");
  EXPECT_FALSE(meetings::read_tree<Summary>(json::parse("[]")));
  // The value refused is the outermost one, so the message ends without the " at summary" that the
  // same mistake gets inside a meeting.
  EXPECT_EQ(meetings::read_tree<Summary>(json::parse("[]")).error().message, "invalid type: an array, expected struct Summary");
  // A turn of an importer's reply reads by the same rules.
  EXPECT_EQ(meetings::read_tree<meetings::Turn>(json::parse(R"({"speakerId":"s1","start":1,"end":2.5})"))->end, 2.5);
}

TEST(MeetingRecordTest, TreesCompareByContentWhateverTheOrderFieldsWereSet) {
  Meeting a = full_meeting();
  // Filled in the reverse of the order full_meeting uses. A field added to full_meeting has to be
  // copied here as well, or the two trees will differ.
  Meeting b;
  b.audio_device = a.audio_device;
  b.updated_at_ms = a.updated_at_ms;
  b.tags = a.tags;
  b.chat = a.chat;
  b.summary = a.summary;
  b.auto_title = a.auto_title;
  b.turns = a.turns;
  b.speakers = a.speakers;
  b.status_message = a.status_message;
  b.status = a.status;
  b.summary_engine = a.summary_engine;
  b.engine = a.engine;
  b.source_description = a.source_description;
  b.source_channel = a.source_channel;
  b.source_url = a.source_url;
  b.source = a.source;
  b.duration_seconds = a.duration_seconds;
  b.created_at_ms = a.created_at_ms;
  b.title = a.title;
  b.id = a.id;
  EXPECT_EQ(meetings::tree(a), meetings::tree(b));
  const std::string sorted = common::json_text::dump(meetings::tree(a), common::json_text::Layout::Compact);
  // A search backwards from position 0 can match only at the start, so this checks how the text
  // begins. The tree's keys come out sorted, audioDevice first, whereas the compact text starts
  // with id.
  EXPECT_EQ(sorted.rfind(R"({"audioDevice":{"id":"dev-1","name":"Ines's laptop"},"autoTitle":false,"chat":)", 0), 0u);
  // A duration that is not a finite number shows as null, so it compares as none.
  b.duration_seconds = std::nan("");
  // The records themselves still differ, since an optional holding NaN is not equal to an empty
  // one. Only their renderings are compared.
  a.duration_seconds = std::nullopt;
  EXPECT_EQ(meetings::tree(a), meetings::tree(b));
  EXPECT_EQ(meetings::file_text(a), meetings::file_text(b));
}

// ---- Round trip of random records ----

class RandomRecords {
 public:
  // The same seed gives the same records in every run: the standard fixes this generator's output,
  // and the helpers use remainders and shifts instead of the library's distributions, whose
  // results may vary between implementations. Braced lists are evaluated from left to right, which
  // keeps the order of draws fixed too.
  explicit RandomRecords(uint64_t seed) : random_(seed) {}

  // The values need not make sense: a turn may end before it starts and a speaker id may match
  // nobody. The record only has to be one that the renderings can carry. Adding or moving a draw
  // changes all that follows for the same seed.
  Meeting meeting() {
    Meeting m;
    m.id = text();
    m.title = text();
    m.created_at_ms = u64();
    if (coin()) m.duration_seconds = number();
    m.source = text();
    if (coin()) m.source_url = text();
    if (coin()) m.source_channel = text();
    if (coin()) m.source_description = text();
    m.engine = text();
    if (coin()) m.summary_engine = text();
    m.status = text();
    if (coin()) m.status_message = text();
    // The count is drawn once, in the loop's first part, and then run down to zero. Drawing it in
    // the condition would pick a new limit on each pass.
    for (size_t i = count(); i > 0; --i) m.speakers.push_back({text(), maybe_text()});
    for (size_t i = count(); i > 0; --i) m.turns.push_back({text(), number(), number(), maybe_text()});
    m.auto_title = coin();
    if (coin()) m.summary = summary();
    for (size_t i = count(); i > 0; --i) m.chat.push_back({text(), text(), u64()});
    for (size_t i = count(); i > 0; --i) m.tags.push_back(text());
    m.updated_at_ms = u64();
    if (coin()) m.audio_device = meetings::AudioDevice{text(), text()};
    return m;
  }

  Summary summary() {
    Summary s;
    s.title = text();
    s.overview = text();
    // These three lists hold the same type, so pointers to them can share one loop. Copies in the
    // braces would leave the summary's own lists empty.
    for (auto* list : {&s.highlights, &s.decisions, &s.open_questions}) {
      for (size_t i = count(); i > 0; --i) list->push_back({text(), refs()});
    }
    for (size_t i = count(); i > 0; --i) s.action_items.push_back({text(), text(), text(), refs(), coin()});
    for (size_t i = count(); i > 0; --i) {
      meetings::Topic t{text(), {}, refs()};
      for (size_t k = count(); k > 0; --k) t.points.push_back(text());
      s.topics.push_back(t);
    }
    for (size_t i = count(); i > 0; --i) {
      // The number is wrapped in an optional because a plain integer and nullopt have no common
      // type for the two branches.
      s.speaker_guesses.push_back({text(), text(), text(), coin() ? std::optional(u64()) : std::nullopt});
    }
    for (size_t i = count(); i > 0; --i) s.names_heard.push_back(text());
    s.engine = text();
    s.created_at_ms = u64();
    return s;
  }

 private:
  bool coin() { return random_() % 2 == 0; }
  // Gives 0 to 3, so about a quarter of the lists are empty.
  size_t count() { return random_() % 4; }
  // Zero and the largest value each come up a quarter of the time. Otherwise a random shift of 0
  // to 63 bits spreads the sizes: a shift of 60 leaves a value from 0 to 15, while unshifted
  // values would nearly all be huge.
  uint64_t u64() {
    switch (random_() % 4) {
      case 0: return 0;
      case 1: return 18446744073709551615ull;
      default: return random_() >> (random_() % 64);
    }
  }
  // Whole numbers, fractions, tiny and huge magnitudes, negative zero.
  double number() {
    // Case 1 gives up to three decimals, for example 1234567 becomes 1234.567. The default takes
    // two of the five outcomes.
    switch (random_() % 5) {
      case 0: return static_cast<double>(random_() % 100000);
      case 1: return static_cast<double>(random_() % 10000000) / 1000.0;
      case 2: return -0.0;
      default: {
        double d;
        // Random bits reach every exponent a double has. Infinity and NaN are drawn again because
        // a number that is not finite is rendered as null, which a turn's start or end cannot be
        // read back from. About one draw in 2048 is rejected.
        do {
          uint64_t bits = random_();
          std::memcpy(&d, &bits, sizeof d);
        } while (!std::isfinite(d));
        return d;
      }
    }
  }
  // ASCII, escapes, control characters, NUL and characters of every UTF-8 length.
  std::string text() {
    // Each piece is a whole character or several, so joining them in whatever order still gives
    // valid UTF-8, which the text reader insists on.
    static constexpr const char* PIECES[] = {"a", "Zoë", " ", "\"", "\\", "\n", "\t", "\x01", "\x7f", "日本",
                                             "😀", "{s2}", "[12]", "/", "\0"};
    std::string out;
    for (size_t n = random_() % 8; n > 0; --n) {
      const char* piece = PIECES[random_() % std::size(PIECES)];
      // As a C string the piece "\0" has length zero and would add nothing, so it is recognised by
      // its first character and added as one explicit NUL.
      out += *piece == '\0' ? std::string(1, '\0') : std::string(piece);
    }
    return out;
  }
  std::optional<std::string> maybe_text() { return coin() ? std::optional(text()) : std::nullopt; }
  // The numbers are not tied to how many turns the meeting has, as the readers keep such refs
  // unchanged.
  std::vector<uint64_t> refs() {
    std::vector<uint64_t> out;
    for (size_t i = count(); i > 0; --i) out.push_back(u64());
    return out;
  }

  // Shared by all the helpers: each call moves it on, so the order of calls decides every later
  // value.
  std::mt19937_64 random_;
};

TEST(MeetingRecordTest, RandomRecordsComeBackFromEveryRendering) {
  RandomRecords random(20261216);
  auto parser = meetings::record_parser();
  Meeting reused;  // read into again and again, as the list does
  for (int i = 0; i < 500; ++i) {
    const Meeting m = random.meeting();
    auto root = parser.parse(meetings::file_text(m));
    ASSERT_TRUE(root);
    // Reading into a used record must clear what the last round left. If one meeting had a summary
    // and the next has none, a leftover summary would make the comparison below fail.
    ASSERT_TRUE(meetings::read_element_into(*root, reused));
    ASSERT_EQ(reused, m);
    auto from_file = meetings::read_text<Meeting>(meetings::file_text(m));
    // Prints the whole record on failure, since a random one cannot be looked up in the source.
    ASSERT_TRUE(from_file) << from_file.error().message << "\n" << meetings::file_text(m);
    ASSERT_EQ(*from_file, m) << meetings::file_text(m);
    auto from_compact = meetings::read_text<Meeting>(meetings::compact_text(m));
    ASSERT_TRUE(from_compact) << from_compact.error().message;
    ASSERT_EQ(*from_compact, m);
    // Goes from record to tree and back without any text between, so a failure here lies in the
    // tree's own conversion.
    auto from_tree = meetings::read_tree<Meeting>(meetings::tree(m));
    ASSERT_TRUE(from_tree) << from_tree.error().message;
    ASSERT_EQ(*from_tree, m);
    // The tree's own text reads back too, and to the same tree.
    const auto sorted_text = common::json_text::dump(meetings::tree(m), common::json_text::Layout::Pretty);
    // This text has its keys sorted, unlike the file and compact forms, so it also checks that the
    // reader does not depend on the order of keys.
    auto from_sorted = meetings::read_text<Meeting>(sorted_text);
    ASSERT_TRUE(from_sorted) << from_sorted.error().message;
    ASSERT_EQ(meetings::tree(*from_sorted), meetings::tree(m));
  }
}

}  // namespace

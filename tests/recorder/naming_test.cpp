// Naming people by hand through the page's commands: chosen paragraphs of a
// meeting go to a speaker by name, and the latest stretch of the other side
// of the meeting being recorded gets a name.
#include <gtest/gtest.h>

#include "recorder/recorder_state.h"
#include "recorder/recorder_shell.h"

namespace {

using nlohmann::json;

// A finished meeting whose paragraphs belong to `ids`, one second each.
meetings::Meeting talk(const std::string& id, std::initializer_list<const char*> ids) {
  meetings::Meeting m;
  m.id = id;
  m.title = "Weekly";
  m.created_at_ms = 1000;
  m.updated_at_ms = 1000;
  m.source = "recording";
  m.engine = "local";
  m.status = "ready";
  m.speakers = {{"s1", "You"}, {"s2", "Others"}};
  double t = 0;
  for (const char* speaker : ids) {
    m.turns.push_back({speaker, t, t + 1, "words"});
    t += 1;
  }
  return m;
}

std::vector<std::string> speaker_ids(const meetings::Meeting& m) {
  std::vector<std::string> out;
  for (const auto& turn : m.turns) out.push_back(turn.speaker_id);
  return out;
}

TEST(NamingTest, TaggingTurnsGivesTheValidIndexesToTheNamedSpeaker) {
  testkit::RecorderShell shell;
  const std::string id =
      shell.add(talk("00000000-0000-4000-8000-000000000001", {"s2", "s2", "s2", "s2", "s2", "s2", "s2", "s2", "s2", "s2"}));

  EXPECT_EQ(shell.ok("meeting_tag_turns", {{"id", id}, {"turnIndexes", {3, 99}}, {"name", "  Ana "}}), nullptr);
  auto m = shell.record(id);
  ASSERT_TRUE(m);
  EXPECT_EQ(speaker_ids(*m), (std::vector<std::string>{"s2", "s2", "s2", "s3", "s2", "s2", "s2", "s2", "s2", "s2"}));
  EXPECT_EQ(m->speakers.back(), (meetings::Speaker{"s3", "Ana"}));

  // Only invalid indexes: the speaker is still added. A name of spaces changes nothing.
  EXPECT_EQ(shell.ok("meeting_tag_turns", {{"id", id}, {"turnIndexes", {10}}, {"name", "Omar"}}), nullptr);
  m = shell.record(id);
  EXPECT_EQ(m->speakers.back(), (meetings::Speaker{"s4", "Omar"}));
  const uint64_t stamp = m->updated_at_ms;
  EXPECT_EQ(shell.ok("meeting_tag_turns", {{"id", id}, {"turnIndexes", {0, 1}}, {"name", "   "}}), nullptr);
  EXPECT_EQ(shell.record(id), m);
  EXPECT_EQ(shell.record(id)->updated_at_ms, stamp);

  // A long name is kept to its first 60 characters; "ana" is Ana.
  const std::string seventy(70, 'x');
  EXPECT_EQ(shell.ok("meeting_tag_turns", {{"id", id}, {"turnIndexes", {0}}, {"name", seventy}}), nullptr);
  EXPECT_EQ(shell.record(id)->speakers.back(), (meetings::Speaker{"s5", std::string(60, 'x')}));
  EXPECT_EQ(shell.ok("meeting_tag_turns", {{"id", id}, {"turnIndexes", {1}}, {"name", "ana"}}), nullptr);
  EXPECT_EQ(shell.record(id)->turns[1].speaker_id, "s3");
  EXPECT_EQ(shell.record(id)->speakers.size(), 5u);

  // Failures: the meeting store's, and nobody signed in.
  EXPECT_EQ(shell.error("meeting_tag_turns",
                        {{"id", "00000000-0000-4000-8000-00000000000f"}, {"turnIndexes", {0}}, {"name", "Ana"}}),
            "Unknown meeting.");
  shell.sign_in(std::nullopt);
  EXPECT_EQ(shell.error("meeting_tag_turns", {{"id", id}, {"turnIndexes", {0}}, {"name", "Ana"}}),
            "Sign in to use Meetings.");
}

TEST(NamingTest, NamingTheLatestOthersRetagsTheLastRunOfTheOtherSide) {
  testkit::RecorderShell shell;
  EXPECT_EQ(shell.error("meeting_name_latest_others", {{"name", "Omar"}}), "No meeting is live.");
  EXPECT_EQ(shell.error("meeting_name_latest_others", {{"name", "  "}}), "No meeting is live.");

  auto made = shell.recording_meeting(true);
  ASSERT_TRUE(shell.store()->update(testkit::RecorderShell::USER, made.id, [](meetings::Meeting& m) {
    m.turns = talk(m.id, {"s1", "s2", "s2", "s1", "s2", "s2", "s2", "s1"}).turns;
  }));
  // The recording holds the slot (a finishing one counts as live too).
  auto recorder = shell.app().state<recorder::RecorderState>();
  recorder->with_slot([&](std::optional<recorder::Active>& slot) {
    slot.emplace(recorder::Active{.meeting_id = made.id, .stopping = true});
  });

  const auto before = shell.record(made.id);
  EXPECT_EQ(shell.ok("meeting_name_latest_others", {{"name", " \t"}}), nullptr);
  EXPECT_EQ(shell.record(made.id), before);

  EXPECT_EQ(shell.ok("meeting_name_latest_others", {{"name", "Omar"}}), nullptr);
  auto m = shell.record(made.id);
  ASSERT_TRUE(m);
  EXPECT_EQ(speaker_ids(*m), (std::vector<std::string>{"s1", "s2", "s2", "s1", "s3", "s3", "s3", "s1"}));
  EXPECT_EQ(m->speakers.back(), (meetings::Speaker{"s3", "Omar"}));
  // Now the latest stretch is turns 1 and 2.
  EXPECT_EQ(shell.ok("meeting_name_latest_others", {{"name", "Ines"}}), nullptr);
  EXPECT_EQ(speaker_ids(*shell.record(made.id)),
            (std::vector<std::string>{"s1", "s4", "s4", "s1", "s3", "s3", "s3", "s1"}));

  shell.sign_in(std::nullopt);
  EXPECT_EQ(shell.error("meeting_name_latest_others", {{"name", "Ana"}}), "Sign in to use Meetings.");
  recorder->with_slot([](std::optional<recorder::Active>& slot) { slot.reset(); });
}

}  // namespace

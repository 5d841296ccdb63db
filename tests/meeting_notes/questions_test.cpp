// Questions about a meeting: in the cloud with the chat as history, on the
// device with an excerpt and the last exchange, and what is stored.
#include "meeting_notes/questions.h"

#include "meeting_notes/model_prompts.h"
#include "notes_app.h"
#include "offline/engine.h"
#include "support/held_replies.h"
#include "support/local_workers.h"

namespace {

using namespace notestest;

// Odd messages come from the user and even ones from the assistant, so an even count ends on a
// complete exchange. The numbered contents show which part of the chat was sent.
std::vector<meetings::ChatMessage> chat_of(int n) {
  std::vector<meetings::ChatMessage> out;
  for (int i = 1; i <= n; ++i) out.push_back({i % 2 ? "user" : "assistant", "m" + std::to_string(i), uint64_t(i)});
  return out;
}

// The command itself returns null, and the answer is read from the stored record. The question is
// trimmed before it is cut to 600 characters; otherwise the two leading spaces would take up part
// of the limit.
TEST(QuestionsTest, ACloudAnswerIsAskedWithTheHistoryAndStoredAfterItsQuestion) {
  NotesApp app;
  auto m = app.meeting("Pricing");
  m.chat = chat_of(12);
  const std::string id = app.add(m);
  app.cloud().server().enqueue("POST", "/v1/meetings/ask", ScriptedReply::json(200, {{"answer", " Forty euros [1]. "}}));
  const std::string long_question = "  " + std::string(700, 'q') + "  ";
  EXPECT_TRUE(app.ok("meeting_ask", {{"id", id}, {"question", long_question}}).is_null());

  const auto sent = app.cloud().server().requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/meetings/ask");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer cap-alice");
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body["question"], std::string(600, 'q'));
  ASSERT_EQ(body["history"].size(), 8u);
  // Only the last 8 of the 12 messages go along, so the history starts at m5.
  EXPECT_EQ(body["history"][0], json({{"role", "user"}, {"content", "m5"}}));
  EXPECT_EQ(body["history"][7], json({{"role", "assistant"}, {"content", "m12"}}));
  EXPECT_EQ(body["title"], "Pricing");
  EXPECT_EQ(body["turns"].size(), 2u);
  EXPECT_FALSE(body.contains("source"));

  auto saved = app.record(id);
  ASSERT_EQ(saved->chat.size(), 14u);
  EXPECT_EQ(saved->chat[12].role, "user");
  // The record keeps the question as it was sent, already cut, while the answer is stored with its
  // outer spaces.
  EXPECT_EQ(saved->chat[12].content, std::string(600, 'q'));
  EXPECT_EQ(saved->chat[13].role, "assistant");
  EXPECT_EQ(saved->chat[13].content, " Forty euros [1]. ");
  // Question and answer are stored together under one time, after the 12 earlier messages.
  EXPECT_EQ(saved->chat[12].at_ms, saved->chat[13].at_ms);
  EXPECT_GT(saved->chat[13].at_ms, 0u);
}

// Each row expects an error and an untouched chat, so a question is not left in the record without
// its answer.
TEST(QuestionsTest, FailuresStoreNothingAndABlankQuestionIsDoneAtOnce) {
  NotesApp app;
  auto empty = app.meeting("No words");
  // The meeting has a turn but no text in it, which counts as having no transcript.
  empty.turns = {{"s1", 0, 1, std::nullopt}};
  const std::string silent = app.add(empty);
  const std::string id = app.add(app.meeting("Pricing"));
  struct Row {
    const char* name;
    std::string id;
    std::optional<ScriptedReply> reply;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"no transcript", silent, std::nullopt, "There's no transcript to ask about yet."},
      {"unknown meeting", "00000000-0000-4000-8000-999999999999", std::nullopt, "Unknown meeting."},
      {"no answer", id, ScriptedReply::json(200, {{"text", "Forty"}}), "Sorvane returned an unexpected answer."},
      {"not JSON", id, ScriptedReply::text(200, "text/plain", "Forty"), "Sorvane returned an unexpected answer."},
      {"refused", id, ScriptedReply::json(403, {{"error", {{"message", "Meetings need a plan."}}}}),
       "Meetings need a plan."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.reply) app.cloud().server().enqueue("POST", "/v1/meetings/ask", *row.reply);
    EXPECT_EQ(app.error("meeting_ask", {{"id", row.id}, {"question", "What price?"}}), row.error);
  }
  // Five rows but three requests: the silent and the unknown meeting are refused before anything
  // is sent.
  EXPECT_EQ(app.cloud().server().request_count(), 3u) << "nothing is sent without a transcript";
  EXPECT_TRUE(app.record(id)->chat.empty());
  // The id is not valid either, so success here shows that a blank question is settled before the
  // meeting is looked up.
  EXPECT_TRUE(app.ok("meeting_ask", {{"id", "not even an id"}, {"question", " \n\t "}}).is_null());

  // An empty answer is an answer; another user signed in meanwhile is not this one's.
  app.cloud().server().enqueue("POST", "/v1/meetings/ask", ScriptedReply::json(200, {{"answer", ""}}));
  app.ok("meeting_ask", {{"id", id}, {"question", "Anything?"}});
  EXPECT_EQ(app.record(id)->chat.at(1).content, "");
  testkit::HeldReplies held(app.cloud().server(), "/v1/meetings/ask");
  app.cloud().server().enqueue("POST", "/v1/meetings/ask", ScriptedReply{.body = R"({"answer":"Yes"})"});
  std::thread asker([&] {
    EXPECT_EQ(app.error("meeting_ask", {{"id", id}, {"question", "Again?"}}),
              "Sign in again to use Meetings in the cloud.");
  });
  // The outcome is kept and asserted only after the join. A failed ASSERT returns from the test at
  // once, and destroying a thread that can still be joined ends the whole process.
  const bool asked = held.wait_held(1);
  // The user changes while the reply is held, that is, after the request went out and before its
  // answer is handled. The late answer is then refused and the chat keeps its two messages.
  app.sign_in(BOB);
  held.release();
  asker.join();
  ASSERT_TRUE(asked);
  EXPECT_EQ(app.record(id)->chat.size(), 2u);
}

// Replies are handed out in the order they are queued, so the first question must have reached the
// server before the second is asked. That is why the second waits for the hold and is skipped if
// it never comes.
TEST(QuestionsTest, TwoQuestionsAtOnceEachKeepTheirAnswerNextToThem) {
  NotesApp app;
  const std::string id = app.add(app.meeting("Pricing"));
  // The first answer waits until the second has come.
  testkit::HeldReplies slow(app.cloud().server(), "/v1/meetings/ask", 1);
  app.cloud().server().enqueue("POST", "/v1/meetings/ask", ScriptedReply::json(200, {{"answer", "slow"}}));
  app.cloud().server().enqueue("POST", "/v1/meetings/ask", ScriptedReply::json(200, {{"answer", "fast"}}));
  std::thread first([&] { app.ok("meeting_ask", {{"id", id}, {"question", "first"}}); });
  const bool held = slow.wait_held(1);
  if (held) app.ok("meeting_ask", {{"id", id}, {"question", "second"}});
  slow.release();
  first.join();
  ASSERT_TRUE(held);
  const auto chat = app.record(id)->chat;
  ASSERT_EQ(chat.size(), 4u);
  // Pairs are stored in the order their answers arrive, not the order of asking. The late pair has
  // to be added to the chat as it stands by then; writing back a chat read before the request
  // would lose "second" and "fast".
  EXPECT_EQ(chat[0].content, "second");
  EXPECT_EQ(chat[1].content, "fast");
  EXPECT_EQ(chat[2].content, "first");
  EXPECT_EQ(chat[3].content, "slow");
}

// Both engines are set to local, and the final check of zero cloud requests shows that the
// question stayed on the device.
TEST(QuestionsTest, ALocalAnswerSeesAnExcerptAndTheLastExchange) {
  NotesApp app;
  testkit::EngineRoot root(testkit::EngineRoot::CurrentHome{});
  testkit::start_local_workers(*app.app().state<offline::EngineState>(), root, "enhanced-polished", ALICE);
  // The scripted answer cites turns in the wide brackets 【1】, which are stored as plain [1]. The
  // literal is split after \x90 because a hex escape would otherwise take the following digit as
  // part of itself.
  root.script({{"completions", {testkit::completion("See \xE3\x80\x90" "1\xE3\x80\x91 and \xE3\x80\x90" "0\xE3\x80\x91.")}}});
  auto m = app.meeting("Pricing");
  m.engine = "local";
  m.summary_engine = "local";
  m.chat = chat_of(4);
  const std::string id = app.add(m);
  app.ok("meeting_ask", {{"id", id}, {"question", "What price?"}});

  std::vector<json> sent;
  // The engine's request list can hold other paths as well, so only the chat completions are
  // counted.
  for (auto& r : root.requests()) {
    if (r["path"] == "/v1/chat/completions") sent.push_back(r["body"]);
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["max_tokens"], 800);
  EXPECT_FALSE(sent[0].contains("response_format"));
  const json& messages = sent[0]["messages"];
  // The four messages are the system prompt, the last exchange (m3 and m4 of the four stored) and
  // the new question.
  ASSERT_EQ(messages.size(), 4u);
  const std::string system = messages[0]["content"];
  EXPECT_EQ(system.rfind("You answer questions about one meeting for Sorvane, using its transcript.\n", 0), 0u);
  // Each transcript line carries its turn index, which is the number the answer cites, then the
  // time and the speaker's token. The name follows only for a named speaker, so s2 has none.
  EXPECT_TRUE(system.ends_with("Speakers:\n{s1}: named \"Ines\"\n{s2}: not named yet\n\nTranscript:\n"
                               "[0] 0:00 {s1} Ines: Let's set the price.\n[1] 0:02 {s2}: Forty euros."));
  EXPECT_NE(system.find("like [12]. If the transcript doesn't answer the question, say so.\n\n"), std::string::npos);
  EXPECT_EQ(messages[1], json({{"role", "user"}, {"content", "m3"}}));
  EXPECT_EQ(messages[2], json({{"role", "assistant"}, {"content", "m4"}}));
  EXPECT_EQ(messages[3], json({{"role", "user"}, {"content", "What price?"}}));

  const auto chat = app.record(id)->chat;
  ASSERT_EQ(chat.size(), 6u);
  EXPECT_EQ(chat[5].content, "See [1] and [0].");
  EXPECT_EQ(app.cloud().server().request_count(), 0u);
}

}  // namespace

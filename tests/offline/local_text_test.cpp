// Cleanup, editing, translation and the Assistant on the text worker (the
// model-server stand-in): the requests sent, the cues kept away from the
// model, and what the user gets when the model fails.
#include "offline/local_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "engine/engine.h"
#include "host/runtime.h"
#include "offline/engine.h"
#include "offline/prompts.h"
#include "support/eventually.h"
#include "support/local_workers.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Checks what the text worker is sent and what comes back to the user, with one set of settings
// throughout: a snippet, a dictionary word and a profile. Each case on a Ready scripts a reply,
// calls cleanup, edit, translation or the Assistant, and then looks at the result and often the
// last request. On the way out a snippet's text is replaced by PLACEHOLDER, and it is put back
// into the reply. Cleanup falls back to the corrected transcript when the model fails, while edits
// and translations return an error and change nothing.
constexpr const char* USER = "user-1";
// What the text kit names the first cue's placeholder in a text without underscores.
constexpr const char* PLACEHOLDER = "__SORVANE_SNIPPET_0__";

// The profile's owner is the same id that signed_in_user returns below. json::array makes the
// one-entry lists arrays explicitly instead of leaving it to how nlohmann reads the braces.
const json SETTINGS = {
    {"spokenSnippets", json::array({{{"trigger", "my address"}, {"expansion", "1 Analytical Row"}}})},
    {"personalDictionary", json::array({{{"word", "Kubernetes"}, {"spokenAs", "cube an eighties"}}})},
    {"userProfile", {{"firstName", "Ada"}, {"lastName", "Lovelace"}}},
    {"accountUserProfileOwnerUserId", USER}};
// Holds both the snippet's trigger and the spoken form of the dictionary word, so one sentence
// exercises both replacements.
const std::string SAID = "send it to my address about cube an eighties";
// SAID with its exact corrections and its cue expanded.
const std::string KEPT = "send it to 1 Analytical Row about Kubernetes";

// The notices an engine showed.
struct Notices {
  // Guards seen, since a notice may be added from a thread other than the test's.
  std::mutex mu;
  std::vector<std::string> seen;
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(mu);
    return seen;
  }
};

// The settings are moved into the callback, which then owns them, but notices is held by reference
// and must live as long as the callbacks are used.
offline::Surroundings surroundings(json settings, Notices& notices) {
  return {.read_setting = [settings = std::move(settings)](std::string_view key) -> std::optional<json> {
            auto it = settings.find(std::string(key));
            // A missing key gives no value at all, which is different from a setting that is JSON
            // null.
            if (it == settings.end()) return std::nullopt;
            return *it;
          },
          .signed_in_user = [] { return std::optional<std::string>(USER); },
          .notice = [&notices](const std::string& m) {
            std::lock_guard<std::mutex> lock(notices.mu);
            notices.seen.push_back(m);
          }};
}

// A ready Polished engine with the settings above.
struct Ready {
  testkit::EngineRoot root;
  // Built from root, so root has to stay declared above it.
  offline::EngineState state{testkit::local_engine_options(root)};
  Notices notices;
  Ready() {
    testkit::start_local_workers(state, root, "enhanced-polished", USER);
    state.set_surroundings(surroundings(SETTINGS, notices));
  }
  // Scripts one reply for the completions that follow; call it before the function under test.
  void answer(const json& step) { root.script({{"completions", {step}}}); }
  // Takes the last request of any path, or JSON null if there was none, so read it straight after
  // the call it belongs to.
  json last_body() {
    auto requests = root.requests();
    return requests.empty() ? json() : requests.back()["body"];
  }
  // The user message of the last request, parsed where it is JSON.
  std::string last_user_message() { return last_body()["messages"][1]["content"].get<std::string>(); }
};

// An edit's reply is JSON inside the message text, so the object is dumped to a string before it
// becomes the content.
json edit_answer(const json& text) { return testkit::completion(json{{"text", text}}.dump()); }

TEST(LocalCleanupTest, CuesStayAwayFromTheModelAndComeBackAfter) {
  Ready ready;
  // The lower-case "kubernetes" is deliberate: the result has a capital K, which shows that the
  // dictionary is applied to the model's answer as well as to the text sent.
  ready.answer(testkit::completion(std::string("Send it to ") + PLACEHOLDER + " about kubernetes."));
  EXPECT_EQ(offline::cleanup_text(ready.state, SAID, 3), "Send it to 1 Analytical Row about Kubernetes.");
  const std::string sent = ready.last_user_message();
  // The word was already corrected and the trigger replaced before the request was made.
  EXPECT_NE(sent.find(std::string("send it to ") + PLACEHOLDER + " about Kubernetes"), std::string::npos);
  // The placeholder is also listed by name in the reference data that goes with the transcript.
  EXPECT_NE(sent.find(std::string(R"("snippetPlaceholders":[")") + PLACEHOLDER + "\"]"), std::string::npos);
  EXPECT_EQ(sent.find("1 Analytical Row"), std::string::npos) << "the cue's text is not sent";
  EXPECT_TRUE(ready.notices.all().empty());
  EXPECT_EQ(ready.state.active_requests(), 0u);
}

// Each failure gives the same text, KEPT, and one notice: the reason, followed by a fixed
// sentence.
TEST(LocalCleanupTest, AFailedCleanupKeepsTheTranscriptWithANotice) {
  struct Row {
    const char* name;
    json step;
    std::string why;
  };
  const std::vector<Row> rows = {
      {"the model dropped the placeholder", testkit::completion("Send it to me about Kubernetes."),
       "Cleanup changed a snippet placeholder."},
      {"the model added one", testkit::completion(std::string(PLACEHOLDER) + " and " + PLACEHOLDER),
       "Cleanup changed a snippet placeholder."},
      {"token limit", testkit::completion("Send it", "length"),
       "Local dictation did not finish. Your original words were kept."},
      {"blank answer", testkit::completion("  "), "Local cleanup returned an invalid result."},
      {"HTTP 500", json{{"status", 500}},
       "The local model returned an error (HTTP 500). Retry setup; if this continues, try another quality option."},
  };
  Ready ready;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // One Ready serves every row, so notices from the row before have to go first.
    ready.notices.seen.clear();
    ready.answer(row.step);
    EXPECT_EQ(offline::cleanup_text(ready.state, SAID, 3), KEPT);
    EXPECT_EQ(ready.notices.all(),
              (std::vector<std::string>{
                  row.why + " Keeping the transcript with exact dictionary matches and snippets; nothing was sent online."}));
    EXPECT_EQ(ready.state.active_requests(), 0u);
  }
}

// No worker is started here, so a request would fail and leave a notice; the empty list shows that
// none was tried. The first pack returns the words untouched, without corrections or snippets,
// while the second applies both.
TEST(LocalCleanupTest, WhatIsNotSentToTheModel) {
  struct Row {
    const char* name;
    std::string pack;
    // Cleanup is called for session 3 below, so a 3 here marks that session as already cleaned by
    // the audio model.
    uint64_t direct_cleaned;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"a pack without a text model pastes the words as recognised", "essential-quick", 0, SAID},
      {"a session the audio model cleaned gets its corrections only", "essential-natural", 3, KEPT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Notices notices;
    offline::EngineState state;
    state.set_surroundings(surroundings(SETTINGS, notices));
    // Sets the phase and pack by hand, in place of a setup that would start workers.
    state.with_state([&](offline::State& s) {
      s.status.phase = offline::Phase::Ready;
      s.status.pack = row.pack;
    });
    state.direct_cleaned_session = row.direct_cleaned;
    EXPECT_EQ(offline::cleanup_text(state, SAID, 3), row.want);
    EXPECT_TRUE(notices.all().empty()) << "no request was tried";
  }
}

// Cleanup blocks its caller until the reply arrives. If that reply needed a runtime worker to
// deliver it, a moment with all workers occupied would hang it, so this test occupies them all and
// calls cleanup from a plain thread and from the blocking pool.
TEST(LocalCleanupTest, TheAnswerNeedsNoRuntimeWorker) {
  Ready ready;
  ready.answer(testkit::completion("Cleaned."));
  // Every runtime worker is busy until the cleanups are done.
  std::promise<void> release;
  // Shared, because every occupied worker waits for the same signal.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<unsigned> busy{0};
  for (unsigned i = 0; i < host::runtime::worker_count(); ++i) {
    host::runtime::spawn([released, &busy] {
      ++busy;
      released.wait();
    });
  }
  // Going on before each worker is held would leave one free to help, and the test could pass for
  // the wrong reason.
  ASSERT_TRUE(testkit::eventually([&] { return busy == host::runtime::worker_count(); }));
  auto on_a_thread = std::async(std::launch::async, [&] { return offline::cleanup_text(ready.state, "um cleaned", 0); });
  // A promise cannot be copied; the shared pointer lets the task hold it and keeps it alive until
  // the value is set.
  auto pooled = std::make_shared<std::promise<std::string>>();
  auto on_the_pool = pooled->get_future();
  host::runtime::spawn_blocking([&ready, pooled] { pooled->set_value(offline::cleanup_text(ready.state, "um", 0)); });
  // The outcome is stored and the workers are released before anything is asserted. An ASSERT that
  // returned early would wait in the destructor of the std::async future while the workers were
  // still held.
  const bool thread_done = on_a_thread.wait_for(10s) == std::future_status::ready;
  const bool pool_done = on_the_pool.wait_for(10s) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(thread_done);
  ASSERT_TRUE(pool_done);
  EXPECT_EQ(on_a_thread.get(), "Cleaned.");
  EXPECT_EQ(on_the_pool.get(), "Cleaned.");
}

// Finds the sizes by measuring instead of writing them down, so the rows stay on the edge of the
// limit when the prompt's wording changes.
TEST(LocalEditTest, TheMessagesAreHeldTo6000Bytes) {
  const json bare = {{"appName", "Sorvane"}, {"dictionary", json::array()}, {"myDetails", json::object()}};
  json with_entry = bare;
  with_entry["dictionary"].push_back({{"spokenAs", nullptr}, {"word", "Kubernetes"}});
  // Only the messages count towards the limit, in their compact form; the other members of the
  // body do not.
  auto size_of = [](const json& body) { return offline::compact(body["messages"]).size(); };
  auto measured = offline::edit_request("x", "Shorten it.", bare, std::nullopt);
  ASSERT_TRUE(measured);
  // Computed with a selection of one byte, so a selection of 1 + room bytes lands exactly on the
  // limit. The letter x needs no escaping, so each one adds a single byte.
  const size_t room = offline::EDIT_MESSAGES_BYTES - size_of(*measured);  // bytes one more selection byte adds: 1
  auto grown = offline::edit_request("x", "Shorten it.", with_entry, std::nullopt);
  // Measured inside the message, where the entry's quotes are escaped, so this is more than the
  // length of the entry on its own.
  const size_t entry_bytes = size_of(*grown) - size_of(*measured);

  struct Row {
    const char* name;
    size_t selection;
    json references;
    std::optional<size_t> size;  // nothing: refused as too long
    size_t entries;
  };
  const std::vector<Row> rows = {
      {"exactly 6,000 bytes", 1 + room, bare, 6000, 0},
      {"6,001 bytes without a dictionary", 2 + room, bare, std::nullopt, 0},
      {"6,001 bytes with one entry: the entry goes", 2 + room - entry_bytes, with_entry, 6001 - entry_bytes, 0},
      {"the entry fits", room - entry_bytes, with_entry, 5999, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto body = offline::edit_request(std::string(row.selection, 'x'), "Shorten it.", row.references, std::nullopt);
    if (!row.size) {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().message,
                "This text is too long for Zoviririz. Select less text or dictate a shorter passage. Nothing was "
                "changed.");
      continue;
    }
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(size_of(*body), *row.size);
    // The user message is itself JSON in a string and has to be parsed a second time.
    const json user = json::parse((*body)["messages"][1]["content"].get<std::string>());
    EXPECT_EQ(user["localReference"]["dictionary"].size(), row.entries);
  }
}

// Blank selections and instructions are refused, and so is a translation to a language that is not
// known by its exact code. Capitals, three letters and a region all fail, although "pt" is
// accepted.
TEST(LocalEditTest, RequestsThatAreRefusedBeforeTheModel) {
  const json refs = json::object();
  struct Row {
    const char* selection;
    const char* instruction;
    std::optional<std::string> target;
    std::string want;
  };
  const std::string choose = "Choose a translation language in Settings first.";
  const std::vector<Row> rows = {
      {" \n ", "Shorten it.", std::nullopt,
       "Select text first, then hold the command shortcut to edit, format, or translate it. General questions need "
       "online mode."},
      {"text", "  ", std::nullopt, "No editing instruction was recognized."},
      {"text", "Translate.", "PT", choose},
      {"text", "Translate.", "por", choose},
      {"text", "Translate.", "pt-BR", choose},
      {"text", "Translate.", "xx", choose},
  };
  for (const auto& row : rows) {
    auto body = offline::edit_request(row.selection, row.instruction, refs, row.target);
    ASSERT_FALSE(body) << row.selection << " " << row.target.value_or("-");
    EXPECT_EQ(body.error().message, row.want);
  }
  auto portuguese = offline::edit_request("Hello.", "Translate.", refs, "pt");
  ASSERT_TRUE(portuguese);
  const std::string system = (*portuguese)["messages"][0]["content"];
  size_t named = 0;
  // Goes on from one character past each match, so every occurrence is counted once.
  for (size_t at = system.find("Portuguese"); at != std::string::npos; at = system.find("Portuguese", at + 1)) ++named;
  EXPECT_EQ(named, 2u);
  // The translation's wording is added after the usual edit prompt, which stays unchanged at the
  // front.
  EXPECT_TRUE(system.starts_with(offline::edit_system_prompt()));
}

// Unlike cleanup, an edit has no text to fall back on, so each bad reply becomes an error. A reply
// with thinking tags is refused as a whole and not stripped.
TEST(LocalEditTest, EditAnswersAndTheirFailures) {
  struct Row {
    const char* name;
    json step;
    std::string want;
    // False by default, so only the row that succeeds has to say so.
    bool ok = false;
  };
  const std::vector<Row> rows = {
      {"edited text, trimmed", edit_answer("  Shorter.  "), "Shorter.", true},
      {"token limit", testkit::completion(R"({"text":"Short)", "length"),
       "The local edit did not finish. Try less text. Nothing was changed."},
      {"not JSON", testkit::completion("Shorter."), "The local model returned an invalid edit. Nothing was changed."},
      {"content not a string", testkit::completion(json::array()),
       "The local model returned an invalid edit. Nothing was changed."},
      {"blank text", edit_answer(" "), "The local model returned an empty or invalid edit. Nothing was changed."},
      {"thinking", edit_answer("<think>x</think>Shorter."),
       "The local model returned an empty or invalid edit. Nothing was changed."},
      {"no text member", testkit::completion(R"({"result":"Shorter."})"),
       "The local model returned an empty or invalid edit. Nothing was changed."},
      {"HTTP 500 in the client's words", json{{"status", 500}}, "the local model answered with HTTP status 500"},
  };
  Ready ready;
  // The same body is sent for every row; only the scripted reply changes.
  auto body = offline::edit_request("A long sentence.", "Shorten it.", json::object(), std::nullopt);
  ASSERT_TRUE(body);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ready.answer(row.step);
    auto got = offline::edit_sync(ready.state, *body);
    ASSERT_EQ(got.ok(), row.ok);
    // Compares the text on success and the message on failure, so one column holds both.
    EXPECT_EQ(got ? *got : got.error().message, row.want);
    EXPECT_EQ(ready.state.active_requests(), 0u);
  }
}

// The same transcript is translated twice: once with the placeholder kept, once with it lost. The
// second returns an error, where cleanup would have fallen back to KEPT.
TEST(LocalEditTest, TranslationKeepsTheCuesOrRefuses) {
  Ready ready;
  ready.answer(edit_answer(std::string("Envie para ") + PLACEHOLDER + " sobre Kubernetes."));
  auto translated = offline::translate_text(ready.state, SAID, "pt");
  ASSERT_TRUE(translated) << translated.error().message;
  EXPECT_EQ(*translated, "Envie para 1 Analytical Row sobre Kubernetes.");
  const json user = json::parse(ready.last_user_message());
  // Corrections are made before the text is sent, so the model sees the right spelling and never
  // the snippet's own text.
  EXPECT_EQ(user["selection"], std::string("send it to ") + PLACEHOLDER + " about Kubernetes");
  EXPECT_EQ(user["localReference"]["snippetPlaceholders"], json::array({PLACEHOLDER}));

  ready.answer(edit_answer("Envie para mim sobre Kubernetes."));
  translated = offline::translate_text(ready.state, SAID, "pt");
  ASSERT_FALSE(translated);
  EXPECT_EQ(translated.error().message, "Translation changed a saved snippet. Nothing was pasted; please try again.");
}

TEST(LocalEditTest, TheAssistantPastesTheEditedText) {
  Ready ready;
  ready.answer(edit_answer("- One\n- Two"));
  auto reply = ready.state.engine()->command("one, two", "make a list for cube an eighties and my address", "Mail");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, (engine::AssistantReply{engine::AssistantReply::Kind::Paste, "- One\n- Two"}));
  const json user = json::parse(ready.last_user_message());
  // In a spoken instruction the snippet is expanded in place and sent in full, because the model
  // has to know what it says. Nothing needs putting back afterwards, so no placeholders are
  // listed.
  EXPECT_EQ(user["instruction"], "make a list for Kubernetes and 1 Analytical Row");
  // The selection is the user's own text and goes out as it stands.
  EXPECT_EQ(user["selection"], "one, two");
  EXPECT_FALSE(user["localReference"].contains("snippetPlaceholders"));
}

std::string golden_path(const std::string& name) {
  return std::string(SORVANE_SOURCE_DIR) + "/tests/offline/golden/" + name;
}

// The bodies as the worker receives them, against files kept beside the tests
// (SORVANE_WRITE_GOLDEN=1 writes them anew).
TEST(LocalPromptsTest, TheRequestBodiesMatchTheirGoldenFiles) {
  // One engine makes all three requests, so each body is copied right after its call, before the
  // next one becomes the last.
  Ready ready;
  std::vector<std::pair<std::string, json>> bodies;
  ready.answer(testkit::completion(std::string("Send it to ") + PLACEHOLDER + " about Kubernetes."));
  // The result is ignored; only the request it caused is of interest.
  offline::cleanup_text(ready.state, SAID, 0);
  bodies.emplace_back("cleanup.json", ready.last_body());
  ready.answer(edit_answer("Shorter."));
  ASSERT_TRUE(ready.state.engine()->command("A long sentence.", "shorten it", "Mail"));
  bodies.emplace_back("edit.json", ready.last_body());
  ready.answer(edit_answer(std::string("Envie para ") + PLACEHOLDER + " sobre Kubernetes."));
  ASSERT_TRUE(offline::translate_text(ready.state, SAID, "pt"));
  bodies.emplace_back("translation.json", ready.last_body());

  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    // nlohmann's json keeps object keys sorted, so the dump does not depend on the order in which
    // the members were added.
    const std::string text = body.dump(2) + "\n";
    // The temporary stream is closed before the file is read back, so a run that writes the files
    // also compares against them. Without the variable, a file that cannot be opened reads as
    // empty and the comparison fails.
    if (std::getenv("SORVANE_WRITE_GOLDEN")) std::ofstream(golden_path(name), std::ios::binary) << text;
    std::ifstream in(golden_path(name), std::ios::binary);
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str());
  }
}

TEST(LocalPromptsTest, TheTranscriptGoesInAsItIs) {
  // The transcript contains the template's own marker and some quotes. The marker must survive as
  // spoken words, not be filled in again, and the quotes must not be escaped.
  const std::string odd = std::string("keep ") + std::string(offline::TRANSCRIPT_PLACE) + " and \"quotes\"";
  auto messages = offline::cleanup_messages(odd, json{{"a", 1}});
  ASSERT_TRUE(messages) << messages.error().message;
  const std::string user = (*messages)[1]["content"];
  EXPECT_NE(user.find(R"({"a":1})"), std::string::npos);
  EXPECT_NE(user.find(odd), std::string::npos);
  // The marker for the reference data has to be gone, replaced by the compact JSON looked for
  // above.
  EXPECT_EQ(user.find(offline::REFERENCE_PLACE), std::string::npos);
  EXPECT_EQ((*messages)[0], json::parse(offline::cleanup_template())[0]) << "only the user message changes";
}

}  // namespace

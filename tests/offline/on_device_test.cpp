// An on-device dictation session against the scripted engine: what reaches
// the dictation cells when the audio ends, and what a moved epoch or a newer
// session drops.
#include "offline/announce.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "offline/engine.h"
#include "support/eventually.h"
#include "support/fake_on_device_engine.h"

namespace {

// The dictation cells a session reports to, and the log of what it did.
struct Cells {
  // Sessions are started without being given an epoch, so they can learn this 7 only through
  // link(). The tests move it to 8 to cancel. It is atomic because the session's final work may
  // read it from a thread of its own.
  std::atomic<uint64_t> epoch{7};
  std::atomic<uint64_t> current{1};
  std::atomic<uint64_t> completed{0};
  std::mutex mu;
  std::vector<std::string> events;  // "commit <id> <text>", "completed <id>", "error <message>"

  void note(std::string e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(std::move(e));
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
  // The callbacks capture this object by pointer, so it has to outlive the session and its thread.
  // Declaring Cells before Threads ensures that: locals are destroyed in reverse order, so the
  // threads are joined while the cells still exist.
  engine::SessionLink link() {
    return {[this] { return epoch.load(); }, [this] { return current.load(); },
            [this](uint64_t id, const std::string& text) { note("commit " + std::to_string(id) + " " + text); },
            [this](uint64_t id) {
              // The event is logged before the counter is set. A test waits for completed and then
              // reads seen(), so the opposite order could let it compare a list that still lacks
              // the last entry.
              note("completed " + std::to_string(id));
              completed = id;
            },
            [this](const std::string& message) { note("error " + message); }};
  }
};

// Runs each session's final work on a thread of its own, joined at the end.
struct Threads {
  std::vector<std::thread> threads;
  // The returned function points back at this object and appends without a lock, so Threads must
  // not move or go away while a session can still hand over work.
  std::function<void(std::function<void()>)> run() {
    return [this](std::function<void()> task) { threads.emplace_back(std::move(task)); };
  }
  // Destroying a std::thread that is still joinable calls std::terminate, so the join is needed
  // also when a failed ASSERT leaves the test early.
  ~Threads() {
    for (auto& t : threads) t.join();
  }
};

TEST(OnDeviceSessionTest, TheTranscriptIsCommittedBeforeTheSessionCompletes) {
  auto engine = std::make_shared<testkit::FakeOnDeviceEngine>();
  engine->set_ready(true);
  engine->set_transcript("hello from the device");
  Cells cells;
  Threads threads;
  auto sender = engine::start_session(engine, 16000, 1, 1, cells.link(), threads.run());
  EXPECT_TRUE(sender->send(std::vector<int16_t>(160, 1)));
  EXPECT_TRUE(sender->send(std::vector<int16_t>(320, 2)));
  sender.reset();  // the release
  // The final work runs on a thread from Threads, so its result need not be there when reset()
  // returns. The test polls for the completion before it reads the log.
  ASSERT_TRUE(testkit::eventually([&] { return cells.completed == 1; }));
  EXPECT_EQ(cells.seen(), (std::vector<std::string>{"commit 1 hello from the device", "completed 1"}));
  EXPECT_EQ(engine->audio_samples(1), 480u);
}

TEST(OnDeviceSessionTest, OutcomesThatDoNotReachTheCells) {
  struct Row {
    const char* name;
    bool ready;
    std::optional<common::Error> failure;
    bool move_epoch;     // a cancel or a newer press while the engine works
    bool newer_session;  // a newer session became current meanwhile
    std::vector<std::string> expected;
  };
  // Each row expects "completed 1" as its last event and no commit: dropping a text or an error
  // does not drop the end of the session.
  const std::vector<Row> rows = {
      {"epoch moved while transcribing: dropped silently", true, {}, true, false, {"completed 1"}},
      {"a newer session is current: dropped silently", true, {}, false, true, {"completed 1"}},
      {"engine no longer ready", false, {}, false, false, {"error Offline dictation cancelled.", "completed 1"}},
      {"recognition failed", true, common::Error("recognition_failed", "Local recognition failed."), false, false,
       {"error Local recognition failed.", "completed 1"}},
      {"a failure of a stale session is not shown", true, common::Error("recognition_failed", "x"), true, false,
       {"completed 1"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto engine = std::make_shared<testkit::FakeOnDeviceEngine>();
    engine->set_ready(row.ready);
    engine->set_transcript("late words");
    engine->set_transcription_error(row.failure);
    // Holding has to come before the session starts. Otherwise the fake could answer before the
    // epoch or the current session is changed below, and the text would be committed.
    engine->hold_transcription();
    Cells cells;
    Threads threads;
    auto sender = engine::start_session(engine, 16000, 1, 1, cells.link(), threads.run());
    EXPECT_TRUE(sender->send(std::vector<int16_t>(160, 1)));
    sender.reset();
    if (row.ready) {
      // The engine has the audio and is working on it.
      ASSERT_TRUE(testkit::eventually([&] { return engine->calls().size() == 1; }));
    }
    if (row.move_epoch) cells.epoch = 8;
    if (row.newer_session) cells.current = 2;
    engine->release_transcription();
    ASSERT_TRUE(testkit::eventually([&] { return cells.completed == 1; }));
    EXPECT_EQ(cells.seen(), row.expected);
  }
}

TEST(OnDeviceSessionTest, AudioAfterTheEpochMovedIsRefused) {
  auto engine = std::make_shared<testkit::FakeOnDeviceEngine>();
  engine->set_ready(true);
  Cells cells;
  Threads threads;
  auto sender = engine::start_session(engine, 16000, 1, 1, cells.link(), threads.run());
  EXPECT_TRUE(sender->send(std::vector<int16_t>(100, 1)));
  // Both chunks are alike, so the moved epoch alone explains why the second one is refused.
  cells.epoch = 8;
  EXPECT_FALSE(sender->send(std::vector<int16_t>(100, 1)));
  sender.reset();
  ASSERT_TRUE(testkit::eventually([&] { return cells.completed == 1; }));
  // There is no error entry: a moved epoch ends the session quietly, with the completion alone.
  EXPECT_EQ(cells.seen(), (std::vector<std::string>{"completed 1"}));
  EXPECT_TRUE(engine->calls().empty());  // a cancelled session is not recognised
}

// An engine that shows what a dictation asks of it: the request, and every
// chunk as it is pushed; it takes up to `limit` samples.
class WatchingEngine : public engine::Engine {
 public:
  explicit WatchingEngine(size_t limit) : limit_(limit) {}
  struct Seen {
    std::mutex mu;
    std::vector<size_t> chunks;
    engine::TranscriptionRequest request;
  };
  // Shared with each transcription this engine hands out, so the record stays valid whichever of
  // them is destroyed first. Its mutex has to be held for each access to chunks or request.
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();

  bool requested() const override { return true; }
  bool ready() const override { return true; }
  std::unique_ptr<engine::Transcription> transcribe(engine::TranscriptionRequest request) override {
    {
      std::lock_guard<std::mutex> lock(seen->mu);
      seen->request = request;
    }
    class T : public engine::Transcription {
     public:
      T(std::shared_ptr<Seen> seen, size_t limit) : seen_(std::move(seen)), limit_(limit) {}
      bool push(std::vector<int16_t> samples) override {
        std::lock_guard<std::mutex> lock(seen_->mu);
        seen_->chunks.push_back(samples.size());
        taken_ += samples.size();
        // The chunk that reaches the limit is still recorded, but the answer is already false:
        // with a limit of 400, 160 samples give true, and 240 more make exactly 400, which is not
        // below it.
        return taken_ < limit_;
      }
      common::Result<std::string> finish() override { return std::string("words"); }

     private:
      std::shared_ptr<Seen> seen_;
      size_t limit_;
      size_t taken_ = 0;
    };
    return std::make_unique<T>(seen, limit_);
  }
  common::Result<std::string> transcribe_file(const std::filesystem::path&, engine::TranscriptionRequest) override {
    return std::string();
  }
  std::string cleanup(const std::string& text, uint64_t) override { return text; }
  common::Result<std::string> translate(const std::string&, std::string_view) override { return std::string(); }
  common::Result<engine::AssistantReply> command(std::string_view, std::string_view, std::string_view) override {
    return engine::AssistantReply{};
  }

 private:
  size_t limit_;
};

// The engine works on a dictation while it is recorded: it gets each chunk at
// once, can stop taking audio at its limit, and its notices reach the user
// only while the session is the current one.
TEST(OnDeviceSessionTest, TheEngineSeesEachChunkAsItArrives) {
  auto engine = std::make_shared<WatchingEngine>(400);
  Cells cells;
  Threads threads;
  // This sender is not reset in the test. As a later local it is destroyed before Threads and
  // Cells, so the work it hands over at that point still finds both.
  auto sender = engine::start_session(engine, 48000, 2, 1, cells.link(), threads.run());
  EXPECT_TRUE(sender->send(std::vector<int16_t>(160, 1)));
  {
    std::lock_guard<std::mutex> lock(engine->seen->mu);
    // Read straight after send() without waiting, so the push has to happen within send() itself.
    EXPECT_EQ(engine->seen->chunks, (std::vector<size_t>{160}));  // before the audio ended
    const auto& r = engine->seen->request;
    EXPECT_EQ(r.use, engine::Use::Dictation);
    EXPECT_EQ(r.session_id, 1u);
    EXPECT_EQ(r.format, (engine::AudioFormat{48000, 2}));
    EXPECT_EQ(r.time_limit, std::chrono::seconds(60));
  }
  EXPECT_FALSE(sender->send(std::vector<int16_t>(240, 1))) << "the engine took all it will";

  auto request = [&] {
    std::lock_guard<std::mutex> lock(engine->seen->mu);
    return engine->seen->request;
  }();
  request.notice("Zoviririz stops listening after 2 minutes.");
  EXPECT_FALSE(request.aborted());
  cells.current = 2;  // a newer press
  request.notice("not for this session any more");
  // Made current again before the epoch moves, so that the epoch alone accounts for the abort and
  // for the last notice being dropped.
  cells.current = 1;
  cells.epoch = 8;
  EXPECT_TRUE(request.aborted());
  request.notice("nor after a cancel");
  EXPECT_EQ(cells.seen(), (std::vector<std::string>{"error Zoviririz stops listening after 2 minutes."}));
}

TEST(TranscriptionTest, TheBufferedKindKeepsUpToItsLimitAndGivesUpWhenAborted) {
  std::atomic<bool> aborted{false};
  size_t recognised = 0;
  engine::TranscriptionRequest request;
  request.aborted = [&] { return aborted.load(); };
  auto make = [&] {
    return engine::buffered_transcription(
        request,
        [&](const std::vector<int16_t>& samples, const engine::TranscriptionRequest&) -> common::Result<std::string> {
          recognised = samples.size();
          return std::string("ok");
        },
        100);
  };
  auto t = make();
  EXPECT_TRUE(t->push(std::vector<int16_t>(60, 0)));
  // 60 + 60 passes the limit of 100: the answer is false, but the first 40 samples of this chunk
  // are kept, which is why 100 are recognised below. The push after it adds nothing.
  EXPECT_FALSE(t->push(std::vector<int16_t>(60, 0)));
  EXPECT_FALSE(t->push(std::vector<int16_t>(1, 0)));
  EXPECT_EQ(t->finish().value_or(""), "ok");
  EXPECT_EQ(recognised, 100u);

  auto stopped = make();
  EXPECT_TRUE(stopped->push(std::vector<int16_t>(10, 0)));
  // Set after the push, so finish() has to ask aborted at that moment; an answer taken when the
  // transcription was made would still be false.
  aborted = true;
  auto outcome = stopped->finish();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, engine::ABORTED_TEXT);
}

TEST(OnDeviceEngineTest, WithoutAnEngineNothingIsRequestedAndCallsFailPolitely) {
  offline::EngineState state;
  auto engine = state.engine();
  EXPECT_FALSE(engine->requested());
  EXPECT_FALSE(engine->ready());
  // With no engine set, cleanup hands the text back unchanged, while translate and command have no
  // such fallback and return an error.
  EXPECT_EQ(engine->cleanup("as said", 1), "as said");
  EXPECT_EQ(engine->translate("x", "pt").error().message, offline::OFF_TEXT);
  EXPECT_EQ(engine->command("a selection", "x", "Mail").error().message, offline::OFF_TEXT);
  auto fake = std::make_shared<testkit::FakeOnDeviceEngine>();
  fake->set_requested(true);
  state.set_engine(fake);
  EXPECT_TRUE(state.engine()->requested());
  EXPECT_EQ(offline::status_changed_payload(true).dump(), R"({"enabled":true})");
}

}  // namespace

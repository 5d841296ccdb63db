// Pack setup end to end against a loopback download host and the model
// server stand-in: the phases of the three ways in (download, saved files,
// the installed pack), what it leaves on disk, the requests the checks send,
// and where each rule stops it.
#include "offline/prepare.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "offline/download.h"
#include "offline/engine.h"
#include "offline/speech.h"
#include "offline/unpack.h"
#include "platform/sim/system_info_sim.h"
#include "support/file_server.h"
#include "support/local_workers.h"
#include "support/model_server.h"
#include "support/temp_dir.h"
#include "support/test_catalogue.h"
#include "support/tls_test_ca.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using offline::Phase;

// 31 words with the speech check's word in capitals: passes both checks.
const std::string GOOD_ANSWER =
    "And so my fellow Americans ask not what your COUNTRY can do for you ask what you can do for your "
    "country today and every day from now on together.";

std::string words(size_t n) {
  std::string s = "country";
  for (size_t i = 1; i < n; ++i) s += " word";
  return s;
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PrepareTest : public ::testing::Test {
 protected:
  void SetUp() override { build({{"completions", {testkit::completion(GOOD_ANSWER)}}}); }

  // A catalogue whose runtime archive carries `script`, every file on the host.
  void build(const json& script) {
    const std::string base = host_.url("");
    testkit::SmallCatalogueOptions o{.base_url = base};
    o.contents[offline::build_runtime_id()] = testkit::model_server_archive(script);
    small_ = testkit::small_catalogue(o);
    for (const auto& entry : small_.catalogue->manifest()) {
      host_.put(entry.url.substr(base.size()), small_.contents.at(entry.id));
    }
    auto options = testkit::local_engine_options(root_);
    options.catalogue = small_.catalogue;
    options.download.ca_file = ca_.ca_file().string();
    engine_ = std::make_unique<offline::EngineState>(options);
    engine_->account_changed("user-1");
  }

  // What the setup task does before it runs setup: the pack selected, the first phase.
  common::Status run(const std::string& pack, offline::SetupRequest request) {
    engine_->with_state([&](offline::State& s) {
      s.owner = "user-1";
      s.status.pack = pack;
      s.status.phase = request.download ? Phase::Downloading : Phase::Loading;
      s.status.dictation = true;
    });
    phases_ = {request.download ? "downloading" : "loading"};
    offline::SetupScope scope(*engine_, engine_->generation(), [this] {
      const auto phase = std::string(offline::phase_word(status().phase));
      if (phases_.back() != phase) phases_.push_back(phase);
    });
    return offline::prepare(scope, *info_, pack, request);
  }

  offline::Status status() const {
    return engine_->with_state([](const offline::State& s) { return s.status; });
  }
  size_t workers() const {
    return engine_->with_state([](const offline::State& s) { return s.workers.size(); });
  }
  // The bodies of the completions the workers got, oldest first.
  std::vector<json> completions() const {
    std::vector<json> out;
    for (const auto& r : testkit::model_server_requests(root_.runtime())) {
      if (r.value("path", "") == "/v1/chat/completions") out.push_back(r.at("body"));
    }
    return out;
  }
  size_t downloads() {
    size_t n = 0;
    for (const auto& r : host_.server().requests()) n += r.method == "GET";
    return n;
  }
  const fs::path& root() const { return root_.root(); }

  testkit::TlsTestCa ca_;
  testkit::FileServer host_{ca_};
  testkit::EngineRoot root_;
  std::shared_ptr<platform::sim::SimSystemInfo> info_ = platform::sim::make_system_info();
  testkit::SmallCatalogue small_;
  std::unique_ptr<offline::EngineState> engine_;
  std::vector<std::string> phases_;
};

TEST_F(PrepareTest, ADownloadedPackIsProvenInstalledStartedAndTimed) {
  ASSERT_TRUE(run("essential-quick", {.download = true}));
  // Each of the four files is downloaded, then checked.
  EXPECT_EQ(phases_, (std::vector<std::string>{"downloading", "verifying", "downloading", "verifying", "downloading",
                                               "verifying", "downloading", "verifying", "installing", "loading",
                                               "checking", "ready"}));

  auto files = small_.catalogue->pack_files("essential-quick");
  uint64_t total = 0;
  for (const auto& f : *files) {
    EXPECT_EQ(read_bytes(root() / f.id), small_.contents.at(f.id)) << f.id;
    EXPECT_EQ(read_bytes(root() / (f.id + ".verified")), f.sha256) << f.id;  // the digest, no line end
    EXPECT_FALSE(fs::exists(root() / (f.id + ".partial"))) << f.id;
    total += f.bytes;
  }
  EXPECT_TRUE(fs::exists(root() / "runtime" / "llama-server"));  // flat: build/bin/ dropped
  EXPECT_FALSE(fs::exists(root() / "runtime" / "build"));
  EXPECT_EQ(read_bytes(root() / "installed"), "essential-quick");

  const auto s = status();
  EXPECT_EQ(s.phase, Phase::Ready);
  EXPECT_EQ(s.installed, "essential-quick");
  EXPECT_EQ(s.downloaded_bytes, total);
  EXPECT_TRUE(s.benchmark_ms.has_value());
  EXPECT_EQ(workers(), 1u);

  // Warm-up and timed check: one transcription each, the sample attached,
  // the speech context as the system message.
  const auto bodies = completions();
  ASSERT_EQ(bodies.size(), 2u);
  for (const auto& b : bodies) {
    ASSERT_EQ(b["messages"].size(), 2u);
    EXPECT_TRUE(b["messages"][0]["content"].is_string());
    const auto& audio = b["messages"][1]["content"][0];
    EXPECT_EQ(audio["type"], "input_audio");
    EXPECT_EQ(audio["input_audio"]["format"], "wav");
    EXPECT_FALSE(b.contains("cache_prompt"));
  }
}

TEST_F(PrepareTest, SavedFilesOfAnotherPackAreVerifiedAndUnpackedBeforeTwoWorkersStart) {
  testkit::put_pack(root(), small_, "enhanced-polished");  // complete, without markers
  ASSERT_TRUE(run("enhanced-polished", {.download = false}));
  EXPECT_EQ(phases_, (std::vector<std::string>{"loading", "verifying", "installing", "loading", "checking", "ready"}));
  EXPECT_EQ(downloads(), 0u);
  EXPECT_EQ(workers(), 2u);
  const auto files = small_.catalogue->pack_files("enhanced-polished");
  for (const auto& f : *files) {
    EXPECT_EQ(read_bytes(root() / (f.id + ".verified")), f.sha256) << f.id;
  }
  // The warm-up is a cleanup of the writing sample (text worker); then one
  // timed transcription and one timed cleanup.
  const auto bodies = completions();
  ASSERT_EQ(bodies.size(), 3u);
  size_t cleanups = 0;
  for (const auto& b : bodies) cleanups += b.dump().find("I wanted to follow up") != std::string::npos;
  EXPECT_EQ(cleanups, 2u);
}

TEST_F(PrepareTest, TheDirectKindSendsItsOneStepRequestForTheWarmUpAndTheCheck) {
  ASSERT_TRUE(run("essential-natural", {.download = true}));
  EXPECT_EQ(workers(), 1u);
  const auto bodies = completions();
  ASSERT_EQ(bodies.size(), 2u);
  for (const auto& b : bodies) {
    const std::string text = b["messages"][0]["content"][1]["text"];
    EXPECT_TRUE(text.starts_with("Transcribe this audio as clean written dictation.")) << text;
  }
}

TEST_F(PrepareTest, TheInstalledPackStartsWithoutReadingItsFilesAndAFailedOneIsRepaired) {
  ASSERT_TRUE(run("essential-quick", {.download = true}));
  engine_->shutdown();  // the workers go
  // A model file damaged in place: the fast path does not look at it.
  const fs::path speech = root() / "speech-small";
  testkit::write_file(speech, std::string(small_.contents.at("speech-small").size(), 'x'));

  ASSERT_TRUE(run("essential-quick", {.download = false}));
  EXPECT_EQ(phases_, (std::vector<std::string>{"loading", "checking", "ready"}));
  engine_->shutdown();

  // A changed runtime file is not run: the archive is unpacked again first.
  testkit::write_file(root() / "runtime" / "model-server.json", R"({"completions":[]})");
  testkit::write_file(speech, small_.contents.at("speech-small"));
  ASSERT_TRUE(run("essential-quick", {.download = false}));
  EXPECT_EQ(phases_, (std::vector<std::string>{"loading", "verifying", "installing", "loading", "checking", "ready"}));
  EXPECT_TRUE(offline::verify_runtime(root() / "runtime"));
  engine_->shutdown();

  // The retry after a failure takes the full path too.
  ASSERT_TRUE(run("essential-quick", {.download = false, .repair = true}));
  EXPECT_EQ(phases_, (std::vector<std::string>{"loading", "verifying", "installing", "loading", "checking", "ready"}));
}

struct RuleRow {
  std::string name;
  std::string expected;
  std::string answer = GOOD_ANSWER;                 // what the workers answer
  std::string pack = "essential-quick";
  int64_t disk_spare = 100 * int64_t(offline::GIB);  // free space beyond the pack and 2 GiB
  uint64_t available_memory = 8 * offline::GIB;
  bool installed = false;  // "installed" written (memory rule failures leave it)
  size_t workers = 0;      // workers left in the record for the caller to drop
};

class PrepareRules : public PrepareTest, public ::testing::WithParamInterface<RuleRow> {};

TEST_P(PrepareRules, StopWithTheirSentence) {
  const RuleRow& row = GetParam();
  build({{"completions", {testkit::completion(row.answer)}}});
  info_->set_memory(platform::MemoryFigures{16 * offline::GIB, row.available_memory});
  uint64_t total = 0;
  const auto files = small_.catalogue->pack_files(row.pack);
  for (const auto& f : *files) total += f.bytes;
  info_->set_volumes(std::vector<platform::sim::SimSystemInfo::Volume>{
      {"/", platform::VolumeSpace{512 * offline::GIB, total + 2 * offline::GIB + row.disk_spare}}});
  auto st = run(row.pack, {.download = true});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, row.expected);
  EXPECT_EQ(fs::exists(root() / "installed"), row.installed);
  EXPECT_EQ(workers(), row.workers);
  EXPECT_FALSE(status().benchmark_ms.has_value());
  if (row.name == "NotEnoughDisk") {
    EXPECT_EQ(downloads(), 0u);  // stops before any request
  }
}

INSTANTIATE_TEST_SUITE_P(
    Prepare, PrepareRules,
    ::testing::Values(
        // The pack's bytes plus 2 GiB are needed; one byte less stops it.
        RuleRow{.name = "NotEnoughDisk", .expected = std::string(offline::DISK_SPACE_TEXT),
                .disk_spare = -1},
        RuleRow{.name = "NotEnoughMemory", .expected = std::string(offline::MEMORY_TEXT),
                .available_memory = 3 * offline::GIB - 1, .installed = true},
        RuleRow{.name = "SpeechCheckHearsSomethingElse", .expected = std::string(offline::SPEECH_CHECK_TEXT),
                .answer = "hello", .installed = true, .workers = 1},
        RuleRow{.name = "WritingCheckGets29Words", .expected = std::string(offline::WRITING_CHECK_TEXT),
                .answer = words(29), .pack = "enhanced-polished", .installed = true, .workers = 2},
        RuleRow{.name = "WhisperIsNotInThisBuild", .expected = std::string(offline::WHISPER_UNAVAILABLE_TEXT),
                .pack = testkit::WHISPER_TEST_PIPELINE, .installed = true}),
    [](const auto& info) { return info.param.name; });

TEST_F(PrepareTest, ThirtyWordsPassTheWritingCheck) {
  build({{"completions", {testkit::completion(words(30))}}});
  EXPECT_TRUE(run("enhanced-polished", {.download = true}));
}

TEST_F(PrepareTest, ASavedFileWithAnotherDigestStopsSetupWithoutDownload) {
  testkit::put_pack(root(), small_, "essential-quick");
  testkit::write_file(root() / "speed-sample", std::string(small_.contents.at("speed-sample").size(), 'x'));
  auto st = run("essential-quick", {.download = false});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, offline::SAVED_FILES_FAILED_TEXT);
  EXPECT_EQ(downloads(), 0u);
  EXPECT_FALSE(fs::exists(root() / "installed"));
}

TEST_F(PrepareTest, AStoppedSetupEndsCancelledAndChangesNothingMore) {
  testkit::put_pack(root(), small_, "essential-quick");
  engine_->with_state([](offline::State& s) {
    s.status.pack = "essential-quick";
    s.status.phase = Phase::Loading;
  });
  const uint64_t captured = engine_->generation();
  engine_->shutdown();  // the stop came first
  offline::SetupScope scope(*engine_, captured);
  auto st = offline::prepare(scope, *info_, "essential-quick", {.download = false});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, offline::CANCELLED);
  EXPECT_EQ(status().phase, Phase::Off);
  EXPECT_FALSE(fs::exists(root() / "speech-small.verified"));
  EXPECT_EQ(workers(), 0u);
}

}  // namespace

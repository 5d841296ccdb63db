/*
 * Takes a pack from its catalogue entry to a running, checked engine. prepare decides whether the
 * files need installing, then checks memory, launches the workers, waits for each server and runs
 * a trial of speech and writing. Progress and phases are reported through the SetupScope, which is
 * also asked between steps whether this setup has been superseded. Each step returns its error at
 * once, so ready is reported only after everything before it has succeeded.
 */
#include "offline/prepare.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "common/atomic_file.h"
#include "offline/codes.h"
#include "offline/download.h"
#include "offline/local_text.h"
#include "offline/personalization.h"
#include "offline/speech.h"
#include "offline/unpack.h"
#include "platform/time_limit.h"

namespace offline {
namespace {

namespace fs = std::filesystem;

// Input for both the warm-up and the writing check, which counts the words of the answer and does
// not compare its wording.
constexpr std::string_view WRITING_SAMPLE =
    "I wanted to follow up on our conversation from yesterday and share a quick update on the project. We have "
    "finished the first round of testing and the results look promising. Could you please review the attached "
    "notes and let me know whether you have any questions before our meeting on Friday? Thanks for all your help "
    "with this work.";

common::Error error(std::string code, std::string_view text) { return common::Error(std::move(code), std::string(text)); }

common::Result<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::Error(codes::FILE_ERROR, "Could not read " + path.string() + ".");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file does not set bad(), so only a real read error is reported here.
  if (in.bad()) return common::Error(codes::FILE_ERROR, "Could not read " + path.string() + ".");
  return bytes;
}

// Changes A to Z only; the bytes of other UTF-8 characters stay as they are.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

size_t word_count(const std::string& text) {
  std::istringstream in(text);
  size_t n = 0;
  for (std::string word; in >> word;) ++n;
  return n;
}

// Steps 3 to 7: disk rule, files, unpacking, the installed record.
common::Status install(const SetupScope& scope, const platform::SystemInfo& info, const fs::path& root,
                       const Pipeline& pipeline, const std::vector<PackFile>& files, const SetupRequest& request) {
  EngineState& engine = scope.engine();
  // Handed to hashing and unpacking so that these long steps can notice a newer setup while they
  // run, not just between files.
  const auto cancelled = [&scope] { return scope.superseded(); };

  uint64_t total = 0;
  for (const auto& f : files) total += f.bytes;
  const uint64_t present = pack_availability(root, files).cached_bytes;
  // Files already present are not counted again: 5 GB in total with 2 GB present needs 3 GB plus
  // the reserve. The comparison keeps the unsigned subtraction from wrapping when present is the
  // larger.
  const uint64_t needed = (total > present ? total - present : 0) + INSTALL_RESERVE_BYTES;
  if (disk_space(info, root).available_bytes < needed) return error(codes::DISK_SPACE, DISK_SPACE_TEXT);

  uint64_t done = 0;
  for (const auto& entry : files) {
    if (auto st = scope.check(); !st) return st;
    const fs::path file = root / entry.id;
    if (request.download) {
      scope.update(change::phase(Phase::Downloading));
      // done holds the bytes of the files before this one, so progress covers the whole pack:
      // after files of 100 and 50 bytes it stands at 150.
      if (auto st = download_file(scope, engine.options().download, entry, file, done); !st) return st;
    } else {
      scope.update(change::phase(Phase::Verifying));
      // Without download nothing is fetched: a file not yet verified is hashed, and a digest that
      // differs from the catalogue's ends the setup.
      if (!is_verified(file, entry)) {
        auto digest = hash_file(file, cancelled);
        if (!digest) return digest.error();
        if (*digest != entry.sha256) return error(codes::SAVED_FILES, SAVED_FILES_FAILED_TEXT);
      }
      if (auto st = write_marker(file, entry); !st) return st;
    }
    done += entry.bytes;
    scope.update(change::downloaded(done));
  }

  scope.update(change::phase(Phase::Installing));
  // A second pass, so no archive is unpacked until every file of the pack has been downloaded or
  // verified.
  for (const auto& entry : files) {
    if (!entry.archive) continue;
    if (auto st = unpack(root / entry.id, root / unpack_folder(entry.id), *entry.archive, cancelled,
                         unpack_limits(entry.bytes));
        !st) {
      return st;
    }
  }
  if (auto st = scope.check(); !st) return st;
  // Written last, because prepare's fast path takes this record as proof of a finished install. A
  // setup that fails or is superseded earlier never names its pack here.
  if (auto st = common::write_file_atomically(root / INSTALLED_FILE, pipeline.id); !st) return st;
  scope.update(change::installed(pipeline.id));
  return common::ok_status();
}

// Step 10: the workers, registered under the state lock so that a stop
// either comes first or finds every started server in the record.
common::Status launch_workers(const SetupScope& scope, const fs::path& root, const Pipeline& pipeline) {
  EngineState& engine = scope.engine();
  const bool whisper = pipeline.kind == PipelineKind::Whisper;
  // Whisper recognises in the process: its model is loaded here, outside
  // the state lock; only a cleanup model gets a server.
  std::shared_ptr<WhisperModel> model;
  if (whisper) {
    auto loaded = load_whisper(engine.options().whisper, root / pipeline.speech);
    if (!loaded) return loaded.error();
    model = std::move(*loaded);
  }
  const fs::path runtime = root / RUNTIME_FOLDER;
  // A whisper pack without a cleanup model starts no server and so does not need the runtime.
  if (!whisper || pipeline.cleanup) {
    if (auto st = verify_runtime(runtime); !st) return st;
  }
  return engine.with_state([&](State& state) -> common::Status {
    // Asked again under the lock, since loading the model and verifying the runtime took time in
    // which a stop may have come.
    if (auto st = scope.check(); !st) return st;
    // Null for the other kinds, which clears any model held from before.
    state.whisper = model;
    if (whisper) {
      if (!pipeline.cleanup) return common::ok_status();
      auto text = launch(engine.options().launch, runtime, root / *pipeline.cleanup, std::nullopt);
      if (!text) return text.error();
      state.workers.push_back(std::move(*text));
      return common::ok_status();
    }
    std::optional<fs::path> projector;
    if (pipeline.projector) projector = root / *pipeline.projector;
    auto speech = launch(engine.options().launch, runtime, root / pipeline.speech, projector);
    if (!speech) return speech.error();
    // Recorded before the text server is launched, so if that launch fails the speech server is
    // still in the record for a stop to find. The order also fixes the indexes: speech first, text
    // second.
    state.workers.push_back(std::move(*speech));
    if (pipeline.cleanup) {
      auto text = launch(engine.options().launch, runtime, root / *pipeline.cleanup, std::nullopt);
      if (!text) return text.error();
      state.workers.push_back(std::move(*text));
    }
    return common::ok_status();
  });
}

// Steps 12 to 17: warm-up, the timed checks, the benchmark.
common::Status check(const SetupScope& scope, const fs::path& root, const Pipeline& pipeline) {
  EngineState& engine = scope.engine();
  scope.update(change::phase(Phase::Checking));
  // The trial uses the signed-in user's own dictionary and details, so its requests resemble real
  // ones.
  const Surroundings around = engine.surroundings();
  const auto user = around.signed_in_user();
  const Personalization personalization =
      Personalization::load(around.read_setting, user ? std::optional<std::string_view>(*user) : std::nullopt);
  const nlohmann::json references = personalization.references();
  const std::string context = personalization.speech_context();
  auto sample = read_whole(root / SPEECH_SAMPLE_ID);
  if (!sample) return sample.error();

  // One way to hear the sample for all kinds: a direct pack gets a complete audio request, the
  // others a transcription with the speech context. It serves both the warm-up and the timed run.
  const auto hear = [&]() -> common::Result<std::string> {
    if (pipeline.kind == PipelineKind::Direct) {
      auto body = direct_request(*sample, personalization);
      if (!body) return body.error();
      return audio_completion(engine, *body);
    }
    return transcribe(engine, *sample, context);
  };

  // Warm-up: its answer is not looked at, and its time is not counted.
  if (pipeline.kind == PipelineKind::Direct || !pipeline.cleanup) {
    if (auto r = hear(); !r) return r.error();
  } else {
    if (auto r = cleanup(engine, writing_sample(), references); !r) return r.error();
  }

  if (auto st = scope.check(); !st) return st;
  // Started after the warm-up, so the benchmark covers one hearing plus, where there is a cleanup
  // model, one cleanup: 1,200 ms and 800 ms give 2,000.
  const platform::Stopwatch span(engine.options().clock.get());
  auto heard = hear();
  if (!heard) return heard.error();
  // Only the transcript is lowered, so SPEECH_CHECK_WORD must itself be in lower case to be found.
  if (lower_ascii(*heard).find(SPEECH_CHECK_WORD) == std::string::npos)
    return error(codes::SPEECH_CHECK, SPEECH_CHECK_TEXT);
  if (pipeline.cleanup) {
    auto cleaned = cleanup(engine, writing_sample(), references);
    if (!cleaned) return cleaned.error();
    if (word_count(*cleaned) < WRITING_CHECK_WORDS) return error(codes::WRITING_CHECK, WRITING_CHECK_TEXT);
  }
  scope.update(change::benchmark(static_cast<uint64_t>(span.elapsed_ms())));
  return common::ok_status();
}

}  // namespace

std::string_view writing_sample() { return WRITING_SAMPLE; }

common::Status prepare(const SetupScope& scope, const platform::SystemInfo& info, std::string_view pack,
                       SetupRequest request) {
  EngineState& engine = scope.engine();
  auto pipeline = engine.catalogue().pipeline(pack);
  if (!pipeline) return pipeline.error();
  auto root = engine_root();
  if (!root) return root.error();
  std::error_code ec;
  fs::create_directories(*root, ec);
  if (ec) return common::Error(codes::FILE_ERROR, "Could not create " + root->string() + ": " + ec.message() + ".");
  auto files = engine.catalogue().pack_files(pipeline->id);
  if (!files) return files.error();

  // The fast path: the pack installed last, its runtime as it was unpacked.
  bool fast = !request.download && !request.repair && installed(engine.catalogue(), *root) == pipeline->id;
  // A runtime that does not verify leads to a full install instead of an error.
  if (fast && pipeline->kind != PipelineKind::Whisper && !verify_runtime(*root / RUNTIME_FOLDER)) fast = false;
  if (!fast) {
    if (auto st = install(scope, info, *root, *pipeline, *files, request); !st) return st;
  }

  // Applies on the fast path too. After an install it comes when the record is already written, so
  // a pack refused for memory stays installed and can be tried again without downloading.
  if (hardware(info).available_bytes < pipeline->available_memory_gib * GIB) return error(codes::MEMORY, MEMORY_TEXT);
  if (auto st = scope.check(); !st) return st;
  scope.update(change::phase(Phase::Loading));

  if (auto st = launch_workers(scope, *root, *pipeline); !st) return st;
  // A whisper pack's one server, if any, is its text worker.
  const size_t servers = (pipeline->kind == PipelineKind::Whisper ? 0 : 1) + (pipeline->cleanup ? 1 : 0);
  // Index i follows the order in which launch_workers recorded the servers. A speech server with a
  // cleanup model makes two, whisper with cleanup one, and whisper alone none, so the loop is
  // skipped.
  for (size_t i = 0; i < servers; ++i) {
    if (auto st = engine.wait_ready(scope.generation(), i); !st) return st;
  }

  if (auto st = check(scope, *root, *pipeline); !st) return st;
  // The trial can take a while; this keeps a superseded setup from going on to report ready.
  if (auto st = scope.check(); !st) return st;
  scope.update(change::ready());
  return common::ok_status();
}

}  // namespace offline

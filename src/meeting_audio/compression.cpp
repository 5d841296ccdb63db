/*
 * Turns each finished meeting's WAV into a checked M4A. A request either claims the single
 * background thread or waits in one pending slot, and run() keeps sweeping until that slot is
 * empty. A sweep filters the owner's folders with cheap tests first, then hands each remaining one
 * to compress(), whose returned text is a failure reason and whose empty result means success. The
 * stop flag is polled between meetings and inside every long step, so stop() can join the thread
 * soon. Request state, failed list and thread handle have separate mutexes.
 */
#include "meeting_audio/compression.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "common/log.h"
#include "common/run_program.h"
#include "host/app.h"
#include "meeting_audio/aac_converter.h"
#include "meeting_audio/audio_codec.h"
#include "meeting_audio/audio_leveling.h"
#include "meeting_audio/meeting_audio_state.h"
#include "meeting_audio/wav_header.h"
#include "meetings/recording_file.h"
#include "meetings/store.h"
#include "text/unicode.h"

namespace meeting_audio {
namespace {

namespace fs = std::filesystem;

// The program's own executable, whatever became of its file since it started.
constexpr const char* SELF = "/proc/self/exe";

// Checks length and alphabet only, not where the hyphens stand. That is enough to pass over other
// entries in the owner's folder.
bool is_meeting_id(const std::string& name) {
  return name.size() == 36 && std::all_of(name.begin(), name.end(), [](char c) {
           return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The error_code overload turns a missing or unreadable path into false instead of an exception,
// which would otherwise end the sweep thread and the program.
bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The converter's error output can hold any bytes, so it goes through scalars and back to UTF-8
// before it joins a logged reason.
std::string lossy_trimmed(std::string_view bytes) {
  return std::string(text::unicode::trim(text::unicode::to_utf8(text::unicode::to_scalars(bytes))));
}

std::string length_reason(double m4a, double wav) { return fmt::format("the M4A is {:.1f} s, the WAV {:.1f} s", m4a, wav); }

}  // namespace

Compression::Compression(CompressionOptions options) : options_(std::move(options)) {}

Compression::~Compression() { stop(); }

void Compression::request(host::App& app, const std::string& user_id) {
  {
    // The check and the claim of running_ share one lock, so two requests at the same moment
    // cannot both start a thread.
    std::lock_guard lock(sweeps_mu_);
    if (stopping()) return;
    if (running_) {
      pending_ = Request{&app, user_id};
      return;
    }
    running_ = true;
  }
  // Taken only after sweeps_mu_ is released: the old thread may still need that mutex to leave
  // run(), and the join below waits for it.
  std::lock_guard lock(thread_mu_);
  // A thread that ended its last sweep is gone or about to be.
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread([this, first = Request{&app, user_id}] { run(first); });
}

void Compression::run(Request current) {
  for (;;) {
    sweep(*current.app, current.user_id);
    // Looking for a pending request and clearing running_ happen under one lock. A request
    // therefore either lands in pending_ before this look or finds running_ false and starts a new
    // thread; none is lost in between.
    std::lock_guard lock(sweeps_mu_);
    if (!pending_ || stopping()) {
      pending_.reset();
      running_ = false;
      return;
    }
    current = *std::exchange(pending_, std::nullopt);
  }
}

void Compression::stop() {
  // Set before the join, because the sweep ends early only by seeing this flag. A second call
  // finds nothing joinable and returns.
  stopping_.store(true);
  std::lock_guard lock(thread_mu_);
  if (thread_.joinable()) thread_.join();
}

bool Compression::has_failed(const std::string& meeting_id) const {
  std::lock_guard lock(failed_mu_);
  return std::find(failed_.begin(), failed_.end(), meeting_id) != failed_.end();
}

bool Compression::idle() const {
  // running_ turns true in request(), before the thread exists. A direct call of sweep() does not
  // change it.
  std::lock_guard lock(sweeps_mu_);
  return !running_;
}

void Compression::sweep(host::App& app, const std::string& user_id) {
  const StoreAccess& given = options_.store;
  const auto library = app.state<meetings::MeetingStore>();
  // Without a store all three functions must be given, since each fallback below goes through
  // library. A missing busy function is fine: then no meeting counts as busy.
  if (!library && !(given.owner_dir && given.read && given.notify)) return;
  auto owner = given.owner_dir ? given.owner_dir(app, user_id) : library->owner_dir(user_id);
  if (!owner) return;
  auto read = [&](const fs::path& folder) -> std::optional<MeetingFacts> {
    if (given.read) return given.read(folder);
    auto record = meetings::read(folder);
    if (!record) return std::nullopt;
    return MeetingFacts{record->status, record->source};
  };
  std::error_code ec;
  fs::directory_iterator it(*owner, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec || stopping()) return;
    const fs::path folder = it->path();
    const std::string id = folder.filename().string();
    if (!is_meeting_id(id) || !regular_file(folder / meetings::RECORDING_WAV)) continue;
    if (options_.busy ? options_.busy(id) : (library && library->busy(id))) continue;
    if (has_failed(id)) continue;
    auto record = read(folder);
    if (!record || record->status == "recording" || record->status == "transcribing") continue;

    auto reason = compress(folder, id, record->source == "recording");
    // A stop also makes compress() return a reason. Leaving here keeps an interrupted meeting off
    // the failed list.
    if (stopping()) return;
    if (!reason) {
      if (given.notify) {
        given.notify(app, id);
      } else {
        library->announce(id);
      }
      continue;
    }
    common::write_err_line("[Meetings] Kept the WAV for " + id + ": " + *reason);
    std::lock_guard lock(failed_mu_);
    failed_.push_back(id);
  }
}

std::optional<std::string> Compression::compress(const fs::path& folder, const std::string& id, bool level) {
  const fs::path wav = folder / meetings::RECORDING_WAV, m4a = folder / meetings::RECORDING_M4A;
  const fs::path levelled = folder / LEVELLED_NAME, part = folder / PART_NAME;
  // Whatever happens, the temporaries go.
  struct Cleanup {
    // References suffice: both paths are declared earlier in compress(), so they outlive this
    // object. After a successful rename the part file is gone and its removal does nothing.
    const fs::path &a, &b;
    ~Cleanup() {
      remove_quietly(a);
      remove_quietly(b);
    }
  } cleanup{levelled, part};
  const auto stop = [this] { return stopping(); };

  // 1. The length of the audio really in the file, the header put right first.
  auto layout = wav_header::inspect(wav);
  if (!layout) return layout.error().message;
  if (!layout->header_agrees()) {
    if (auto st = wav_header::repair(wav, *layout); !st) return "the WAV header couldn't be repaired: " + st.error().message;
    common::write_err_line(fmt::format("[Meetings] Repaired the WAV header for {}: it gave {} bytes of audio, the file holds {}",
                                       id, layout->declared_bytes, layout->data_bytes));
  }
  // Measured once from the WAV; the time budget and both length checks use this figure.
  const double wav_seconds = layout->seconds();

  // 2. Leveling.
  fs::path input = wav;
  if (level) {
    if (auto st = leveling::level_wav(wav, levelled, stop); !st) return st.error().message;
    input = levelled;
  }

  // 3. The converter, within its budget.
  common::RunOptions run;
  run.argv = options_.converter.empty() ? std::vector<std::string>{SELF, std::string(aac_converter::CONVERTER_FLAG)}
                                        : options_.converter;
  for (auto& word : aac_converter::arguments(input, part)) run.argv.push_back(std::move(word));
  // Rounded up to whole milliseconds. With the defaults, 600 s of audio gives 120,000 + 600 x 250
  // = 270,000 ms, or 270 s.
  run.budget = options_.converter_base + std::chrono::milliseconds(static_cast<int64_t>(
                                             std::ceil(wav_seconds * options_.converter_per_audio_second.count())));
  run.stop = stop;
  auto ran = common::run_program(run);
  if (!ran) return ran.error().message;
  // Stop and timeout are told apart before the exit status, so a converter that was cut short
  // isn't reported by its exit code or signal.
  if (ran->stopped) return "stopped";
  if (ran->timed_out) {
    return fmt::format("afconvert: took longer than {:g} s and was stopped", run.budget.count() / 1000.0);
  }
  if (!ran->succeeded()) {
    std::string said = lossy_trimmed(ran->err);
    // Without a word of its own, what ended it.
    if (said.empty()) said = ran->exited ? fmt::format("exited with code {}", ran->code) : fmt::format("ended by signal {}", ran->signal);
    return "afconvert: " + said;
  }

  // 4. The M4A must say, and decode to, the WAV's length.
  const std::string unreadable = "the M4A couldn't be read back";
  // The stated length needs no decoding, so a wrong one fails before the whole file is decoded.
  auto stated = audio_codec::container_seconds(part);
  if (!stated) return unreadable;
  if (!lengths_agree(*stated, wav_seconds)) return length_reason(*stated, wav_seconds);
  uint64_t samples = 0;
  audio_codec::StreamInfo info;
  audio_codec::DecodeHandlers count;
  count.on_start = [&](const audio_codec::StreamInfo& s) { info = s; };
  count.on_samples = [&](std::span<const float> x) { samples += x.size(); };
  count.stop = stop;
  if (!audio_codec::decode(part, count)) return stopping() ? "stopped" : unreadable;
  // At least 1, so a track without a channel count doesn't divide by zero.
  const int channels = std::max(info.channels, 1);
  const double decoded = static_cast<double>(samples / channels) / info.sample_rate;
  if (!lengths_agree(decoded, wav_seconds)) return length_reason(decoded, wav_seconds);
  // The last point where a stop leaves the WAV alone; the swap below runs through once begun.
  if (stopping()) return "stopped";

  // 5. The M4A in place, then the WAV gone.
  std::error_code ec;
  // Renaming before deleting means a complete recording is in the folder at each moment. Both
  // names are in one folder, so the rename replaces an older M4A in one step.
  fs::rename(part, m4a, ec);
  if (ec) return ec.message();
  if (!fs::remove(wav, ec)) {
    // remove() returns false without an error when there was nothing to delete.
    if (!ec || ec == std::errc::no_such_file_or_directory) {
      remove_quietly(m4a);
      return "the audio was deleted meanwhile";
    }
    return ec.message();
  }
  return std::nullopt;
}

// The fixed second dominates for short audio: a 60 s WAV allows 0.12 + 1 = 1.12 s either way, and
// an empty one still accepts an M4A of up to 1 s.
bool lengths_agree(double m4a_seconds, double wav_seconds) {
  // The margin keeps the stated ends inside where decimal lengths meet binary doubles.
  return std::fabs(m4a_seconds - wav_seconds) <= 0.002 * wav_seconds + 1.0 + 1e-9;
}

void compress_finished(host::App& app, const std::string& user_id) {
  if (auto state = app.state<MeetingAudioState>()) state->compression.request(app, user_id);
}

}  // namespace meeting_audio

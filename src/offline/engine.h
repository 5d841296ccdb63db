// The on-device engine's state: one EngineState per App (start-up registers
// it with Builder::manage). It holds the engine's record (the status the
// windows see, the running workers, the user it is bound to, the setup in
// progress), the generation that marks superseded work, the count of local
// requests in flight, and the engine the features call (engine/engine.h).
//
//   auto engine = app.state<offline::EngineState>();
//   engine->initialize(user_id, keep_ready, app.desktop().system_info());  // bind to the signed-in user
//   auto status = engine->status(app.desktop().system_info());            // offline_status's reply
//   if (engine->is_ready()) ...
//   const uint64_t g = engine->generation();                               // setup captures it ...
//   engine->update(g, offline::change::phase(offline::Phase::Loading));    // ... and moves the status
//   auto server = offline::launch(engine->options().launch, ...);           // then registers its workers:
//   engine->with_state([&](offline::State& s) { s.workers.push_back(std::move(*server)); });
//   if (auto st = engine->wait_ready(g, 0); !st) ...
//   auto ep = engine->endpoint(1, "/v1/chat/completions");                 // counted until ep drops
//
// Locks, in this order: the operation lock (operation_lock: one start,
// stop, removal or idle stop at a time), the dictation's recording flag, the
// state lock (`with_state`, and every member that reads the record), the
// small lock of the signed-in user. The operation lock is held across a
// stop's wait for an aborted setup, which never takes it. The state lock is
// held for short work only, never across a request, a sleep or the dropping
// of a worker (which waits for the worker's processes): workers leave the
// record under the lock (take_workers) and are dropped after it; only setup
// holds it while it launches its workers, so that a stop finds them all.
// Events are emitted (notify) with no lock held.
//
// The signed-in user is what the account area last told (account_changed);
// the engine's owner is the user it was bound to by initialize. Every query
// treats an engine whose owner is not the signed-in user as off.
//
// Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/engine.h"
#include "offline/catalogue.h"
#include "offline/server.h"
#include "offline/status.h"
#include "offline/transport.h"
#include "platform/clock.h"
#include "platform/system_info.h"
#include "text/settings_source.h"

namespace offline {

inline constexpr std::string_view SIGN_IN_TEXT = "Sign in to use Zoviririz.";
inline constexpr std::string_view CANCELLED = "Cancelled";
inline constexpr std::string_view OFF_TEXT = "Zoviririz is off.";
inline constexpr std::string_view DICTATION_ONLY_TEXT =
    "This option supports dictation only. Choose Natural or Polished for translation or text editing.";
inline constexpr std::string_view RUNTIME_STOPPED_TEXT = "Local runtime stopped.";
inline constexpr std::string_view TOO_LONG_TO_START_TEXT = "The local runtime took too long to start.";
// "The local runtime exited during startup (<how>). Retry setup to repair the runtime files."
std::string exited_during_startup_text(std::string_view how);

// A model loaded in the process for whisper-kind pipelines (defined where
// whisper transcription lives).
class WhisperModel;
class WhisperApi;

// The setup task in progress: whoever holds the record may abort it and
// wait for its end (the task calls finish once, whatever its outcome).
class Operation {
 public:
  void abort() { aborted_.store(true); }
  bool aborted() const { return aborted_.load(); }
  void finish() {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return done_; });
  }

 private:
  std::atomic<bool> aborted_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;  // guarded by mu_
};

using Workers = std::vector<std::unique_ptr<Server>>;

// The engine's record, behind the state lock.
struct State {
  Status status;
  // The speech worker first, then the text worker when the pipeline has a
  // cleanup model (a whisper pack runs only its text worker).
  Workers workers;
  std::optional<std::string> owner;  // the user the engine is bound to
  std::shared_ptr<Operation> operation;
  std::shared_ptr<WhisperModel> whisper;
};

// How wait_ready probes a starting worker.
struct ReadyPolicy {
  // Quick probes first (a small server answers within milliseconds), their
  // pauses doubling from `first_pause` up to `pause`; they do not count
  // toward `attempts`.
  std::chrono::milliseconds first_pause{2};
  std::chrono::milliseconds pause{200};
  size_t attempts = 600;
  std::chrono::milliseconds probe_limit{500};  // one GET "/health"
  // A worker whose server ends before it answers is started again on a
  // fresh port, up to this many starts in all (its port may have been taken
  // between the launch choosing it and the server binding it).
  size_t starts = 3;
};

// How pack files are downloaded (offline/download.h).
struct DownloadOptions {
  std::chrono::milliseconds connect_timeout{20000};
  // The longest wait for the next bytes (noticed within about a second).
  std::chrono::milliseconds read_timeout{30000};
  // downloadedBytes reaches the status at most this often while a file streams.
  std::chrono::milliseconds progress_interval{250};
  int max_redirects = 10;
  // Tests only: a PEM bundle trusted instead of the system's store.
  std::string ca_file;
};

// How meeting work keeps the engine (engine/meetings.h).
struct MeetingTimes {
  std::chrono::milliseconds idle_stop{300000};  // after the last guard, by the desktop's clock
  std::chrono::milliseconds poll{250};          // the readiness wait's pause
  size_t polls = 2400;
};

struct EngineOptions {
  std::shared_ptr<const Catalogue> catalogue;  // nothing: catalogue_source's, else Catalogue::builtin()
  // Makes the catalogue at the engine's first look at it, when `catalogue` is
  // empty: a start-up need not read the built-in one.
  std::function<std::shared_ptr<const Catalogue>()> catalogue_source;
  MeetingTimes meetings;
  LaunchOptions launch;
  ReadyPolicy ready;
  DownloadOptions download;
  InferenceLimits limits;  // how long each kind of local request may take
  // whisper.cpp for whisper-kind pipelines; nothing: the build's own
  // (linked_whisper(), offline/whisper.h), which may be none.
  std::optional<std::shared_ptr<WhisperApi>> whisper_api;
  // Resolved by the state: the interface in force (nullptr: no whisper.cpp).
  std::shared_ptr<WhisperApi> whisper;
  // The App's clock, for the benchmark's span, download progress and
  // whisper.cpp's limit (nullptr: real time).
  std::shared_ptr<const platform::Clock> clock;
};

// What the engine's own text work (cleanup, editing, translation, the
// Assistant) needs of the program around it. The offline module's setup
// gives the App's; unset members fall back to no settings at all, the
// signed-in user the state was told of, and no notices.
struct Surroundings {
  text::SettingsReader read_setting;                              // "settings.json"
  std::function<std::optional<std::string>()> signed_in_user;     // whose details count
  std::function<void(const std::string& message)> notice;         // the overlay's notice
};

// A change of the status made by setup through update (each is one step).
using StatusChange = std::function<void(Status&)>;
namespace change {
StatusChange phase(Phase phase);                         // downloading, verifying, installing, loading, checking
StatusChange downloaded(uint64_t bytes);                 // downloadedBytes
StatusChange downloaded(uint64_t base, uint64_t count);  // downloadedBytes = finished files + current file
StatusChange ready();                                    // phase ready, error cleared
StatusChange benchmark(uint64_t ms);
StatusChange installed(std::string pack);
}  // namespace change

// One local request's worker: its address and key. It counts in the
// engine's requests in flight until it is dropped or released (once).
class Endpoint {
 public:
  Endpoint(std::string url, std::string key, std::shared_ptr<std::atomic<uint64_t>> counter);
  ~Endpoint() { release(); }
  Endpoint(Endpoint&& other) noexcept;
  Endpoint& operator=(Endpoint&& other) noexcept;
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  const std::string& url() const { return url_; }  // "http://127.0.0.1:<port><path>"
  const std::string& key() const { return key_; }
  // Stops counting the request now; later calls do nothing.
  void release();

 private:
  std::string url_;
  std::string key_;
  std::shared_ptr<std::atomic<uint64_t>> counter_;  // nothing once released
};

class EngineState {
 public:
  explicit EngineState(EngineOptions options = {});
  // Drops the workers still held (their processes end with it).
  ~EngineState();
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  const EngineOptions& options() const { return options_; }
  // The options' catalogue, made at the first call when only its source was given.
  const Catalogue& catalogue() const;

  // --- the record -------------------------------------------------------
  // Runs `fn(State&)` with the state lock held and answers what it answers.
  // Short work only: no waiting, no dropping of workers, no events.
  template <typename F>
  auto with_state(F&& fn) {
    std::lock_guard<std::mutex> lock(mu_);
    return fn(state_);
  }
  template <typename F>
  auto with_state(F&& fn) const {
    std::lock_guard<std::mutex> lock(mu_);
    return fn(static_cast<const State&>(state_));
  }

  // Binds the engine to `user` unless it is bound to them already (then
  // false, nothing changes): phase off, packs judged on this machine's
  // memory, every selection and count cleared, the dictation flag off.
  // Workers of a previous owner are stopped first. The caller notifies.
  bool initialize(const std::string& user, bool keep_ready, const platform::SystemInfo& info);

  // offline_status: the off status unless bound to the signed-in user; else
  // the record's status with the disk figures (not while setup runs), every
  // pack's disk figures and the workers' memory brought up to date. Fails
  // only when the engine's root cannot be found.
  common::Result<Status> status(const platform::SystemInfo& info);

  // --- queries (each takes the state lock) ------------------------------
  bool is_ready() const;
  bool is_requested() const;
  bool supports_text() const;
  common::Status require_access() const;  // SIGN_IN_TEXT unless bound to the signed-in user
  // The selected pack's pipeline; NO_PIPELINE_SELECTED_TEXT without one.
  common::Result<Pipeline> active_pipeline() const;

  // Whether the running workers match the selected pipeline and all run.
  // The caller holds the state lock and passes the record.
  bool workers_alive(State& state) const;
  // Standby instead of a stop when "Start instantly" is on, the phase is
  // standby or ready, no request is in flight and the workers are alive.
  // The caller holds the state lock and passes the record.
  bool retain_idle_workers(State& state) const;

  // --- superseded work --------------------------------------------------
  uint64_t generation() const { return generation_.load(); }
  // Stop and shutdown move it on; answers the new value.
  uint64_t advance_generation() { return generation_.fetch_add(1) + 1; }
  common::Status check_generation(uint64_t captured) const;  // CANCELLED once it moved
  // Applies one setup step unless the generation moved since `captured`
  // (compared under the state lock); whether it applied. The caller notifies
  // when it did (offline::update does both).
  bool update(uint64_t captured, const StatusChange& change);

  // --- workers ----------------------------------------------------------
  // Waits until worker `index` answers "/health" with a 2xx status. A worker
  // whose supervisor ended is relaunched (under the state lock, unless the
  // generation moved) until the policy's starts are spent. Fails with
  // CANCELLED when the generation moves, RUNTIME_STOPPED_TEXT when the
  // worker left the record, the exited-during-startup text when its last
  // start ended too (or a relaunch's own error), TOO_LONG_TO_START_TEXT
  // after the policy's attempts.
  // Blocks (on the blocking pool, never on the main thread).
  common::Status wait_ready(uint64_t captured, size_t index);
  // The worker for a request by index (0 speech, 1 text), counted in the
  // requests in flight while the Endpoint lives. OFF_TEXT outside ready,
  // checking and loading or without that worker; DICTATION_ONLY_TEXT for a
  // text request on a pack that has no text model.
  common::Result<Endpoint> endpoint(size_t index, std::string_view path);
  // The loaded whisper model with one request counted while the Endpoint
  // (no address) lives; nothing, and nothing counted, when none is loaded.
  std::optional<std::pair<std::shared_ptr<WhisperModel>, Endpoint>> whisper_model();
  // Requests in flight.
  uint64_t active_requests() const { return active_->load(); }
  // Takes the workers (and the in-process model) out of the record, to be
  // dropped after the lock is released.
  Workers take_workers();

  // Stops all on-device work at once: an on-device dictation in progress is
  // dropped first (the dictation port, before any lock of the state), then
  // the generation moves, setup is aborted, the workers are dropped (after
  // the lock), the phase of a bound engine becomes off. Never fails; fine
  // when nothing runs.
  void shutdown();
  unsigned shutdown_count() const { return shutdowns_.load(); }

  // --- the account ------------------------------------------------------
  // Does nothing when `user_id` is the signed-in user already (both none
  // included; then false); otherwise records it, stops the engine
  // (shutdown) and forgets its owner and status: the engine stays unbound
  // until offline_initialize. The caller ends an on-device dictation and
  // notifies.
  bool account_changed(const std::optional<std::string>& user_id);
  // The signed-in user the engine was last told of.
  std::optional<std::string> signed_in_user() const;

  // --- the engine the features call -------------------------------------
  // Never null: the engine of this state until another is installed.
  std::shared_ptr<engine::Engine> engine() const;
  void set_engine(std::shared_ptr<engine::Engine> engine);

  // The last dictation session whose text a direct-kind model already
  // cleaned (0: none): the session sets it before delivering such a text,
  // and cleanup then leaves that text to the exact corrections.
  std::atomic<uint64_t> direct_cleaned_session{0};

  // The program around the engine (see Surroundings); any thread.
  void set_surroundings(Surroundings surroundings);
  Surroundings surroundings() const;
  // What the engine needs of the dictation (engine::connect_dictation).
  void set_dictation_port(engine::DictationPort port);
  engine::DictationPort dictation_port() const;  // unset members filled with the defaults

  // The one engine operation at a time (start, stop, keep-ready, removal):
  // taken first, before the recording flag and the state lock, and held
  // across the wait for an aborted setup (which never takes it).
  std::mutex& operation_lock() { return operation_mu_; }
  // Live meeting guards: while any is, a stop of the dictation keeps the
  // engine running for the meeting work.
  std::atomic<uint64_t> meeting_users{0};

 private:
  bool bound_to_user(const State& state) const;

  const EngineOptions options_;
  mutable std::once_flag catalogue_once_;
  mutable std::shared_ptr<const Catalogue> catalogue_;  // set once, under catalogue_once_
  mutable std::mutex mu_;  // the state lock
  State state_;            // guarded by mu_
  std::atomic<uint64_t> generation_{0};
  const std::shared_ptr<std::atomic<uint64_t>> active_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::atomic<unsigned> shutdowns_{0};

  mutable std::mutex user_mu_;  // taken after mu_, never before
  std::optional<std::string> user_;  // guarded by user_mu_

  mutable std::mutex engine_mu_;
  std::shared_ptr<engine::Engine> engine_;  // guarded by engine_mu_; nothing: the state's own
  std::shared_ptr<engine::Engine> own_engine_;
  Surroundings surroundings_;               // guarded by engine_mu_
  engine::DictationPort dictation_;         // guarded by engine_mu_
  std::mutex operation_mu_;
};

}  // namespace offline

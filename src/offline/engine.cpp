/*
 * Keeps the on-device engine's state for one owner at a time: the status shown to the user, the
 * worker processes, the in-process Whisper model and the running operation. State guarded by mu_
 * is tied to a generation number; a stop or a change of owner raises it, and work begun under an
 * older number can no longer write to the status. wait_ready polls a launched worker until it
 * answers, after which endpoint and whisper_model hand out counted access, and that count keeps
 * retain_idle_workers from parking a busy engine. Workers are moved out under the lock and
 * destroyed after it, because their destruction waits. Where locks nest, mu_ is taken before
 * user_mu_.
 */
#include "offline/engine.h"

#include <unistd.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "common/http_client.h"
#include "engine/engine.h"
#include "offline/codes.h"
#include "offline/local_engine.h"
#include "offline/whisper.h"

namespace offline {
namespace {

// Two absent users do not match, so a signed-out state is never taken as owned.
bool same_user(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a && b && *a == *b; }

}  // namespace

std::string exited_during_startup_text(std::string_view how) {
  return "The local runtime exited during startup (" + std::string(how) +
         "). Retry setup to repair the runtime files.";
}

namespace change {
// The functions here return closures that EngineState::update runs while holding mu_, so a change
// must stay short and must not call back into a method that takes that lock.
StatusChange phase(Phase p) {
  return [p](Status& s) { s.phase = p; };
}
StatusChange downloaded(uint64_t bytes) {
  return [bytes](Status& s) { s.downloaded_bytes = bytes; };
}
// The sum is formed when the change is applied: base 1000 and count 250 store 1250.
StatusChange downloaded(uint64_t base, uint64_t count) {
  return [base, count](Status& s) { s.downloaded_bytes = base + count; };
}
// Clears the error along with the phase change, so a message from an earlier failed try does not
// stay beside a ready engine.
StatusChange ready() {
  return [](Status& s) {
    s.phase = Phase::Ready;
    s.error.reset();
  };
}
StatusChange benchmark(uint64_t ms) {
  return [ms](Status& s) { s.benchmark_ms = ms; };
}
StatusChange installed(std::string pack) {
  return [pack = std::move(pack)](Status& s) { s.installed = pack; };
}
}  // namespace change

// --- Endpoint ---------------------------------------------------------------

Endpoint::Endpoint(std::string url, std::string key, std::shared_ptr<std::atomic<uint64_t>> counter)
    : url_(std::move(url)), key_(std::move(key)), counter_(std::move(counter)) {}

// The counter moves with the address, leaving the source without one, so a single object can give
// the count back.
Endpoint::Endpoint(Endpoint&& other) noexcept
    : url_(std::move(other.url_)), key_(std::move(other.key_)), counter_(std::move(other.counter_)) {
  other.counter_.reset();
}

Endpoint& Endpoint::operator=(Endpoint&& other) noexcept {
  // Without this test a self-assignment would release the count while the endpoint is still in
  // use.
  if (this != &other) {
    // The endpoint being overwritten gives back its own count before it takes over the other's.
    release();
    url_ = std::move(other.url_);
    key_ = std::move(other.key_);
    counter_ = std::move(other.counter_);
    other.counter_.reset();
  }
  return *this;
}

// Gives back the one count taken when the endpoint was handed out. Dropping the pointer makes a
// second call do nothing, so the count cannot fall twice.
void Endpoint::release() {
  if (counter_) counter_->fetch_sub(1);
  counter_.reset();
}

// --- EngineState --------------------------------------------------------------

EngineState::EngineState(EngineOptions options)
    : options_([&] {
        // The Whisper functions are settled before the options are moved into the member: the
        // caller's own if given, else the linked ones.
        options.whisper = options.whisper_api ? *options.whisper_api : linked_whisper();
        return std::move(options);
      }()),
      own_engine_(std::make_shared<LocalEngine>(this)) {}

// Chosen once, on first use: a given catalogue, else the source's result, else the built-in one,
// which also steps in when the source yields nothing. The first use can happen under mu_, as in
// initialize or endpoint, so a catalogue source must not call methods that take that lock.
const Catalogue& EngineState::catalogue() const {
  std::call_once(catalogue_once_, [this] {
    if (options_.catalogue) {
      catalogue_ = options_.catalogue;
    } else if (options_.catalogue_source) {
      catalogue_ = options_.catalogue_source();
    }
    if (!catalogue_) catalogue_ = Catalogue::builtin();
  });
  return *catalogue_;
}

EngineState::~EngineState() {
  // The workers go first, so that a request still running on the state's
  // engine fails at once and the detach need not wait for it.
  Workers workers = take_workers();
  workers.clear();  // each waits for its supervisor
  std::static_pointer_cast<LocalEngine>(own_engine_)->detach();
}

// Expects mu_ to be held by the caller and takes user_mu_ inside it, which sets the lock order for
// the whole class.
bool EngineState::bound_to_user(const State& state) const { return same_user(state.owner, signed_in_user()); }

// Binds the state to a user and starts a fresh status in phase Off. Returns false and changes
// nothing when that user already owns it, so a repeated call does not disturb a running engine. An
// unavailable engine root gives a disk total of 0 rather than a failure.
bool EngineState::initialize(const std::string& user, bool keep_ready, const platform::SystemInfo& info) {
  const auto total_memory = hardware(info).total_bytes;
  auto root = engine_root();
  const uint64_t total_disk = root ? disk_space(info, *root).total_bytes : 0;
  Workers previous;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_.owner == user) return false;
    // Whatever ran for the previous owner ends here.
    if (state_.owner) {
      // From here on, update refuses changes from the previous owner's work, so they cannot land
      // in the new status.
      generation_.fetch_add(1);
      if (state_.operation) state_.operation->abort();
      state_.operation.reset();
      previous = std::move(state_.workers);
      state_.whisper.reset();
    }
    state_.owner = user;
    Status s;
    s.keep_ready = keep_ready;
    s.phase = Phase::Off;
    s.packs = catalogue().pack_choices(total_memory);
    s.total_memory_bytes = total_memory;
    s.total_disk_bytes = total_disk;
    state_.status = std::move(s);
  }
  // Destroyed after the lock is released, since each worker waits for its supervisor and would
  // block other callers meanwhile.
  previous.clear();
  return true;
}

// Refreshes the measured figures in the stored status and returns a copy. A user who is not the
// owner gets the off status, with nothing of the owner's shown.
common::Result<Status> EngineState::status(const platform::SystemInfo& info) {
  auto root = engine_root();
  if (!root) return root.error();
  std::lock_guard<std::mutex> lock(mu_);
  if (!bound_to_user(state_)) return off_status();
  Status& s = state_.status;
  RootView view(*root);
  // While an operation runs, the disk figure and the installed pack keep their last stored values.
  if (!state_.operation) {
    s.disk_bytes = view.total();
    s.installed = installed(catalogue(), *root);
  }
  // The running pack is passed on when removable bytes are counted, so files it is using can be
  // kept out of the total.
  const auto in_use = running_pack(s);
  const std::optional<std::string_view> keep = in_use ? std::optional<std::string_view>(*in_use) : std::nullopt;
  for (auto& pack : s.packs) {
    auto files = catalogue().pack_files(pack.id);
    const auto a = view.availability(files ? *files : std::vector<PackFile>{});
    pack.downloaded = a.downloaded;
    pack.cached_bytes = a.cached_bytes;
    pack.removable_bytes = view.removable_bytes(catalogue(), pack.id, keep);
  }
  std::vector<pid_t> pids;
  for (const auto& w : state_.workers) pids.push_back(w->model_pid());
  // The Whisper model lives in this process, so its memory is counted through the process's own
  // id, which takes in the rest of the application too.
  if (state_.whisper) pids.push_back(::getpid());
  if (!pids.empty()) {
    uint64_t sum = 0;
    // A process whose memory can't be read adds 0. With no process at all the loop is skipped and
    // the earlier figure stays; shutdown sets it to 0.
    for (pid_t pid : pids) sum += info.resident_bytes(pid).value_or(0);
    s.memory_bytes = sum;
  }
  return s;
}

bool EngineState::is_ready() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bound_to_user(state_) && state_.status.phase == Phase::Ready;
}

bool EngineState::is_requested() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bound_to_user(state_) && state_.status.dictation && phase_requested(state_.status.phase);
}

bool EngineState::supports_text() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!bound_to_user(state_) || state_.status.phase != Phase::Ready || !state_.status.pack) return false;
  auto p = catalogue().pipeline(*state_.status.pack);
  return p && p->supports_text();
}

common::Status EngineState::require_access() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!bound_to_user(state_)) return common::Error(codes::SIGN_IN, std::string(SIGN_IN_TEXT));
  return common::ok_status();
}

// The pack id is copied under the lock and looked up after it, so the result describes the pack at
// the moment of the call.
common::Result<Pipeline> EngineState::active_pipeline() const {
  std::optional<std::string> pack;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pack = state_.status.pack;
  }
  if (!pack) return common::Error(codes::NO_PIPELINE, std::string(NO_PIPELINE_SELECTED_TEXT));
  return catalogue().pipeline(*pack);
}

// Compares the number of workers with what the pack needs, then asks each whether it has ended.
// The caller holds mu_.
bool EngineState::workers_alive(State& state) const {
  size_t expected = 2;
  std::optional<Pipeline> pipeline;
  if (state.status.pack) {
    if (auto p = catalogue().pipeline(*state.status.pack)) pipeline = *p;
  }
  if (pipeline) {
    // Whisper runs in-process and needs no speech worker: Whisper with cleanup expects 0 + 1 = 1,
    // Direct without cleanup 1 + 0 = 1, another kind with cleanup 1 + 1 = 2. Without a known
    // pipeline the count stays 2.
    expected = (pipeline->kind == PipelineKind::Whisper ? 0 : 1) + (pipeline->cleanup ? 1 : 0);
    if (pipeline->kind == PipelineKind::Whisper && !state.whisper) return false;
  }
  if (state.workers.size() != expected) return false;
  for (const auto& w : state.workers) {
    auto ended = w->ended();
    // A worker whose state can't be read counts as not alive.
    if (!ended || ended->has_value()) return false;
  }
  return true;
}

// Parks a running engine in Standby instead of stopping it, and returns true if it did. It needs
// the keep-ready setting, a phase of Standby or Ready, no request in progress and every expected
// worker alive; on false the state is untouched. The caller holds mu_.
bool EngineState::retain_idle_workers(State& state) const {
  const Phase phase = state.status.phase;
  if (!state.status.keep_ready || (phase != Phase::Standby && phase != Phase::Ready) || active_requests() != 0 ||
      !workers_alive(state)) {
    return false;
  }
  state.status.phase = Phase::Standby;
  state.status.error.reset();
  return true;
}

common::Status EngineState::check_generation(uint64_t captured) const {
  if (generation_.load() != captured) return common::Error(codes::CANCELLED, std::string(CANCELLED));
  return common::ok_status();
}

// Generation and status are handled under one lock. shutdown and initialize raise the number under
// the same lock, so a change either lands before the stop or is refused.
bool EngineState::update(uint64_t captured, const StatusChange& change) {
  std::lock_guard<std::mutex> lock(mu_);
  if (generation_.load() != captured) return false;
  change(state_.status);
  return true;
}

// Probes the worker's health address until it replies with a 2xx status. Early probes come quickly
// with doubling pauses and are not counted; once the pause reaches its full length each miss uses
// up one attempt. With a first pause of 50 ms and a full one of 400 ms, the sleeps of 50, 100 and
// 200 are free and those of 400 count. The first pause must be above zero, as doubling zero never
// gets there.
common::Status EngineState::wait_ready(uint64_t captured, size_t index) {
  const ReadyPolicy& policy = options_.ready;
  common::http::ClientOptions client_options;
  client_options.connect_timeout_ms = policy.probe_limit.count();
  client_options.total_timeout_ms = policy.probe_limit.count();
  // The probe goes to the loopback address over plain HTTP, which an https-only client would
  // refuse.
  client_options.https_only = false;
  auto client = common::http::Client::create(client_options);
  if (!client) return client.error();

  auto pause = policy.first_pause;
  size_t counted = 0;
  size_t starts = 1;
  while (counted < policy.attempts) {
    if (auto st = check_generation(captured); !st) return st;
    uint16_t port = 0;
    std::string key;
    std::unique_ptr<Server> ended_worker;  // dropped after the lock
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (index >= state_.workers.size())
        return common::Error(codes::RUNTIME_STOPPED, std::string(RUNTIME_STOPPED_TEXT));
      std::unique_ptr<Server>& worker = state_.workers[index];
      auto ended = worker->ended();
      if (!ended) return ended.error();
      if (ended->has_value()) {
        // The launch before this call counts as the first start, so a limit of 3 allows two
        // relaunches, and 0 acts like 1.
        if (starts >= std::max<size_t>(policy.starts, 1)) {
          return common::Error(codes::RUNTIME_EXITED, exited_during_startup_text(**ended));
        }
        // A stop moves the generation before it takes the workers: checked
        // under the lock, a stop either comes first or finds the new worker.
        if (auto st = check_generation(captured); !st) return st;
        auto fresh = relaunch(worker->plan());
        if (!fresh) return fresh.error();
        ended_worker = std::exchange(worker, std::move(*fresh));
        ++starts;
        // The new process gets the quick probes again, but the attempts already counted stay, so
        // relaunching does not restart the full wait.
        pause = policy.first_pause;
      }
      // Copied under the lock because the worker may be replaced or taken away while the probe is
      // running.
      port = worker->port();
      key = worker->api_key();
    }
    ended_worker.reset();
    common::http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
    request.headers.push_back({"Authorization", "Bearer " + key, /*sensitive=*/true});
    request.max_body_bytes = 64 * 1024;
    int status = 0;
    common::http::Handlers handlers;
    handlers.on_head = [&](const common::http::ResponseHead& head) {
      status = head.status;
      // The status line settles the matter, so the body is not read.
      return common::http::Flow::Stop;
    };
    (void)client->send(request, handlers);  // a refused or slow probe is one more attempt
    if (status >= 200 && status <= 299) return common::ok_status();
    std::this_thread::sleep_for(pause);
    if (pause < policy.pause) {
      pause = std::min(pause * 2, policy.pause);
    } else {
      ++counted;
    }
  }
  return common::Error(codes::RUNTIME_TOO_SLOW, std::string(TOO_LONG_TO_START_TEXT));
}

// Gives the address and key of the worker at the index and counts the request until the Endpoint
// releases it. Access is open during Checking and Loading as well as Ready.
common::Result<Endpoint> EngineState::endpoint(size_t index, std::string_view path) {
  std::lock_guard<std::mutex> lock(mu_);
  const Status& s = state_.status;
  const common::Error off(codes::OFFLINE_OFF, std::string(OFF_TEXT));
  if (s.phase != Phase::Ready && s.phase != Phase::Checking && s.phase != Phase::Loading) return off;
  if (s.pack) {
    if (auto p = catalogue().pipeline(*s.pack)) {
      // Index 1 asks for text work. A Direct pipeline is exempt, since its single worker serves
      // both indexes.
      if (index == 1 && !p->cleanup && p->kind != PipelineKind::Direct) {
        return common::Error(codes::DICTATION_ONLY, std::string(DICTATION_ONLY_TEXT));
      }
      // These kinds have at most one worker. For Whisper with cleanup it is the cleanup worker, so
      // index 1 becomes 0; for Whisper without cleanup the list is empty and the check below
      // answers off.
      if (p->kind == PipelineKind::Direct || p->kind == PipelineKind::Whisper) index = 0;
    }
  }
  if (index >= state_.workers.size()) return off;
  const Server& worker = *state_.workers[index];
  // Counted before the lock is released, so the request is on record by the time another caller
  // can look at the workers.
  active_->fetch_add(1);
  return Endpoint("http://127.0.0.1:" + std::to_string(worker.port()) + std::string(path), worker.api_key(), active_);
}

// The shared pointer keeps the model alive for the caller even if a stop drops the state's own
// reference. The Endpoint here serves to hold the request count, so it must be kept for as long as
// the model is used.
std::optional<std::pair<std::shared_ptr<WhisperModel>, Endpoint>> EngineState::whisper_model() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!state_.whisper) return std::nullopt;
  active_->fetch_add(1);
  return std::make_pair(state_.whisper, Endpoint("", "", active_));
}

// Hands the workers to the caller, who should destroy them without holding mu_. It does not move
// the generation, so a caller that stops running work has to do that first.
Workers EngineState::take_workers() {
  std::shared_ptr<WhisperModel> whisper;  // let go after the lock too
  Workers out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    out = std::move(state_.workers);
    state_.workers.clear();
    whisper = std::move(state_.whisper);
  }
  return out;
}

void EngineState::shutdown() {
  shutdowns_.fetch_add(1);
  // An account change or the exit: a dictation recorded on the device ends
  // with the engine, a cloud one goes on.
  dictation_port().stop_on_device_recording();
  Workers workers;
  std::shared_ptr<WhisperModel> whisper;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Raised before the workers are taken, which is what lets wait_ready detect the stop before it
    // launches a replacement.
    generation_.fetch_add(1);
    if (state_.operation) state_.operation->abort();
    state_.operation.reset();
    workers = std::move(state_.workers);
    state_.workers.clear();
    whisper = std::move(state_.whisper);
    if (state_.status.phase != Phase::None) state_.status.phase = Phase::Off;
    state_.status.memory_bytes = 0;
  }
  workers.clear();  // after the lock: each waits for its supervisor
}

// Returns false when the user is unchanged. The new user is stored first, so the old owner's
// status stops being served even before the shutdown is done, and user_mu_ is released before
// shutdown takes mu_, which keeps the lock order.
bool EngineState::account_changed(const std::optional<std::string>& user_id) {
  {
    std::lock_guard<std::mutex> lock(user_mu_);
    if (user_ == user_id) return false;
    user_ = user_id;
  }
  // Work started for the previous user must not finish for the new one.
  shutdown();
  std::lock_guard<std::mutex> lock(mu_);
  state_.owner.reset();
  state_.status = Status{};
  return true;
}

std::optional<std::string> EngineState::signed_in_user() const {
  std::lock_guard<std::mutex> lock(user_mu_);
  return user_;
}

// A set engine takes precedence; setting a null one brings back the state's own.
std::shared_ptr<engine::Engine> EngineState::engine() const {
  std::lock_guard<std::mutex> lock(engine_mu_);
  return engine_ ? engine_ : own_engine_;
}

void EngineState::set_engine(std::shared_ptr<engine::Engine> engine) {
  std::lock_guard<std::mutex> lock(engine_mu_);
  engine_ = std::move(engine);
}

void EngineState::set_surroundings(Surroundings surroundings) {
  std::lock_guard<std::mutex> lock(engine_mu_);
  surroundings_ = std::move(surroundings);
}

// Returns a copy with the gaps filled, so callers can invoke these callbacks without testing them
// and without engine_mu_ held. The default for the signed-in user refers to this state, so the
// copy must not outlive it.
Surroundings EngineState::surroundings() const {
  Surroundings s;
  {
    std::lock_guard<std::mutex> lock(engine_mu_);
    s = surroundings_;
  }
  if (!s.read_setting) s.read_setting = [](std::string_view) { return std::optional<nlohmann::json>(); };
  if (!s.signed_in_user) s.signed_in_user = [this] { return signed_in_user(); };
  if (!s.notice) s.notice = [](const std::string&) {};
  return s;
}

void EngineState::set_dictation_port(engine::DictationPort port) {
  std::lock_guard<std::mutex> lock(engine_mu_);
  dictation_ = std::move(port);
}

// Missing callbacks become harmless defaults in the copy, so shutdown can call the port even when
// none was set.
engine::DictationPort EngineState::dictation_port() const {
  engine::DictationPort p;
  {
    std::lock_guard<std::mutex> lock(engine_mu_);
    p = dictation_;
  }
  if (!p.is_recording) p.is_recording = [] { return false; };
  if (!p.stop_on_device_recording) p.stop_on_device_recording = [] {};
  if (!p.bring_notice_forward) p.bring_notice_forward = [] {};
  return p;
}

}  // namespace offline

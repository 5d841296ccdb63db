/*
 * Runs the update cycle: a timer starts a check, the check fills the ready slot with a verified
 * package, and an install command or the program's exit empties it again. Three mutexes divide the
 * state: `mu_` guards the slot, the restart target and the checker command, `checking_` lets one
 * check run at a time, and `timer_mu_` guards the timer. `mu_` is not recursive and is released
 * before slow work or a call to another method that locks it. At exit stop() has to come before
 * install_on_quit(), so that no check can still stage an update while the last one is installed.
 */
#include "updater/updater.h"

#include "common/log.h"
#include "host/app.h"
#include "ipc/module.h"
#include "updater/check_process.h"
#include "updater/codes.h"
#include "updater/minisign.h"
#include "updater/semver.h"

namespace updater {
namespace {

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

// Newer of two staged versions; `a` when they do not parse or are equal.
bool newer(const StagedUpdate& b, const StagedUpdate& a) {
  const auto vb = parse_version(b.version), va = parse_version(a.version);
  return vb && va && compare_versions(*vb, *va) > 0;
}

}  // namespace

nlohmann::ordered_json to_json(const std::optional<ReadyUpdate>& view) {
  if (!view) return nullptr;
  nlohmann::ordered_json j;
  j["version"] = view->version;
  j["notes"] = view->notes ? nlohmann::ordered_json(*view->notes) : nlohmann::ordered_json(nullptr);
  return j;
}

// `checker_` copies from the member `options_`, not from the parameter, which has been moved from
// by then. This works because `options_` is declared before `checker_`.
UpdaterState::UpdaterState(UpdaterOptions options) : options_(std::move(options)), checker_(options_.checker) {}

void UpdaterState::check_in_child(std::vector<std::string> program) {
  std::lock_guard<std::mutex> lock(mu_);
  checker_ = std::move(program);
}

UpdaterState::~UpdaterState() {
  std::lock_guard<std::mutex> lock(timer_mu_);
  timer_.cancel();
}

void UpdaterState::start(host::App& app) {
  // The exchange lets one caller through, so a second start() cannot set up a second loop.
  if (started_.exchange(true)) return;
  schedule(app, options_.first_check);
}

// Sets the timer for one check, which sets the next one when it ends, whether it failed or not.
// `stopping_` is tested under `timer_mu_`: stop() sets the flag before it takes that lock, so
// either the flag is seen here or the timer stored here is cancelled there. The callbacks hold a
// weak pointer, so a pending timer does not keep the state alive.
void UpdaterState::schedule(host::App& app, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(timer_mu_);
  if (stopping_.load()) return;
  std::weak_ptr<UpdaterState> weak = weak_from_this();
  host::App* target = &app;
  timer_ = host::runtime::after(delay, [weak, target] {
    // The check blocks on the network and on `checking_`, so it moves from the timer's callback to
    // the blocking pool.
    host::runtime::spawn_blocking([weak, target] {
      auto self = weak.lock();
      if (!self || self->cancelled()) return;
      auto result = self->check(*target);
      if (!result && !self->cancelled()) common::log_err("Updater", "check failed: " + result.error().message);
      self->schedule(*target, self->options_.interval);
    });
  });
}

// The flag is never cleared, so a check that starts after this fails as cancelled. Taking
// `checking_` at the end returns once the running check has let go of it.
void UpdaterState::stop() {
  stopping_.store(true);
  {
    std::lock_guard<std::mutex> lock(timer_mu_);
    timer_.cancel();
  }
  // A check in flight notices within a second and ends; wait for it.
  std::lock_guard<std::mutex> wait(checking_);
}

// Copies out the version and notes but not the package, which can be large. Blank notes become
// none.
std::optional<ReadyUpdate> UpdaterState::ready() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!ready_) return std::nullopt;
  ReadyUpdate view{ready_->version, std::nullopt};
  if (ready_->notes && !blank(*ready_->notes)) view.notes = ready_->notes;
  return view;
}

common::Result<std::optional<ReadyUpdate>> UpdaterState::check(host::App& app) {
  std::lock_guard<std::mutex> checking(checking_);
  if (cancelled()) return common::Error(codes::CANCELLED, "the update check was cancelled");
  const auto is_cancelled = [this] { return cancelled(); };
  std::vector<std::string> checker;
  {
    // Copied once, so the query and the download of this check go the same way even if
    // check_in_child() is called in between, and `mu_` is free during both.
    std::lock_guard<std::mutex> lock(mu_);
    checker = checker_;
  }
  auto release = checker.empty() ? query_feed(options_.feed, is_cancelled)
                                 : check_process::query_feed(checker, options_.feed, is_cancelled);
  if (!release) return release.take_error();
  // Nothing newer is a success with an empty view; an update staged earlier stays in the slot.
  if (!*release) return std::optional<ReadyUpdate>{};
  const Release& offer = **release;
  if (auto staged = ready(); staged && staged->version == offer.version) return staged;

  common::log_out("Updater", "downloading " + offer.version);
  auto package = checker.empty() ? download_package(options_.feed, offer.url, is_cancelled)
                                 : check_process::download_package(checker, options_.feed, offer.url, is_cancelled);
  if (!package) return package.take_error();
  if (auto st = minisign::verify_package(options_.feed.public_key, offer.signature, *package, offer.version); !st) {
    return st.take_error();
  }
  // Staged before the announcement, so a window that reacts to the event by asking for the update
  // or installing it finds the slot filled.
  stage({offer.version, offer.notes, offer.pub_date, offer.url, offer.signature, std::move(*package)});
  auto view = ready();
  app.emit("update-ready", to_json(view));
  if (options_.badge) options_.badge(app);
  return view;
}

void UpdaterState::stage(StagedUpdate update) {
  std::lock_guard<std::mutex> lock(mu_);
  ready_ = std::move(update);
}

std::optional<StagedUpdate> UpdaterState::take() {
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<StagedUpdate> out = std::move(ready_);
  // Moving from an optional leaves it engaged with a hollow value; without the reset the slot
  // would still look filled. Emptying it under the lock also means that two installs cannot get
  // the same update.
  ready_.reset();
  return out;
}

void UpdaterState::put_back(StagedUpdate update) {
  std::lock_guard<std::mutex> lock(mu_);
  // A check may have staged a newer version meanwhile, and the windows have
  // been told of it: keep that one.
  if (ready_ && newer(*ready_, update)) return;
  // Also reached when the slot holds an older or equal version, or when either version does not
  // parse: the update put back then replaces it.
  ready_ = std::move(update);
}

std::optional<std::filesystem::path> UpdaterState::restart_program() const {
  std::lock_guard<std::mutex> lock(mu_);
  return restart_program_;
}

// Without a configured root the target comes from the running binary: /opt/app/run gives root
// /opt/app and program "run". `program` is filled in before the installation is tried, so it means
// something to the caller only on success. A custom installer takes over before the second
// verification.
common::Status UpdaterState::install_staged(const StagedUpdate& update, std::filesystem::path& program) const {
  InstallTarget target = options_.install;
  if (target.root.empty()) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
      return common::Error(codes::INSTALL_FAILED, "failed to install the update: the running program is not found");
    target.root = self.parent_path();
    target.program = self.filename().string();
  }
  program = target.root / target.program;
  if (options_.installer) return options_.installer(update);
  if (auto st = minisign::verify_package(options_.feed.public_key, update.signature, update.package, update.version);
      !st) {
    return st;
  }
  return install_package(update.package, target);
}

common::Result<std::filesystem::path> UpdaterState::install() {
  // Asked before take(), so a refusal leaves the staged update where it is.
  if (options_.busy && options_.busy()) return common::Error(codes::BUSY, std::string(BUSY_MESSAGE));
  auto update = take();
  if (!update) return common::Error(codes::NO_UPDATE, std::string(NOTHING_READY_MESSAGE));
  common::log_out("Updater", "installing " + update->version);
  std::filesystem::path program;
  if (auto st = install_staged(*update, program); !st) {
    put_back(std::move(*update));
    return st.take_error();
  }
  return program;
}

// A restart hook replaces the default entirely. Otherwise the target is stored before exit() is
// called, and the lock is released first, because the exit handler reaches take(), which locks
// `mu_` too.
void UpdaterState::restart(host::App& app, const std::filesystem::path& program) {
  if (options_.restart) return options_.restart(app, program);
  {
    std::lock_guard<std::mutex> lock(mu_);
    restart_program_ = program;
  }
  app.exit(0);
}

// After a successful install() the slot is normally empty and this returns at once. A failure is
// only logged, as the program is ending and the slot goes with it.
void UpdaterState::install_on_quit() {
  auto update = take();
  if (!update) return;
  common::log_out("Updater", "installing " + update->version + " on quit");
  std::filesystem::path program;
  if (auto st = install_staged(*update, program); !st) {
    common::log_err("Updater", "install on quit failed: " + st.error().message);
  }
}

namespace commands {

void update_check(ipc::Call call, ipc::Reply reply) {
  auto state = call.app().state<UpdaterState>();
  if (!state) return reply(common::Error(codes::UNAVAILABLE, "the updater is not running"));
  host::App* app = &call.app();
  // The captured shared pointer keeps the state alive until the check has answered.
  host::runtime::spawn_blocking([state, app, reply] {
    auto result = state->check(*app);
    if (!result) return reply(result.take_error());
    reply.ordered(to_json(*result));
  });
}

// Does no more than a short copy under `mu_`. Without an updater state it answers null, where the
// other two commands answer an error.
ipc::OrderedAnswer update_ready(const ipc::Call& call) {
  auto state = call.app().state<UpdaterState>();
  return state ? to_json(state->ready()) : nlohmann::ordered_json(nullptr);
}

void update_install(ipc::Call call, ipc::Reply reply) {
  auto state = call.app().state<UpdaterState>();
  if (!state) return reply(common::Error(codes::UNAVAILABLE, "the updater is not running"));
  host::App* app = &call.app();
  host::runtime::spawn_blocking([state, app, reply] {
    // Never in the middle of someone's work (any area that says it is busy).
    if (ipc::busy(*app)) return reply(common::Error(codes::BUSY, std::string(BUSY_MESSAGE)));
    // install() asks the `busy` option as well, so both sources of busy work can refuse before the
    // update leaves the slot.
    auto program = state->install();
    if (!program) return reply(program.take_error());
    // The answer goes out before the restart takes the window away.
    reply(nlohmann::json(nullptr));
    state->restart(*app, *program);
  });
}

}  // namespace commands

}  // namespace updater

/*
 * Moves the engine between off, setting up, ready and standby, and deletes model files once
 * nothing uses them. A start checks the request first, calls stop to clear the ground, then hands
 * the generation that stop left behind to a background setup task. That task writes its outcome
 * into the shared record if the generation is still the same, so a later stop or start wins
 * without further signalling. Decisions are made under the state lock, while waiting for workers
 * or setup happens outside it.
 */
#include "offline/lifecycle.h"

#include <filesystem>
#include <system_error>

#include "engine/engine.h"
#include "host/app.h"
#include "host/runtime.h"
#include "host/settings.h"
#include "offline/announce.h"
#include "offline/codes.h"
#include "offline/commands.h"
#include "offline/download.h"
#include "offline/engine.h"
#include "offline/prepare.h"

namespace offline {
namespace {

namespace fs = std::filesystem;

common::Error error(std::string code, std::string_view text) { return common::Error(std::move(code), std::string(text)); }

std::shared_ptr<EngineState> engine_of(host::App& app) { return app.state<EngineState>(); }

common::Error unavailable() {
  return common::Error(codes::OFFLINE_UNAVAILABLE, "The on-device engine is not available.");
}

common::Status remove_path(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  // A path that is already gone counts as removed, so a deletion that failed halfway can simply be
  // repeated.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return common::Error(codes::FILE_ERROR, "Could not remove " + path.string() + ": " + ec.message() + ".");
  }
  return common::ok_status();
}

common::Status remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return common::Error(codes::FILE_ERROR, "Could not remove " + path.string() + ": " + ec.message() + ".");
  }
  return common::ok_status();
}

// Signals the operation's end however the task leaves.
struct Finisher {
  std::shared_ptr<Operation> operation;
  ~Finisher() { operation->finish(); }
};

// The setup task: setup, then its outcome into the record unless a stop,
// start or exit came meanwhile.
void run_setup(host::App& app, std::shared_ptr<EngineState> engine, std::string pack, SetupRequest request,
               uint64_t generation, std::shared_ptr<Operation> operation) {
  // Declared first and so destroyed last: a stop blocked in Operation::wait goes on after the
  // scope and any dropped workers are gone. That wait has no time limit, so every way out of the
  // task must reach finish.
  Finisher finisher{operation};
  SetupScope scope(*engine, generation, [&app] { notify(app); });
  const common::Status outcome = prepare(scope, app.desktop().system_info(), pack, request);
  auto root = engine_root();
  const uint64_t disk = root ? disk_bytes(*root) : 0;
  Workers dropped;
  const bool current = engine->with_state([&](State& s) {
    // Compared under the state lock. If setup captured 7 and a stop has moved the generation to 8,
    // the record now belongs to that stop and nothing here may touch it.
    if (engine->generation() != generation) return false;
    // Marks setup as over for remove_pack, which refuses to run while an operation is recorded.
    s.operation.reset();
    if (!outcome) {
      // Moved out so that the workers are not destroyed under the lock. After a successful setup
      // they stay in the record and serve requests.
      dropped = std::move(s.workers);
      s.workers.clear();
      s.whisper.reset();
      s.status.phase = Phase::Failed;
      s.status.error = outcome.error().message;
      s.status.memory_bytes = 0;
    }
    s.status.disk_bytes = disk;
    return true;
  });
  dropped.clear();  // after the lock: each waits for its supervisor
  if (!current) return;
  notify(app);
  // Asked again because no lock is held since the record was written: a stop in between makes the
  // failure stale, and no notice is raised.
  if (!outcome && engine->generation() == generation) engine::show_notice(app, outcome.error().message);
}

}  // namespace

common::Status stop(host::App& app) {
  auto engine = engine_of(app);
  if (!engine) return unavailable();
  engine->dictation_port().stop_on_device_recording();
  // Moved before the workers are taken, so that setup steps still under way fail their generation
  // check instead of changing the record.
  engine->advance_generation();
  std::shared_ptr<Operation> operation;
  Workers workers = engine->take_workers();
  engine->with_state([&](State& s) {
    s.workers.clear();
    s.whisper.reset();
    // None stays None, so stopping an engine that is bound to nobody does not present it as
    // switched off.
    if (s.status.phase != Phase::None) s.status.phase = Phase::Off;
    s.status.memory_bytes = 0;
    // Taken out here and awaited below without the lock, because the ending setup needs the state
    // lock itself; waiting while holding it would deadlock. A setup that has already finished left
    // nothing here to wait for.
    operation = std::move(s.operation);
    s.operation.reset();
  });
  workers.clear();  // each waits for its supervisor
  if (operation) {
    operation->abort();
    operation->wait();
  }
  // Measured after the wait, since an aborted setup may have been writing files until then.
  auto root = engine_root();
  engine->with_state([&](State& s) {
    s.status.error.reset();
    if (root) s.status.disk_bytes = disk_bytes(*root);
  });
  if (!root) return root.error();
  notify(app);
  return common::ok_status();
}

common::Status start(host::App& app, std::string_view pack_id, StartRequest request) {
  auto engine = engine_of(app);
  if (!engine) return unavailable();
  // Every check from here to the stop below leaves a running engine untouched when it refuses.
  if (auto st = engine->require_access(); !st) return st;
  const std::string pack(pack_id);
  if (auto p = engine->catalogue().pipeline(pack); !p) return p.error();
  const engine::DictationPort recording = engine->dictation_port();
  if (recording.is_recording()) return error(codes::RECORDING, FINISH_DICTATING_TEXT);

  const auto& info = app.desktop().system_info();
  const auto choices = engine->catalogue().pack_choices(hardware(info).total_bytes);
  const Pack* choice = nullptr;
  for (const auto& c : choices) {
    if (c.id == pack) choice = &c;
  }
  if (!choice) return error(codes::UNKNOWN_OPTION, UNKNOWN_OPTION_TEXT);
  if (!choice->eligible) return common::Error(codes::NOT_ELIGIBLE, choice->reason);

  if (!request.download) {
    auto root = engine_root();
    if (!root) return root.error();
    // Without a download the files must be there already: either this pack is the installed one,
    // or all its files count as downloaded. Otherwise the caller is told to download first.
    if (installed(engine->catalogue(), *root) != pack) {
      auto files = engine->catalogue().pack_files(pack);
      if (!files) return files.error();
      if (!pack_availability(*root, *files).downloaded) return error(codes::DOWNLOAD_FIRST, DOWNLOAD_FIRST_TEXT);
    }
    // The pack runs already: confirmed, nothing restarted.
    const bool running = engine->with_state([&](State& s) {
      const Phase phase = s.status.phase;
      // The pack must be selected, in ready or standby, and have live workers. Standby then simply
      // becomes ready, with no new generation and no setup.
      if ((phase != Phase::Ready && phase != Phase::Standby) || s.status.pack != pack || !engine->workers_alive(s)) {
        return false;
      }
      s.status.phase = Phase::Ready;
      s.status.error.reset();
      if (!request.for_meetings) s.status.dictation = true;
      return true;
    });
    if (running) {
      notify(app);
      return common::ok_status();
    }
  }

  // A retry after this pack's setup failed repairs instead of trusting what is on disk.
  const bool repair = engine->with_state(
      [&](const State& s) { return s.status.phase == Phase::Failed && s.status.pack == pack; });
  // The repair flag had to be read before this call, which turns Failed into Off and clears the
  // error.
  if (auto st = stop(app); !st) return st;
  // Captured after the stop, which moves it: from 4 to 5, say, and setup must carry 5. A value
  // read earlier would make the new setup superseded from its first step.
  const uint64_t generation = engine->generation();

  // Checked a second time because the stop can take a while and a recording may have begun during
  // it. A refusal here leaves the engine stopped.
  if (recording.is_recording()) return error(codes::RECORDING, FINISH_DICTATING_TEXT);
  engine->with_state([&](State& s) {
    s.status.phase = request.download ? Phase::Downloading : Phase::Loading;
    if (!request.for_meetings) s.status.dictation = true;
    s.status.pack = pack;
    s.status.download_bytes = choice->download_bytes;
    s.status.downloaded_bytes = 0;
    s.status.error.reset();
  });
  notify(app);

  auto operation = std::make_shared<Operation>();
  const bool spawned = engine->with_state([&](State& s) {
    if (engine->generation() != generation) return false;  // a shutdown came meanwhile
    // Recorded under the same lock as the generation check, and before the task exists, so that a
    // later stop finds an operation to abort and await.
    s.operation = operation;
    return true;
  });
  // Being superseded is not an error for the caller. No task is spawned and no operation was
  // recorded, so nothing is left to wait for.
  if (!spawned) return common::ok_status();
  // The App is captured by address and must outlive the task; the shared pointer to the engine
  // keeps the state alive meanwhile.
  host::App* target = &app;
  host::runtime::spawn_blocking([target, engine, pack, request, repair, generation, operation] {
    run_setup(*target, engine, pack, {.download = request.download, .repair = repair}, generation, operation);
  });
  return common::ok_status();
}

common::Status stop_dictation(host::App& app) {
  auto engine = engine_of(app);
  if (!engine) return unavailable();
  engine->dictation_port().stop_on_device_recording();
  const bool keep = engine->with_state([&](State& s) {
    s.status.dictation = false;
    const Phase phase = s.status.phase;
    // With one meeting guard alive, an engine that is still loading is kept as well as a ready
    // one. Off and Failed fall through to the full stop.
    if (engine->meeting_users.load() > 0 && phase != Phase::Off && phase != Phase::Failed) return true;
    // The first test matters: with no owner and nobody signed in, the two empty values would
    // compare equal.
    return s.owner && s.owner == engine->signed_in_user() && engine->retain_idle_workers(s);
  });
  if (keep) {
    notify(app);
    return common::ok_status();
  }
  return stop(app);
}

common::Status set_keep_ready(host::App& app, bool enabled) {
  auto engine = engine_of(app);
  if (!engine) return unavailable();
  if (auto st = engine->require_access(); !st) return st;
  // Stored before the record changes, so a failed write leaves the status showing the old setting.
  if (auto st = host::store_value(commands::KEEP_READY_SETTING, enabled); !st) return st;
  const bool leave_standby = engine->with_state([&](State& s) {
    s.status.keep_ready = enabled;
    // Decided under the lock but carried out after it, since stop takes the same lock. An engine
    // in the ready phase keeps running.
    return !enabled && s.status.phase == Phase::Standby;
  });
  if (leave_standby) {
    if (auto st = stop(app); !st) return st;
  }
  notify(app);
  return common::ok_status();
}

common::Status remove_all(host::App& app) {
  auto engine = engine_of(app);
  if (!engine) return unavailable();
  if (auto st = engine->require_access(); !st) return st;
  // Setup and workers must have ended before the folder goes, or setup could write into it again.
  if (auto st = stop(app); !st) return st;
  auto root = engine_root();
  if (!root) return root.error();
  if (auto st = remove_tree(*root); !st) return st;
  engine->with_state([](State& s) {
    s.status.installed.reset();
    s.status.pack.reset();
    s.status.benchmark_ms.reset();
    s.status.downloaded_bytes = 0;
    s.status.download_bytes = 0;
    s.status.disk_bytes = 0;
  });
  notify(app);
  return common::ok_status();
}

common::Status remove_pack(host::App& app, std::string_view pack_id) {
  auto engine = engine_of(app);
  if (!engine) return unavailable();
  if (auto st = engine->require_access(); !st) return st;
  auto pipeline = engine->catalogue().pipeline(pack_id);
  if (!pipeline) return pipeline.error();
  const std::string pack = pipeline->id;

  std::optional<std::string> running;
  const bool busy = engine->with_state([&](const State& s) {
    // A setup of any pack blocks the deletion, not just one of this pack.
    if (s.operation) return true;
    running = running_pack(s.status);
    return false;
  });
  if (busy) return error(codes::SETUP_RUNNING, WAIT_FOR_SETUP_TEXT);
  std::optional<std::string_view> keep;
  if (running == pack) {
    if (auto st = stop(app); !st) return st;
  } else if (running) {
    // Another pack is running, so it stays up and its files are spared. The view points into
    // `running`, which must outlive the loop below.
    keep = *running;
  }

  auto root = engine_root();
  if (!root) return root.error();
  for (const auto& entry : exclusive_files(engine->catalogue(), *root, pack, keep)) {
    const fs::path file = *root / entry.id;
    // The file itself goes last: a failure partway can leave a file without its verified mark, but
    // not a mark whose file this loop has deleted.
    for (const auto& p : {derived_path(file, PARTIAL_EXTENSION), derived_path(file, VERIFIED_EXTENSION), file}) {
      if (auto st = remove_path(p); !st) return st;
    }
    if (entry.archive) {
      if (auto st = remove_tree(*root / unpack_folder(entry.id)); !st) return st;
    }
  }
  if (installed(engine->catalogue(), *root) == pack) {
    if (auto st = remove_path(*root / INSTALLED_FILE); !st) return st;
  }

  // Read back from disk after the deletions, so the record shows what is really left.
  const auto now_installed = installed(engine->catalogue(), *root);
  const uint64_t disk = disk_bytes(*root);
  engine->with_state([&](State& s) {
    if (s.status.pack == pack) {
      s.status.pack.reset();
      s.status.benchmark_ms.reset();
      // The failure belonged to the pack just deleted, so neither its phase nor its message may
      // linger.
      if (s.status.phase == Phase::Failed) {
        s.status.phase = Phase::Off;
        s.status.error.reset();
      }
    }
    s.status.installed = now_installed;
    s.status.disk_bytes = disk;
  });
  notify(app);
  return common::ok_status();
}

}  // namespace offline

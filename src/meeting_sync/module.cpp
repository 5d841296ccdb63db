#include "meeting_sync/module.h"

#include "host/app.h"
#include "meeting_sync/codes.h"
#include "meeting_sync/commands.h"
#include "meeting_sync/meeting_sync_state.h"
#include "meetings/store.h"

namespace meeting_sync {
namespace {

void manage(host::Builder& builder) { builder.manage(std::make_shared<MeetingSyncState>()); }

// Every change the meeting store writes asks for a debounced sync pass. The
// hook holds neither the store nor this state, so neither keeps the other.
common::Status setup(host::App& app) {
  auto store = app.state<meetings::MeetingStore>();
  auto state = app.state<MeetingSyncState>();
  if (!store || !state) return {};
  Env env = app_env(app);
  env.store.reset();
  store->set_sync_hook([weak_state = std::weak_ptr<MeetingSyncState>(state),
                        weak_store = std::weak_ptr<meetings::MeetingStore>(store), env] {
    auto held = weak_state.lock();
    auto held_store = weak_store.lock();
    if (!held || !held_store) return;
    Env ask = env;
    ask.store = std::move(held_store);
    held->sync.soon(std::move(ask));
  });
  return {};
}

// No sync pass starts any more once the application exits.
void on_run_event(host::App& app, const host::RunEvent& event) {
  if (event.kind != host::RunEventKind::Exit) return;
  if (auto store = app.state<meetings::MeetingStore>()) store->set_sync_hook(nullptr);
  if (auto state = app.state<MeetingSyncState>()) state->sync.stop();
}

}  // namespace

ipc::Module module() {
  return {.name = "meeting_sync",
          .manage = manage,
          .setup = setup,
          .commands = commands::rows,
          .run_event = on_run_event,
          .codes = codes::all(),
          .settings = {DEVICE_ID_KEY}};
}

}  // namespace meeting_sync

#include "meeting_ai/module.h"

#include "host/app.h"
#include "meeting_ai/commands.h"
#include "meeting_ai/meeting_ai_state.h"
#include "meetings/store.h"

namespace meeting_ai {
namespace {

// The compression sweep leaves alone the meetings the store holds busy marks
// for (imported or recorded now).
void manage(host::Builder& builder) { builder.manage(std::make_shared<MeetingAiState>()); }

// Every change the meeting store writes asks for a debounced sync pass. The
// hook holds neither the store nor this state, so neither keeps the other.
common::Status setup(host::App& app) {
  auto store = app.state<meetings::MeetingStore>();
  auto state = app.state<MeetingAiState>();
  if (!store || !state) return {};
  meeting_sync::Env env = meeting_sync::app_env(app);
  env.store.reset();
  store->set_sync_hook([weak_state = std::weak_ptr<MeetingAiState>(state),
                        weak_store = std::weak_ptr<meetings::MeetingStore>(store), env] {
    auto held = weak_state.lock();
    auto held_store = weak_store.lock();
    if (!held || !held_store) return;
    meeting_sync::Env ask = env;
    ask.store = std::move(held_store);
    held->sync.soon(std::move(ask));
  });
  return {};
}

// The compression sweep ends with the application (its converter killed);
// no sync pass starts any more; notes jobs and questions give up their
// requests and are waited for, since they use the App.
void on_run_event(host::App& app, const host::RunEvent& event) {
  if (event.kind != host::RunEventKind::Exit) return;
  if (auto store = app.state<meetings::MeetingStore>()) store->set_sync_hook(nullptr);
  if (auto state = app.state<MeetingAiState>()) {
    state->sync.stop();
    state->compression.stop();
    state->work.stop_and_wait(std::chrono::seconds(10));
  }
}

}  // namespace

ipc::Module module() {
  return {.name = "meeting_ai",
          .manage = manage,
          .setup = setup,
          .commands = commands::rows,
          .run_event = on_run_event,
          .events = {{"meeting-updated", ipc::t::record({{"id", ipc::t::text()}})}},
          .settings = {meeting_sync::DEVICE_ID_KEY}};
}

}  // namespace meeting_ai

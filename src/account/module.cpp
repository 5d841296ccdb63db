#include "account/module.h"

#include "account/account_gate.h"
#include "account/codes.h"
#include "account/commands.h"
#include "account/native_auth.h"
#include "account/realtime_token.h"
#include "account/usage_outbox.h"

namespace account {
namespace {

// The sign-in state (on the desktop's keychain, clock and URL opener), its gateway
// and the usage outbox.
void manage(host::Builder& builder) {
  auto desktop = builder.desktop();
  auto auth = std::make_shared<NativeAuthState>(desktop->keychain_handle(), desktop->clock_handle(),
                                                desktop->url_opener_handle());
  // A configuration update soon after a dictation pre-mints the next realtime token.
  realtime_token::install_reserve_refill(*auth->gateway);
  builder.manage(auth).manage(auth->gateway).manage(
      std::make_shared<UsageOutbox>(usage_outbox::outbox_path, desktop->clock_handle()));
}

// Sign-out and dictation preparation announce account changes to the areas.
common::Status setup(host::App& app) {
  if (auto auth = app.state<NativeAuthState>()) {
    host::App* target = &app;
    auth->set_account_listener(
        [target](const ipc::AccountChange& change) { ipc::announce_account_change(*target, change); });
  }
  return common::ok_status();
}

std::vector<ipc::Event> events() {
  using namespace ipc;
  return {
      {"native-auth://state",
       t::record({{"attemptId", t::nullable(t::text())},
                  {"status", t::text()},
                  {"session", t::nullable(commands::session_type())},
                  {"error", t::nullable(t::text())}})},
      {"auth-oauth-callback", t::record({{"url", t::text()}})},
      {"account-gate-message", t::record({{"reason", t::text()}, {"message", t::text()}})},
      {"account-token-refresh-requested", t::record({})},
  };
}

void on_run_event(host::App& app, const host::RunEvent& event) {
  using K = host::RunEventKind;
  // A sign-in waiting for the browser would otherwise hold the exit up for minutes.
  if (event.kind == K::ExitRequested || event.kind == K::Exit) commands::abandon_waits_for_exit(app);
  // Token mints and reserve refills in flight end now, and no refill starts:
  // none holds the exit up, nor outlives the application.
  if (event.kind == K::Exit) {
    if (auto gateway = app.state<GatewayState>()) gateway->close();
  }
}

}  // namespace

ipc::Module module() {
  return {.name = "account",
          .manage = manage,
          .setup = setup,
          .commands = commands::rows,
          .run_event = on_run_event,
          .codes = codes::all(),
          .events = events()};
}

}  // namespace account

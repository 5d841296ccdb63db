// Who the on-device engine works for: the signed-in user it was last told
// about. Models, settings and meetings it touches belong to that user, so a
// change of user stops everything it was doing first.
//
//   offline::account_changed(app, user_id);        // the area's account hook (sign-in, preparation)
//   offline::account_changed(app, std::nullopt);   // the hook at sign-out; clear_account_gate
//
// Any thread; synchronous; never waits on the account area's locks (callers
// may hold them).
#pragma once

#include <optional>
#include <string>

namespace host {
class App;
}

namespace offline {

// Does nothing when `user_id` is the recorded owner (both none included);
// otherwise stops the engine at once (shutdown) and records the new owner.
// `app` may be null (no application to tell).
void account_changed(host::App* app, const std::optional<std::string>& user_id);

// The recorded owner (nothing: nobody signed in, or never told).
std::optional<std::string> owner();

// Tests: forget the owner without stopping anything.
void reset_owner_for_tests();

}  // namespace offline

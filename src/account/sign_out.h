// Sign-out: the program forgets the signed-in user at once and everywhere,
// then deletes the stored credential, then asks the account service to revoke
// it in the background.
//
//   auto st = account::native_auth::logout(&app, state, app_status_sink(&app), ServiceSettings::configured());
//   // null for the page, or the keychain's code ("secure_storage_unavailable")
//
// In order: the auth generation moves on (every operation that began before
// ends "login_cancelled"), a pending browser sign-in is cancelled, the held
// session, capability and device id are forgotten and the device-id file is
// deleted, the on-device engine is told nobody is signed in, the cloud gateway
// forgets its configuration, the recent-dictation history is deleted and the
// windows hear "signedOut" — all while control_lock is held. Then, under
// storage_lock, the credential is read and cleared; only a cleared credential
// is revoked (POST "/auth/logout", best effort, never waited for).
//
// Blocks on the disk and the keychain: call on the blocking pool. `app` may be
// null (tests).
#pragma once

#include <memory>

#include "account/service_client.h"
#include "account/sign_in.h"
#include "common/result.h"

namespace host {
class App;
}

namespace account {
class NativeAuthState;
}

namespace account::native_auth {

// Fails only when the keychain refuses the clear (its code), or the blocking
// task cannot complete ("secure_storage_unavailable"); the local sign-out has
// happened by then all the same.
common::Status logout(host::App* app, const std::shared_ptr<NativeAuthState>& state, const StatusSink& sink,
                      const ServiceSettings& service);

}  // namespace account::native_auth

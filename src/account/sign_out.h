// Sign-out: the program forgets the signed-in user at once and everywhere,
// then deletes the stored credential, then asks the account service to revoke
// it in the background.
//
//   auto st = account::native_auth::logout(state, app_status_sink(&app), ServiceSettings::configured());
//   // null for the page, or the keychain's code ("secure_storage_unavailable")
//
// In order, holding storage_lock throughout and control_lock for the first
// part: the auth generation moves on (every operation that began before ends
// "login_cancelled"), a pending browser sign-in is cancelled, the held
// session, capability and device id are forgotten and the device-id file is
// deleted, the cloud gateway forgets its configuration and the windows hear
// "signedOut"; then the credential is read and cleared. No session query can
// read the credential between the two. Then, with no account lock held, the
// account change (no user) is announced: the on-device engine and the
// recent-dictation history hear of it through their areas' hooks. Only a
// cleared credential is revoked (POST "/auth/logout", best effort, never
// waited for).
//
// Blocks on the disk and the keychain: call on the blocking pool.
#pragma once

#include <memory>

#include "account/service_client.h"
#include "account/sign_in.h"
#include "common/result.h"

namespace account {
class NativeAuthState;
}

namespace account::native_auth {

// Fails only when the keychain refuses the clear (its code), or the blocking
// task cannot complete ("secure_storage_unavailable"); the local sign-out has
// happened by then all the same.
common::Status logout(const std::shared_ptr<NativeAuthState>& state, const StatusSink& sink,
                      const ServiceSettings& service);

}  // namespace account::native_auth

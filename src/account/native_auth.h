// The sign-in state of the account area: one per App, registered as managed
// state at start-up together with the gateway it holds (account/account_gate.h);
// every account command and task reaches it through the App
// (app.state<account::NativeAuthState>()).
//
//   auto auth = std::make_shared<account::NativeAuthState>(desktop.keychain_handle(), desktop.clock_handle(),
//                                                          desktop.url_opener_handle());
//   builder.manage(auth).manage(auth->gateway);
//
// Constructing it only makes its locks and slots: no file, keychain or network
// access happens until a command uses it.
//
//   auto& auth = *app.state<account::NativeAuthState>();
//   const uint64_t generation = auth.auth_generation.load();   // capture at the start
//   std::unique_lock storage(auth.storage_lock);
//   auto credential = auth.storage_read();                      // on the blocking pool
//   if (auto st = auth.current(generation); !st) return st.error();   // "login_cancelled"
//   storage.unlock();                                           // before any request goes out
//   ... request ...
//   std::lock_guard lock(auth.control_lock);
//   if (auto st = auth.current(generation); !st) return st.error();
//   if (auto st = account::NativeAuthState::commit_session(auth.control, session); !st) ...
//
// The auth generation: every operation that may outlive a change of account
// captures `auth_generation` when it starts and checks it (current) before it
// uses a credential it read and again before it writes into `control`; a
// change means "login_cancelled". It is raised by one, with `control_lock`
// held, only when a browser sign-in starts or is cancelled and at sign-out.
//
// Locks, always taken in this order and never reversed: the preparation gate,
// then `storage_lock`, then `control_lock`, then the gateway's own locks
// (configuration before its token reserve, account/account_gate.h). Nothing
// takes `storage_lock` while holding `control_lock`. No lock is held across a
// network request except the preparation gate and `storage_lock` during a
// sign-in's install step. The locks are plain mutexes: account work runs on
// the blocking pool, where waiting on them is allowed. The announcement queue
// (below) has a lock of its own, taken last and never held while a listener
// runs.
//
// Account changes (sign-out; dictation preparation installing a user) are
// queued with control_lock held, so they keep the order of the changes, and
// delivered to the listener the shell installed only after every account lock
// was released (deliver_account_changes). The listener must not block and
// must not take an account lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/cancel_signal.h"
#include "account/account_gate.h"
#include "account/auth_callback_server.h"
#include "account/capability.h"
#include "account/deadline.h"
#include "account/fifo_gate.h"
#include "account/secure_store.h"
#include "platform/clock.h"
#include "account/session.h"
#include "common/result.h"
#include "ipc/module.h"
#include "platform/url_opener.h"

namespace platform {
class Keychain;
}

namespace account {

// The browser sign-in in progress (account/sign_in.h): its id and the sending
// side of its cancel signal. Removing, replacing or dropping it ends the login
// task's wait for the browser.
struct Attempt {
  std::string id;  // a random version-4 UUID, lower-case hyphenated
  CancelSender cancel;
};

// What the account area remembers of the sign-in in this process. Read and
// written only while NativeAuthState::control_lock is held.
struct Control {
  std::optional<Attempt> attempt;        // at most one browser sign-in at a time
  std::optional<Session> session;        // the session last confirmed by the account service
  std::optional<std::string> device_id;  // cached after the first read of the device-id file
  std::optional<CachedCapability> capability;  // the last accepted capability (account/capability.h)
};

// Single-flight gate of dictation preparation: one gate per auth generation
// (account/preparation.h hands them out).
struct PreparationSlot {
  uint64_t generation = 0;
  std::shared_ptr<FifoGate> gate;
};

// The device-id file in the application data folder.
inline constexpr const char* DEVICE_ID_FILE = "native-auth-device-id";

class NativeAuthState {
 public:
  // The credential store on `keychain` (the Desktop's), the Desktop's
  // `clock` and `url_opener` for browser sign-in, a new gateway.
  NativeAuthState(std::shared_ptr<platform::Keychain> keychain, std::shared_ptr<platform::Clock> clock,
                  std::shared_ptr<platform::UrlOpener> url_opener = nullptr);
  // Tests choose each part; a null gateway means a new one.
  NativeAuthState(std::shared_ptr<SecureStore> store, std::shared_ptr<platform::Clock> clock,
                  std::shared_ptr<GatewayState> gateway = nullptr,
                  std::shared_ptr<platform::UrlOpener> url_opener = nullptr);
  NativeAuthState(const NativeAuthState&) = delete;
  NativeAuthState& operator=(const NativeAuthState&) = delete;

  // Nothing, or "login_cancelled" when auth_generation moved on from `captured`.
  common::Status current(uint64_t captured) const;

  // The credential store, run on the blocking pool with a shared handle to
  // `store`. A task that cannot complete (it threw, the pool stopped, or it
  // took longer than 45 s) answers "secure_storage_unavailable". Takes no
  // lock: callers hold storage_lock around the call. A read whose
  // `deadline` passes first answers DEADLINE_PASSED (the read itself is left
  // to finish on the pool).
  common::Result<std::optional<std::string>> storage_read(Deadline deadline = Deadline::never());
  common::Status storage_write(const std::string& credential);
  common::Status storage_clear();

  // The installation's device id: the content of DEVICE_ID_FILE in the
  // application data folder, created on first use as a random version-4 UUID
  // (36 lower-case characters, no line end, written through a temporary file
  // and a rename). Cached in control.device_id; takes control_lock for the
  // whole call, file work included, so two first uses make one file. Blocks
  // on the disk: call on the blocking pool. Failures: "native_auth_unavailable"
  // (no folder, unreadable or unwritable file, text that is not UTF-8, no
  // entropy) and "invalid_device_id" (the file holds no UUID; it is left as
  // it is and the error repeats until sign-out removes it).
  common::Result<std::string> device_id();
  // The same with the folder given (nothing: no folder).
  common::Result<std::string> device_id_in(const std::optional<std::filesystem::path>& app_data_dir);

  // The session commit rule, applied with control_lock held and after the
  // generation check: an empty slot takes the session; a held session is
  // replaced only by one of the same user whose generation is not lower.
  // Otherwise nothing changes and the answer is "login_cancelled".
  static common::Status commit_session(Control& control, const Session& session);

  // ---- account changes ----

  // Replaces the listener (nothing: changes are dropped). The shell installs
  // one at start-up that hands each change to every area's account hook.
  void set_account_listener(std::function<void(const ipc::AccountChange&)> listener);
  // Queues a change; call with control_lock held.
  void queue_account_change(ipc::AccountChange change);
  // Hands every queued change to the listener in queue order, unless another
  // thread is already doing so (it then delivers these too). Call with no
  // account lock held.
  void deliver_account_changes();

  const std::shared_ptr<SecureStore> store;
  // Wall-clock time and delayed work for the capability and renewal rules.
  const std::shared_ptr<platform::Clock> clock;
  // The cloud gateway the sign-in state installs into and clears.
  const std::shared_ptr<GatewayState> gateway;
  // Opens the sign-in page in the browser; without one a browser sign-in
  // answers "browser_unavailable".
  const std::shared_ptr<platform::UrlOpener> url_opener;
  // The auxiliary callback receiver (start_auth_callback_server).
  const std::shared_ptr<auth_callback::Receiver> callback_receiver;

  std::mutex control_lock;  // guards control
  Control control;

  std::mutex storage_lock;  // held around every store access with its generation check

  std::mutex preparation_lock;  // guards preparation; held only for the slot update
  PreparationSlot preparation;

  // Read without a lock (a captured value is compared later); raised by a
  // single add, with control_lock held.
  std::atomic<uint64_t> auth_generation{0};
  // Lets only the newest scheduled renewal of dictation preparation run.
  std::atomic<uint64_t> refresh_ticket{0};

 private:
  std::mutex announce_mu_;  // guards the three below; taken last
  std::function<void(const ipc::AccountChange&)> listener_;
  std::vector<ipc::AccountChange> announcements_;
  bool delivering_ = false;
};

}  // namespace account

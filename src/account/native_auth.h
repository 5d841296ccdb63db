// The sign-in state of the account area, registered as managed state at
// start-up. Constructing it only makes its locks and slots: no file, keychain
// or network access happens until a command uses it.
#pragma once

#include <cstdint>
#include <mutex>

namespace account {

struct NativeAuthState {
  std::mutex mutex;            // guards the fields below
  uint64_t login_attempt = 0;  // the browser sign-in attempt counter
};

}  // namespace account

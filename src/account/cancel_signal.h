// A one-way cancel signal between whoever may abandon a long wait and the one
// task that waits: the browser sign-in keeps the sending side in its Attempt
// (account/native_auth.h), the login task the receiving side.
//
//   auto signal = account::make_cancel_signal();        // "native_auth_unavailable" when no descriptor is left
//   CancelSender sender = std::move(signal->sender);
//   ... the waiter polls receiver.wake_fd() beside its sockets ...
//   sender.cancel();                                     // or drop the sender
//   if (receiver.cancelled()) ...
//
// The receiver counts as cancelled once the sender set the signal or once the
// sender is gone (destroyed without being moved from), so removing or
// replacing an Attempt ends its wait too. wake_fd() becomes readable at that
// moment and stays readable. Both sides are move-only; any thread.
#pragma once

#include <memory>

#include "common/result.h"

namespace account {

namespace cancel_detail {
struct Shared;
}

class CancelSender {
 public:
  explicit CancelSender(std::shared_ptr<cancel_detail::Shared> shared);
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&& other) noexcept;
  CancelSender(const CancelSender&) = delete;
  CancelSender& operator=(const CancelSender&) = delete;
  ~CancelSender();  // a sender that goes away cancels

  void cancel();

 private:
  std::shared_ptr<cancel_detail::Shared> shared_;
};

class CancelReceiver {
 public:
  explicit CancelReceiver(std::shared_ptr<cancel_detail::Shared> shared);
  CancelReceiver(CancelReceiver&&) noexcept = default;
  CancelReceiver& operator=(CancelReceiver&&) noexcept = default;
  CancelReceiver(const CancelReceiver&) = delete;
  CancelReceiver& operator=(const CancelReceiver&) = delete;

  bool cancelled() const;
  // Readable once cancelled; owned by the signal (valid while either side lives).
  int wake_fd() const;

 private:
  std::shared_ptr<cancel_detail::Shared> shared_;
};

struct CancelSignal {
  CancelSender sender;
  CancelReceiver receiver;
};

common::Result<CancelSignal> make_cancel_signal();

}  // namespace account

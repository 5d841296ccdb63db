/*
 * Carries a one-time cancel from one thread to another through a flag and an eventfd held in
 * common. cancel(), destroying the sender and assigning over it all end in fire(); moving a sender
 * out leaves it empty, so its destructor does nothing. The descriptor is closed when the last side
 * goes.
 */
#include "account/cancel_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "account/codes.h"

namespace account {
namespace cancel_detail {

struct Shared {
  explicit Shared(int fd_) : fd(fd_) {}
  ~Shared() { ::close(fd); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  void fire() {
    // The flag is set before the write, so a waiter woken by the descriptor finds cancelled()
    // true; repeated calls stop here.
    if (fired.exchange(true)) return;
    const uint64_t one = 1;
    // An eventfd counter cannot overflow from one write; nothing to handle.
    (void)!::write(fd, &one, sizeof one);
  }

  const int fd;
  std::atomic<bool> fired{false};
};

}  // namespace cancel_detail

CancelSender::CancelSender(std::shared_ptr<cancel_detail::Shared> shared) : shared_(std::move(shared)) {}

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
  // Without this test, assigning a sender to itself would cancel it.
  if (this != &other) {
    if (shared_) shared_->fire();  // the replaced sender goes away
    shared_ = std::move(other.shared_);
  }
  return *this;
}

CancelSender::~CancelSender() {
  if (shared_) shared_->fire();
}

void CancelSender::cancel() {
  if (shared_) shared_->fire();
}

CancelReceiver::CancelReceiver(std::shared_ptr<cancel_detail::Shared> shared) : shared_(std::move(shared)) {}

bool CancelReceiver::cancelled() const { return shared_ && shared_->fired.load(); }

int CancelReceiver::wake_fd() const { return shared_ ? shared_->fd : -1; }

common::Result<CancelSignal> make_cancel_signal() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return common::Error::code_only(codes::NATIVE_AUTH_UNAVAILABLE);
  auto shared = std::make_shared<cancel_detail::Shared>(fd);
  return CancelSignal{CancelSender(shared), CancelReceiver(shared)};
}

}  // namespace account

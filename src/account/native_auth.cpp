#include "account/native_auth.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>

#include "account/codes.h"
#include "host/atomic_file.h"
#include "common/random.h"
#include "common/utf8.h"
#include "host/runtime.h"
#include "platform/paths.h"

namespace account {
namespace {

// A store call that takes longer than this is treated as one that cannot
// complete; the desktop keychain gives up its own calls after 30 s.
constexpr std::chrono::seconds STORE_WAIT_BUDGET(45);

// A device id is at most 45 bytes; anything far larger is not one, and is not
// worth reading whole.
constexpr size_t DEVICE_ID_READ_LIMIT = 4096;

common::Error coded(const char* code) { return common::Error::code_only(code); }

template <typename T>
common::Result<T> on_blocking_pool(const std::shared_ptr<SecureStore>& store, const platform::Clock* clock,
                                   std::function<common::Result<T>(SecureStore&)> op,
                                   Deadline deadline = Deadline::never()) {
  auto promise = std::make_shared<std::promise<common::Result<T>>>();
  auto answer = promise->get_future();
  host::runtime::spawn_blocking([promise, store, op = std::move(op)] {
    try {
      promise->set_value(op(*store));
    } catch (...) {
      // Nothing of the exception is logged: a store's message might quote its data.
      promise->set_exception(std::current_exception());
    }
  });
  // From here only the task holds the promise, so a task the pool drops
  // unrun breaks it and the wait below ends at once.
  promise.reset();
  // The keychain's own budget, on the App's clock and in real time.
  const platform::TimeLimit store_limit(clock, STORE_WAIT_BUDGET);
  for (;;) {
    const bool caller_first = deadline.bounded() && deadline.limit->left() < store_limit.left();
    const platform::TimeLimit& first = caller_first ? *deadline.limit : store_limit;
    const bool passed = first.passed();
    if (answer.wait_for(passed ? std::chrono::milliseconds(0) : first.next_slice()) == std::future_status::ready) break;
    if (passed) return coded(caller_first ? DEADLINE_PASSED : codes::SECURE_STORAGE_UNAVAILABLE);
  }
  try {
    return answer.get();
  } catch (...) {
    return coded(codes::SECURE_STORAGE_UNAVAILABLE);
  }
}

enum class ReadResult { Read, Missing, Failed };

ReadResult read_small_file(const std::filesystem::path& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  std::string text;
  char buf[512];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ReadResult::Failed;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > DEVICE_ID_READ_LIMIT) break;  // certainly no UUID
  }
  ::close(fd);
  *out = std::move(text);
  return ReadResult::Read;
}

}  // namespace

NativeAuthState::NativeAuthState(std::shared_ptr<platform::Keychain> keychain, std::shared_ptr<platform::Clock> clock_,
                                 std::shared_ptr<platform::UrlOpener> url_opener_)
    : NativeAuthState(keychain_store(std::move(keychain)), std::move(clock_), nullptr, std::move(url_opener_)) {}

NativeAuthState::NativeAuthState(std::shared_ptr<SecureStore> store_, std::shared_ptr<platform::Clock> clock_,
                                 std::shared_ptr<GatewayState> gateway_,
                                 std::shared_ptr<platform::UrlOpener> url_opener_)
    : store(std::move(store_)),
      clock(std::move(clock_)),
      gateway(gateway_ ? std::move(gateway_) : std::make_shared<GatewayState>()),
      url_opener(std::move(url_opener_)),
      callback_receiver(std::make_shared<auth_callback::Receiver>()) {
  preparation.gate = std::make_shared<FifoGate>();
}

void NativeAuthState::set_account_listener(std::function<void(const ipc::AccountChange&)> listener) {
  std::lock_guard<std::mutex> lock(announce_mu_);
  listener_ = std::move(listener);
}

void NativeAuthState::queue_account_change(ipc::AccountChange change) {
  std::lock_guard<std::mutex> lock(announce_mu_);
  announcements_.push_back(std::move(change));
}

void NativeAuthState::deliver_account_changes() {
  std::unique_lock<std::mutex> lock(announce_mu_);
  // One deliverer at a time keeps the queue's order.
  if (delivering_) return;
  delivering_ = true;
  while (!announcements_.empty()) {
    ipc::AccountChange change = std::move(announcements_.front());
    announcements_.erase(announcements_.begin());
    auto listener = listener_;
    lock.unlock();
    if (listener) listener(change);
    lock.lock();
  }
  delivering_ = false;
}

common::Status NativeAuthState::current(uint64_t captured) const {
  if (auth_generation.load() != captured) return coded(codes::LOGIN_CANCELLED);
  return common::ok_status();
}

common::Result<std::optional<std::string>> NativeAuthState::storage_read(Deadline deadline) {
  return on_blocking_pool<std::optional<std::string>>(
      store, clock.get(), [](SecureStore& s) { return s.read(); }, deadline);
}

common::Status NativeAuthState::storage_write(const std::string& credential) {
  auto done = on_blocking_pool<bool>(store, clock.get(), [credential](SecureStore& s) -> common::Result<bool> {
    auto st = s.write(credential);
    if (!st) return st.take_error();
    return true;
  });
  if (!done) return done.take_error();
  return common::ok_status();
}

common::Status NativeAuthState::storage_clear() {
  auto done = on_blocking_pool<bool>(store, clock.get(), [](SecureStore& s) -> common::Result<bool> {
    auto st = s.clear();
    if (!st) return st.take_error();
    return true;
  });
  if (!done) return done.take_error();
  return common::ok_status();
}

common::Result<std::string> NativeAuthState::device_id() { return device_id_in(platform::app_data_dir()); }

common::Result<std::string> NativeAuthState::device_id_in(const std::optional<std::filesystem::path>& app_data_dir) {
  std::lock_guard<std::mutex> lock(control_lock);
  if (control.device_id) return *control.device_id;
  if (!app_data_dir) return coded(codes::NATIVE_AUTH_UNAVAILABLE);
  std::error_code ec;
  std::filesystem::create_directories(*app_data_dir, ec);
  if (ec) return coded(codes::NATIVE_AUTH_UNAVAILABLE);

  const auto path = *app_data_dir / DEVICE_ID_FILE;
  std::string text;
  switch (read_small_file(path, &text)) {
    case ReadResult::Failed:
      return coded(codes::NATIVE_AUTH_UNAVAILABLE);
    case ReadResult::Missing: {
      auto fresh = common::random_uuid_v4();
      if (!fresh) return coded(codes::NATIVE_AUTH_UNAVAILABLE);
      // A torn write would leave a file that fails every later sign-in with
      // "invalid_device_id"; the rename leaves either no file or a whole one.
      if (!host::write_file_atomically(path, *fresh)) return coded(codes::NATIVE_AUTH_UNAVAILABLE);
      text = std::move(*fresh);
      break;
    }
    case ReadResult::Read:
      if (!common::is_valid_utf8(text)) return coded(codes::NATIVE_AUTH_UNAVAILABLE);
      // Used exactly as written (upper case and braces included): the service
      // knows the device by these bytes.
      if (!native_auth::is_uuid(text)) return coded(codes::INVALID_DEVICE_ID);
      break;
  }
  control.device_id = text;
  return text;
}

common::Status NativeAuthState::commit_session(Control& control, const Session& session) {
  if (control.session) {
    const Session& held = *control.session;
    if (held.user.id != session.user.id || session.generation < held.generation) {
      return coded(codes::LOGIN_CANCELLED);
    }
  }
  control.session = session;
  return common::ok_status();
}

}  // namespace account

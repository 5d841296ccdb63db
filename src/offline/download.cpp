#include "offline/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <cstring>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "common/atomic_file.h"
#include "common/http_client.h"
#include "common/log.h"
#include "offline/codes.h"
#include "platform/time_limit.h"

namespace offline {
namespace {

namespace fs = std::filesystem;

// The body arrives in pieces of up to this size.
constexpr size_t RECEIVE_BUFFER_BYTES = 512 * 1024;
// Pieces of the body are gathered up to this size before they are written.
constexpr size_t WRITE_BUFFER_BYTES = 1024 * 1024;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

common::Error file_error(std::string_view what, const fs::path& path, const std::string& reason) {
  return common::Error(codes::FILE_ERROR, "Could not " + std::string(what) + " " + path.string() + ": " + reason + ".");
}

common::Error cancelled_error() { return common::Error(codes::CANCELLED, std::string(CANCELLED)); }

// Opens a file of the pack's folder that must be a regular file of its own:
// never through a symbolic link (O_NOFOLLOW), and never a pipe or a device,
// which the open must not wait on (O_NONBLOCK until fstat has seen a regular
// file). -1 with errno set otherwise; ELOOP for a link, EINVAL for another kind.
int open_regular(const fs::path& path, int flags, mode_t mode = 0) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    errno = err;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Why open_regular refused, in words.
std::string open_failure_text(int e) {
  if (e == ELOOP) return "it is a symbolic link";
  if (e == EINVAL || e == ENXIO) return "it is not a regular file";
  return errno_text(e);
}

// A file being written in order, through a buffer; every byte handed to
// write() reaches the file by close(), also when the download ends early.
class PartialWriter {
 public:
  explicit PartialWriter(fs::path path) : path_(std::move(path)) { buffer_.reserve(WRITE_BUFFER_BYTES); }
  ~PartialWriter() { (void)close(); }

  common::Status open(bool append) {
    // O_TRUNC waits for the check: a pipe or device in its place is refused untouched.
    fd_ = open_regular(path_, O_WRONLY | O_CREAT | (append ? O_APPEND : 0), 0666);
    if (fd_ < 0) return file_error("open", path_, open_failure_text(errno));
    if (!append && ::ftruncate(fd_, 0) != 0) {
      const int err = errno;
      ::close(fd_);
      fd_ = -1;
      return file_error("open", path_, errno_text(err));
    }
    return common::ok_status();
  }

  common::Status write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > WRITE_BUFFER_BYTES) {
      if (auto st = flush(); !st) return st;
    }
    if (bytes.size() >= WRITE_BUFFER_BYTES) return write_out(bytes);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return common::ok_status();
  }

  // Writes what is buffered and closes the file; later calls do nothing.
  common::Status close() {
    if (fd_ < 0) return common::ok_status();
    auto st = flush();
    if (::close(fd_) != 0 && st) st = file_error("write", path_, errno_text(errno));
    fd_ = -1;
    return st;
  }

 private:
  common::Status flush() {
    auto st = write_out(std::string_view(buffer_.data(), buffer_.size()));
    buffer_.clear();
    return st;
  }

  common::Status write_out(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return file_error("write", path_, errno_text(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return common::ok_status();
  }

  fs::path path_;
  int fd_ = -1;
  std::vector<char> buffer_;
};

// The body's bytes hashed and written on two threads of their own while the
// transfer goes on, so that receiving, hashing and writing overlap; the
// digest and the file each see every byte in order. The bytes are copied
// into blocks; a full pool of blocks holds the transfer back.
class StreamSink {
 public:
  StreamSink(PartialWriter& writer, common::Sha256& digest) : writer_(writer), digest_(digest) {
    for (size_t i = 0; i < SINK_BLOCKS; ++i) {
      blocks_.push_back(std::make_unique<Block>());
      blocks_.back()->bytes.resize(SINK_BLOCK_BYTES);
      free_.push_back(blocks_.back().get());
    }
    hasher_ = std::thread([this] { consume(to_hash_, [this](const Block& b) {
      digest_.update(b.bytes.data(), b.size);
    }); });
    writer_thread_ = std::thread([this] { consume(to_write_, [this](const Block& b) {
      if (write_failed_.load()) return;
      if (auto st = writer_.write(std::string_view(b.bytes.data(), b.size)); !st) {
        write_error_ = st.error();
        write_failed_.store(true);
      }
    }); });
  }
  ~StreamSink() { (void)finish(); }
  StreamSink(const StreamSink&) = delete;
  StreamSink& operator=(const StreamSink&) = delete;

  // False once a write failed (finish() tells the error); nothing more is taken then.
  bool add(std::string_view bytes) {
    while (!bytes.empty()) {
      if (write_failed_.load()) return false;
      if (current_ == nullptr) current_ = take_free();
      const size_t n = std::min(bytes.size(), current_->bytes.size() - current_->size);
      std::memcpy(current_->bytes.data() + current_->size, bytes.data(), n);
      current_->size += n;
      bytes.remove_prefix(n);
      if (current_->size == current_->bytes.size()) submit();
    }
    return !write_failed_.load();
  }

  // Waits until every byte added is hashed and written: the first write
  // error, if any. Later calls answer the same.
  common::Status finish() {
    if (!finished_) {
      finished_ = true;
      if (current_ != nullptr && current_->size > 0) submit();
      {
        std::lock_guard<std::mutex> lock(mu_);
        closing_ = true;
      }
      cv_.notify_all();
      hasher_.join();
      writer_thread_.join();
    }
    if (write_failed_.load()) return write_error_;
    return common::ok_status();
  }

 private:
  static constexpr size_t SINK_BLOCKS = 32;
  static constexpr size_t SINK_BLOCK_BYTES = 1024 * 1024;

  struct Block {
    std::vector<char> bytes;
    size_t size = 0;
    int holders = 0;  // consumers that have not finished with it
  };

  Block* take_free() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !free_.empty(); });
    Block* b = free_.back();
    free_.pop_back();
    b->size = 0;
    return b;
  }

  void submit() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      current_->holders = 2;
      to_hash_.push_back(current_);
      to_write_.push_back(current_);
    }
    current_ = nullptr;
    cv_.notify_all();
  }

  template <typename Work>
  void consume(std::deque<Block*>& queue, Work work) {
    while (true) {
      Block* b = nullptr;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return !queue.empty() || closing_; });
        if (queue.empty()) return;
        b = queue.front();
        queue.pop_front();
      }
      work(*b);
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (--b->holders == 0) free_.push_back(b);
      }
      cv_.notify_all();
    }
  }

  PartialWriter& writer_;
  common::Sha256& digest_;  // touched only by the hasher until finish()
  std::vector<std::unique_ptr<Block>> blocks_;
  Block* current_ = nullptr;  // being filled by add()
  bool finished_ = false;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Block*> free_;          // guarded by mu_
  std::deque<Block*> to_hash_;        // guarded by mu_
  std::deque<Block*> to_write_;       // guarded by mu_
  bool closing_ = false;              // guarded by mu_
  std::atomic<bool> write_failed_{false};
  common::Error write_error_;  // set by the writer thread before write_failed_

  std::thread hasher_;
  std::thread writer_thread_;
};

// A Content-Range value is visible ASCII text.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// How one address was tried.
struct Attempt {
  bool answered = false;                // a reply was taken (not a 4xx/5xx): no further address
  std::optional<common::Error> result;  // how the download ended, when not by a finished stream
  std::string failure;                  // why the address gave no usable reply
};

class Fetch {
 public:
  Fetch(const SetupScope& scope, const DownloadOptions& options, const PackFile& entry, const fs::path& partial,
        uint64_t base, uint64_t& offset, common::Sha256& digest)
      : scope_(scope), options_(options), entry_(entry), partial_(partial), base_(base), offset_(offset),
        digest_(digest) {}

  common::Status run() {
    common::http::ClientOptions o;
    o.connect_timeout_ms = options_.connect_timeout.count();
    o.read_timeout_ms = options_.read_timeout.count();
    o.max_redirects = options_.max_redirects;
    o.https_only = true;
    o.ca_file = options_.ca_file;
    o.receive_buffer_bytes = RECEIVE_BUFFER_BYTES;
    auto client = common::http::Client::create(o);
    if (!client) return client.error();

    std::vector<std::string> addresses = {entry_.url};
    if (entry_.fallback_url) addresses.push_back(*entry_.fallback_url);
    for (const auto& address : addresses) {
      Attempt attempt = try_address(*client, address);
      if (attempt.answered) {
        if (attempt.result) return *attempt.result;
        return common::ok_status();
      }
      if (attempt.result) return *attempt.result;  // cancelled before a reply
      common::write_err_line("[offline] download from " + address + " failed: " + attempt.failure);
    }
    return common::Error(codes::DOWNLOAD_UNREACHABLE, std::string(UNREACHABLE_TEXT));
  }

 private:
  Attempt try_address(const common::http::Client& client, const std::string& address) {
    Attempt attempt;
    common::http::Request request;
    request.url = address;
    if (offset_ > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(offset_) + "-"});

    std::optional<PartialWriter> writer;
    std::optional<StreamSink> sink;
    int refused_status = 0;
    // Progress reaches the status once an interval has run on the App's clock or in real time.
    const platform::Clock* clock = scope_.engine().options().clock.get();
    platform::TimeLimit next_report(clock, options_.progress_interval);

    common::http::Handlers handlers;
    handlers.cancelled = [&] { return scope_.superseded(); };
    handlers.on_head = [&](const common::http::ResponseHead& head) {
      if (head.status >= 400 && head.status <= 599) {
        refused_status = head.status;
        return common::http::Flow::Stop;
      }
      attempt.answered = true;
      if (head.status == 206) {
        const auto ranges = head.values("content-range");
        const std::string expected = "bytes " + std::to_string(offset_) + "-";
        if (ranges.empty() || !visible_ascii(ranges.front()) || !ranges.front().starts_with(expected)) {
          attempt.result = common::Error(codes::DOWNLOAD_INVALID_RESUME, std::string(INVALID_RESUME_TEXT));
          return common::http::Flow::Stop;
        }
      } else {
        // The whole file, also when a range was asked for: start again.
        offset_ = 0;
        digest_ = common::Sha256();
      }
      writer.emplace(partial_);
      if (auto st = writer->open(offset_ > 0); !st) {
        attempt.result = st.error();
        return common::http::Flow::Stop;
      }
      sink.emplace(*writer, digest_);
      return common::http::Flow::Continue;
    };
    handlers.on_body = [&](std::string_view chunk) {
      if (scope_.superseded()) {
        attempt.result = cancelled_error();
        return common::http::Flow::Stop;
      }
      if (offset_ + chunk.size() > entry_.bytes) {
        attempt.result = common::Error(codes::DOWNLOAD_TOO_LARGE, std::string(TOO_LARGE_TEXT));
        return common::http::Flow::Stop;
      }
      offset_ += chunk.size();
      if (!sink->add(chunk)) return common::http::Flow::Stop;  // the write error comes from finish()
      if (next_report.passed()) {
        scope_.update(change::downloaded(base_, offset_));
        next_report = platform::TimeLimit(clock, options_.progress_interval);
      }
      return common::http::Flow::Continue;
    };

    auto outcome = client.send(request, handlers);
    if (!attempt.answered) {
      if (outcome && *outcome == common::http::Outcome::Cancelled) {
        attempt.result = cancelled_error();
      } else if (refused_status != 0) {
        attempt.failure = "HTTP status " + std::to_string(refused_status);
      } else if (!outcome) {
        attempt.failure = outcome.error().message;
      } else {
        attempt.failure = "the reply ended without a status";
      }
      return attempt;
    }
    // The bytes received so far stay in the partial file, whatever ended the stream.
    common::Status closed = sink ? sink->finish() : common::ok_status();
    if (writer) {
      auto st = writer->close();
      if (closed) closed = st;
    }
    if (attempt.result) return attempt;
    if (outcome && *outcome == common::http::Outcome::Cancelled) {
      attempt.result = cancelled_error();
    } else if (!closed) {
      attempt.result = closed.error();  // a write failed (and stopped the stream)
    } else if (!outcome) {
      attempt.result = common::Error(codes::DOWNLOAD_PAUSED, std::string(PAUSED_TEXT));
    }
    return attempt;
  }

  const SetupScope& scope_;
  const DownloadOptions& options_;
  const PackFile& entry_;
  const fs::path& partial_;
  const uint64_t base_;
  uint64_t& offset_;
  common::Sha256& digest_;
};

}  // namespace

fs::path derived_path(const fs::path& file, std::string_view extension) {
  fs::path out = file;
  out.replace_extension(std::string(".") + std::string(extension));
  return out;
}

common::Result<common::Sha256> hash_prefix(const fs::path& file, uint64_t limit, const std::function<bool()>& cancelled) {
  const int fd = open_regular(file, O_RDONLY);
  if (fd < 0) return file_error("read", file, open_failure_text(errno));
  std::vector<char> buffer(HASH_BUFFER_BYTES);
  common::Sha256 digest;
  uint64_t remaining = limit;
  common::Status st;  // ok until something fails
  while (remaining > 0) {
    if (cancelled && cancelled()) {
      st = cancelled_error();
      break;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, buffer.size()));
    const ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      st = file_error("read", file, errno_text(errno));
      break;
    }
    if (n == 0) break;
    digest.update(buffer.data(), static_cast<size_t>(n));
    remaining -= static_cast<uint64_t>(n);
  }
  ::close(fd);
  if (!st) return st.error();
  return digest;
}

common::Result<std::string> hash_file(const fs::path& file, const std::function<bool()>& cancelled) {
  auto state = hash_prefix(file, UINT64_MAX, cancelled);
  if (!state) return state.error();
  return state->hex();
}

bool is_verified(const fs::path& file, const PackFile& entry) {
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status) || fs::file_size(file, ec) != entry.bytes || ec) return false;
  const int fd = open_regular(derived_path(file, VERIFIED_EXTENSION), O_RDONLY);
  if (fd < 0) return false;
  // A marker is 64 bytes; read one more so that a longer one never matches.
  std::string text(entry.sha256.size() + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return text == entry.sha256;
}

common::Status write_marker(const fs::path& file, const PackFile& entry) {
  const fs::path marker = derived_path(file, VERIFIED_EXTENSION);
  if (auto st = common::write_file_atomically(marker, entry.sha256); !st) {
    return file_error("write", marker, st.error().message);
  }
  return common::ok_status();
}

common::Status download_file(const SetupScope& scope, const DownloadOptions& options, const PackFile& entry,
                             const fs::path& file, uint64_t base) {
  const auto cancelled = [&scope] { return scope.superseded(); };
  std::error_code ec;

  // A complete file: proven by its marker, or by its digest (then marked).
  // Whatever stands in its place (a link, a pipe) is looked at itself, and
  // refused by the hashing below rather than read through.
  if (fs::exists(fs::symlink_status(file, ec)) && !ec) {
    if (is_verified(file, entry)) return common::ok_status();
    scope.update(change::phase(Phase::Verifying));
    auto digest = hash_file(file, cancelled);
    if (!digest) return digest.error();
    if (*digest == entry.sha256) return write_marker(file, entry);
    if (!fs::remove(file, ec) && ec) return file_error("remove", file, ec.message());
    scope.update(change::phase(Phase::Downloading));  // fetched again
  }

  // Resume from what an earlier download left.
  const fs::path partial = derived_path(file, PARTIAL_EXTENSION);
  uint64_t offset = 0;
  {
    const auto status = fs::symlink_status(partial, ec);
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
      return file_error("open", partial, fs::is_symlink(status) ? "it is a symbolic link" : "it is not a regular file");
    }
    const uint64_t size = fs::file_size(partial, ec);
    if (!ec) offset = size;
  }
  if (offset > entry.bytes) {
    if (!fs::remove(partial, ec) && ec) return file_error("remove", partial, ec.message());
    offset = 0;
  }
  common::Sha256 digest;
  if (offset > 0) {
    scope.update(change::phase(Phase::Verifying));
    auto prefix = hash_prefix(partial, offset, cancelled);
    if (!prefix) return prefix.error();
    digest = std::move(*prefix);
    scope.update(change::phase(Phase::Downloading));
  }

  if (offset < entry.bytes) {
    Fetch fetch(scope, options, entry, partial, base, offset, digest);
    if (auto st = fetch.run(); !st) return st;
  }

  // The final check.
  scope.update(change::phase(Phase::Verifying));
  if (offset != entry.bytes || digest.hex() != entry.sha256) {
    fs::remove(partial, ec);
    return common::Error(codes::DOWNLOAD_VERIFICATION_FAILED, std::string(VERIFICATION_FAILED_TEXT));
  }
  if (auto st = scope.check(); !st) return st;  // the proven partial file is taken next time without a request
  if (::rename(partial.c_str(), file.c_str()) != 0) return file_error("rename", partial, errno_text(errno));
  return write_marker(file, entry);
}

}  // namespace offline

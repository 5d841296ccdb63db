/*
 * Waits on a loopback port for the browser's sign-in callback and passes its URL on. start binds
 * the port and leaves the waiting to a job on the blocking pool; the job stores the URL for
 * take_url, calls the sink and then answers the browser. stop reaches the job through the running
 * slot. The URL and the slot have separate locks, never held together.
 */
#include "account/auth_callback_server.h"

#include <memory>
#include <mutex>

#include "account/callback_page.h"
#include "host/runtime.h"

namespace account::auth_callback {
namespace {

using native_auth::LoopbackListener;

// The target of a well-formed callback for this receiver, or nothing.
std::optional<std::string> callback_target(std::string_view head, const std::string& expected_host) {
  auto request = native_auth::read_callback_request(head);
  // The Host header must match the address and port exactly, so "localhost" with the right port is
  // refused.
  if (!request || request->host != expected_host) return std::nullopt;
  const std::string& target = request->target;
  const std::string_view path = native_auth::CALLBACK_PATH;
  if (target.compare(0, path.size(), path) != 0) return std::nullopt;
  // The prefix test alone would admit longer names: were the path "/cb", "/cb" and "/cb?x=1" pass
  // while "/cbx" stops here.
  if (target.size() > path.size() && target[path.size()] != '?') return std::nullopt;
  if (!native_auth::is_browser_target(target)) return std::nullopt;
  return target;
}

std::string success_response() {
  const std::string body = native_auth::auxiliary_page_body();
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

common::Result<std::string> Receiver::start(UrlSink sink, ReceiverSettings settings) {
  {
    // Cleared before binding, so a URL from an earlier run is gone even when this start fails.
    std::lock_guard<std::mutex> lock(url_mu_);
    url_.reset();
  }
  auto listener = LoopbackListener::bind_port(settings.port);
  if (!listener) {
    const char* what = listener.error().code == "bind_failed" ? "auth callback port unavailable: "
                                                              : "auth callback listener setup failed: ";
    return common::Error("auth_callback_unavailable", what + listener.error().message);
  }
  auto signal = make_cancel_signal();
  if (!signal) return common::Error("auth_callback_unavailable", "auth callback listener setup failed: no descriptor");

  const std::string origin = "http://127.0.0.1:" + std::to_string(listener->port());
  uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> lock(running_mu_);
    serial = ++next_serial_;
    // The port was free, so whatever receiver the slot names has ended.
    running_ = Running{serial, std::move(signal->sender)};
  }

  struct Job {
    std::shared_ptr<Receiver> owner;
    LoopbackListener listener;
    CancelReceiver cancel;
    UrlSink sink;
    ReceiverSettings settings;
    std::string origin;
    uint64_t serial;
  };
  // The job shares ownership of the receiver, which therefore lives until the job ends;
  // shared_from_this requires that a shared_ptr already owns it.
  auto job = std::make_shared<Job>(
      Job{shared_from_this(), std::move(*listener), std::move(signal->receiver), std::move(sink), std::move(settings), origin, serial});
  host::runtime::spawn_blocking([job] {
    const std::string host = job->origin.substr(std::string_view("http://").size());
    auto received = native_auth::wait_for_callback(
        std::move(job->listener), [host](std::string_view head) { return callback_target(head, host); }, job->cancel,
        platform::TimeLimit(job->settings.clock.get(), job->settings.wait_limit), job->settings.connection);
    if (received) {
      const std::string url = job->origin + received->value;
      {
        std::lock_guard<std::mutex> lock(job->owner->url_mu_);
        job->owner->url_ = url;
      }
      // The URL is stored and its lock released first, so the sink may call take_url. The browser
      // gets its page only after the sink returns.
      if (job->sink) job->sink(url);
      received->connection.respond(success_response(), job->settings.page_budget);
    }
    {
      std::lock_guard<std::mutex> lock(job->owner->running_mu_);
      auto& running = job->owner->running_;
      // An old job can end after a new start has filled the slot: job 1 then finds serial 2 and
      // leaves it, so stop still reaches the new job.
      if (running && running->serial == job->serial) running.reset();
    }
    // Runs after a timeout or a cancellation too, when no URL was stored.
    if (job->settings.finished) job->settings.finished();
  });
  return origin + std::string(native_auth::CALLBACK_PATH);
}

std::optional<std::string> Receiver::take_url() {
  std::lock_guard<std::mutex> lock(url_mu_);
  std::optional<std::string> url = std::move(url_);
  // Moving from an optional leaves it engaged, so without the reset a second call would return a
  // moved-from string instead of nothing.
  url_.reset();
  return url;
}

void Receiver::stop() {
  std::lock_guard<std::mutex> lock(running_mu_);
  // Only signals; the job empties the slot itself when it ends, and stop does not wait for that.
  if (running_) running_->cancel.cancel();
}

}  // namespace account::auth_callback

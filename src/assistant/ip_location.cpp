/*
 * Finds an approximate place by asking a geolocation service and remembers the last success.
 * lookup does the work on the calling thread: cache, GET, decoding, status, JSON, fields, then the
 * cache again, and the first step that fails decides the error text. locate runs lookup on the
 * blocking pool and waits on a shared record until the lookup's result or the timer arrives. The
 * cache entry is the Locator's only changing state, locked briefly at the two ends of lookup.
 */
#include "assistant/ip_location.h"

#include <charconv>
#include <condition_variable>
#include <vector>

#include <boost/beast/http/status.hpp>
#include <nlohmann/json.hpp>

#include "assistant/codes.h"
#include "common/charset.h"
#include "common/strict_json.h"
#include "host/runtime.h"
#include "text/unicode.h"

namespace assistant::ip_location {
namespace {

namespace sj = common::strict_json;

common::Error failed(std::string message) { return common::Error(codes::IP_LOCATION, std::move(message)); }

std::string trimmed_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return std::string(text::unicode::trim(it->get_ref<const std::string&>()));
}

}  // namespace

common::Result<ApproximateLocation> parse_ip_location(const nlohmann::json& value) {
  // value() throws on anything but an object, so is_object has to be tested first. A missing
  // "success" reads as null and counts as a failure.
  const bool success = value.is_object() && sj::as_bool(value.value("success", nlohmann::json())) == true;
  if (!success) {
    if (value.is_object()) {
      if (auto it = value.find("message"); it != value.end() && it->is_string()) return failed(it->get<std::string>());
    }
    return failed("unsuccessful response");
  }
  const auto number = [&](const char* key) -> std::optional<double> {
    auto it = value.find(key);
    return it == value.end() ? std::nullopt : sj::as_number(*it);
  };
  const auto latitude = number("latitude");
  if (!latitude) return failed("missing latitude");
  const auto longitude = number("longitude");
  if (!longitude) return failed("missing longitude");
  std::string label;
  for (const char* key : {"city", "region", "country"}) {
    std::string part = trimmed_text(value, key);
    if (part.empty()) continue;
    // The separator waits until the label has text, so a skipped part leaves no stray comma:
    // "Zürich", "" and "Switzerland" give "Zürich, Switzerland".
    if (!label.empty()) label += ", ";
    label += part;
  }
  if (label.empty()) label = coordinate_text(*latitude) + ", " + coordinate_text(*longitude);
  return ApproximateLocation{std::move(label), *latitude, *longitude};
}

std::string coordinate_text(double degrees) {
  // Tiny numbers are the longer case: 5e-324 in fixed form takes 326 characters, which fits as
  // well.
  char buffer[400];  // the fixed form of the largest double has 309 digits
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, degrees, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

std::string status_text(int status) {
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  // Beast answers an unlisted code with a text in angle brackets, and the leading '<' tells it
  // from a real phrase: 299 becomes "299 <unknown status code>".
  const bool known = !reason.empty() && reason.front() != '<';
  return std::to_string(status) + " " + (known ? std::string(reason) : std::string("<unknown status code>"));
}

Locator::Locator(std::string base_url) : base_url_(std::move(base_url)) {}

common::Result<ApproximateLocation> Locator::lookup(const common::http::Client& client, const platform::Clock& clock,
                                                    const std::function<bool()>& abandoned) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (entry_) {
      // The cast drops the fraction, so an entry 1799.9 s old counts as 1799 and still serves,
      // while one of 1800 s does not. Callers that find no fresh entry at the same time each send
      // their own request.
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - entry_->fetched);
      if (age < CACHE_LIFETIME) return entry_->location;
    }
  }

  std::string base = base_url_;
  while (!base.empty() && base.back() == '/') base.pop_back();
  common::http::Request request;
  request.url = base + "/";
  request.max_body_bytes = MAX_REPLY_BYTES;
  std::optional<int> status;
  std::vector<std::string> content_types;
  std::string bytes;
  common::http::Handlers handlers;
  handlers.on_head = [&](const common::http::ResponseHead& head) {
    status = head.status;
    for (auto value : head.values("content-type")) content_types.emplace_back(value);
    return common::http::Flow::Continue;
  };
  handlers.on_body = [&](std::string_view chunk) {
    bytes.append(chunk);
    return common::http::Flow::Continue;
  };
  if (abandoned) handlers.cancelled = abandoned;
  auto outcome = client.send(request, handlers);
  // The order of these checks picks the text. Cancellation comes first, so an abandoned lookup
  // reads "timed out" even if the head had arrived; then no head at all; then an exchange that
  // broke off after the head.
  if (outcome && *outcome == common::http::Outcome::Cancelled) return failed("timed out");
  if (!status) return failed("ip lookup: " + (outcome ? std::string("no reply") : outcome.error().message));
  if (!outcome) return failed("ip lookup body: " + outcome.error().message);

  // These are views into content_types, which must stay unchanged until decode_body is done.
  const std::vector<std::string_view> types(content_types.begin(), content_types.end());
  auto body = common::charset::decode_body(bytes, types);
  if (!body) return failed("ip lookup body: " + body.error().message);
  // Tested after decoding because the error quotes the body as text; a body that cannot be decoded
  // is reported as such, whatever the status.
  if (*status < 200 || *status > 299) return failed("ip lookup HTTP " + status_text(*status) + ": " + *body);
  auto value = sj::parse(*body);
  if (!value) return failed("ip lookup JSON: " + value.error().message);
  auto location = parse_ip_location(*value);
  if (!location) return location;
  if (abandoned && abandoned()) return location;  // the caller is gone: the cache stays as it was
  std::lock_guard<std::mutex> lock(mu_);
  entry_ = Entry{clock.steady_now(), *location};
  return location;
}

common::Result<ApproximateLocation> Locator::locate(std::shared_ptr<Locator> self, common::http::Client client,
                                                    std::shared_ptr<platform::Clock> clock,
                                                    std::chrono::milliseconds bound) {
  // Shared by the caller, the timer and the pool task, and held by shared_ptr because the task can
  // still be running after locate has returned. mu guards both result and abandoned.
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<common::Result<ApproximateLocation>> result;
    bool abandoned = false;
  };
  auto wait = std::make_shared<Wait>();
  const auto give_up = [wait] {
    std::lock_guard<std::mutex> lock(wait->mu);
    wait->abandoned = true;
    wait->cv.notify_all();
  };
  // Started before the task is queued, so time spent waiting for a pool thread counts against
  // bound.
  const platform::TimerId timer = clock->after(bound, give_up);
  host::runtime::spawn_blocking([self = std::move(self), client = std::move(client), clock, wait] {
    auto result = self->lookup(client, *clock, [wait] {
      std::lock_guard<std::mutex> lock(wait->mu);
      return wait->abandoned;
    });
    // Locked only after lookup has returned: its polls of the predicate take the same mutex, and a
    // std::mutex must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(wait->mu);
    wait->result = std::move(result);
    wait->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(wait->mu);
  wait->cv.wait(lock, [&] { return wait->result.has_value() || wait->abandoned; });
  // If the timer fired before this thread woke, the time-out wins even when a result is there.
  if (wait->result && !wait->abandoned) {
    // give_up locks the same mutex, so it is released before the timer is cancelled. The result is
    // written once, which lets it be moved out without the lock.
    lock.unlock();
    clock->cancel(timer);
    return std::move(*wait->result);
  }
  wait->abandoned = true;
  return failed("timed out");
}

}  // namespace assistant::ip_location

// Requests to the account service: one client configuration, the reply
// readers, the failure codes and the trace line written for each request.
//
//   auto client = account::native_auth::http();                  // per command or task; nothing pooled
//   if (!client) return client.error();                         // "native_auth_unavailable"
//   auto req = client->request("POST", "/api/capability");       // base address + path
//   client->bearer(req, credential);                             // "Authorization", marked sensitive
//   auto reply = account::native_auth::bounded_reply(*client, req, "capability", 16384);
//   if (!reply) return reply.error();                            // one code of codes.h
//   use(reply->status, reply->value);
//
// Rules every request follows:
// - https only; redirects are not followed (a 3xx is an ordinary reply);
//   connecting is limited to 5 s and the whole request, until the last body
//   byte, to 12 s.
// - A reply is read only when its "Content-Type" is "application/json" (a
//   parameter after ";" allowed), and only up to the request's byte limit.
// - bounded_reply writes one trace line (trace() below):
//     [HH:MM:SS.mmm] [native-auth] operation=<label> status=<status> code=<code> ms=<elapsed>
//   Callers of json_reply write theirs with trace() (typed-request rule below).
// - Failures reach callers as the coarse codes "native_auth_unavailable",
//   "invalid_auth_response" or "reauth_required" (message = code); the precise
//   reason ("invalid_content_type", "response_too_large", "invalid_json",
//   "transport_*") appears only in the trace. No line ever carries a
//   credential or a body.
//
// Blocking (up to the 12 s budget): call on the blocking pool, never on the
// main thread. Reentrant; nothing is shared between calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/deadline.h"
#include "common/http_client.h"
#include "common/result.h"
#include "platform/time_limit.h"

namespace account::native_auth {

// Where the account service is and how to reach it.
struct ServiceSettings {
  std::string base_url;             // an https origin without a trailing slash
  std::string ca_file;              // empty: the system store (tests name their CA)
  int64_t connect_timeout_ms = 5000;
  int64_t total_timeout_ms = 12000;

  // The configured service (config::endpoints(), SORVANE_ACCOUNT_BASE_URL),
  // trusted through the system store, or a test's CA (host::test_ca_file).
  static ServiceSettings configured();
};

// One request's client: the HTTP client and the base address.
class ServiceClient {
 public:
  ServiceClient(common::http::Client http, std::string base_url,
                std::shared_ptr<const platform::Clock> clock = nullptr)
      : http_(std::move(http)), base_url_(std::move(base_url)), clock_(std::move(clock)) {}

  // A request to base address + `path` (appended literally).
  common::http::Request request(std::string method, std::string_view path) const;
  // Adds "Authorization: Bearer <credential>", marked sensitive.
  static void bearer(common::http::Request& request, std::string_view credential);
  // Serialises `body` as the request's JSON body, with "Content-Type:
  // application/json" unless the request already names a content type.
  static void json_body(common::http::Request& request, const nlohmann::json& body);

  const common::http::Client& http() const { return http_; }
  const std::string& base_url() const { return base_url_; }
  // The clock the trace lines' times are read on (null: real time).
  const platform::Clock* clock() const { return clock_.get(); }
  // A span starting now on that clock.
  platform::Stopwatch stopwatch() const { return platform::Stopwatch(clock_.get()); }

  // Requests sent after this is set end when `deadline` passes, in flight
  // included (checked at least once a second); they then fail with
  // DEADLINE_PASSED and write no trace line.
  void set_deadline(Deadline deadline) { deadline_ = deadline; }
  const Deadline& deadline() const { return deadline_; }

 private:
  common::http::Client http_;
  std::string base_url_;
  std::shared_ptr<const platform::Clock> clock_;
  Deadline deadline_;
};

// Builds the client for one command or task, timing its trace lines on
// `clock` (the App's; null: real time); "native_auth_unavailable" when it
// cannot be built.
common::Result<ServiceClient> http(const ServiceSettings& settings = ServiceSettings::configured(),
                                   std::shared_ptr<const platform::Clock> clock = nullptr);

struct Reply {
  uint16_t status = 0;
  nlohmann::json value;
};

// Sends the request and reads the reply of any status: content type, at most
// `limit` body bytes, one strict JSON value. Writes exactly one trace line
// (none when the client's deadline ended the request).
// Failures: "native_auth_unavailable" (no response, or the body could not be
// read), "invalid_auth_response" (content type, size or JSON).
common::Result<Reply> bounded_reply(const ServiceClient& client, const common::http::Request& request,
                                    std::string_view operation, size_t limit);

// For typed requests: the reply body's bytes, read only for a 2xx status with
// the JSON content type and within `limit`. Writes no trace line. Failures:
// the transport code ("transport_*") when no response arrived or the body
// could not be read; "reauth_required" for 401 and "native_auth_unavailable"
// for any other non-2xx (the body is not read); "invalid_auth_response" for
// the content type or the size.
common::Result<std::string> json_reply_body(const ServiceClient& client, const common::http::Request& request,
                                            size_t limit);

// json_reply_body, then `read` (bytes -> record). A reader failure becomes
// "invalid_auth_response". The caller writes the trace line with
// trace_typed_success or trace_typed_failure, which also turns a transport
// code into "native_auth_unavailable".
template <typename Read>
auto json_reply(const ServiceClient& client, const common::http::Request& request, size_t limit, Read&& read)
    -> decltype(read(std::string_view())) {
  auto body = json_reply_body(client, request, limit);
  if (!body) return body.take_error();
  auto record = read(std::string_view(*body));
  if (!record) return common::Error::code_only("invalid_auth_response");
  return record;
}

// The typed-request rule: a trace line for the outcome of json_reply, and the
// code the caller reports. Success: status "200", code "ok". A transport code:
// status "none", that code, and the caller reports "native_auth_unavailable".
// Any other failure: status "-", the failure's code, reported unchanged.
common::Error trace_typed_failure(std::string_view operation, const platform::Stopwatch& start,
                                  const common::Error& failure);
void trace_typed_success(std::string_view operation, const platform::Stopwatch& start);

// Sends POST base + "/auth/logout" with the credential as bearer and no body,
// and returns once the reply arrived or the request failed. The reply is not
// read, failures are not reported, nothing is traced.
void revoke(const ServiceClient& client, std::string_view credential);

// ---- the rules, as pure functions ----

// True when the value holds only tab and bytes 0x20..0x7E and the part before
// the first ";" is exactly "application/json" (case-sensitive, no spaces
// around it).
bool is_json_content_type(std::string_view value);

// The public code of a reply value's member "error" (the failure language of
// account operations); "native_auth_unavailable" for anything not listed.
std::string_view public_code(const nlohmann::json& reply);
// For trace lines of non-2xx replies: the four diagnostic texts as they are,
// otherwise the public code.
std::string_view diagnostic_code(const nlohmann::json& reply);
// The transport code of a failure: its own code when it is one of
// "transport_timeout", "transport_connect", "transport_body", otherwise
// "transport_failed".
std::string_view transport_code(const common::Error& failure);

// "operation=<label> status=<status> code=<code> ms=<elapsed>", the elapsed
// time in whole milliseconds, truncated.
std::string trace_text(std::string_view operation, std::chrono::nanoseconds elapsed, std::string_view status,
                       std::string_view code);
// Traces "[ts] [native-auth] " + trace_text (host::trace): debug level for
// code "ok", a warning (standard error) otherwise.
void trace(std::string_view operation, const platform::Stopwatch& start, std::string_view status,
           std::string_view code);

}  // namespace account::native_auth

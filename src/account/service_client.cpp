/*
 * Sends requests to the account service and turns what comes back into a reply or a failure code.
 * Both reply readers go through exchange(), whose head callback decides whether the body is read
 * at all; they then judge the deadline first, the transport next and the content last.
 * bounded_reply() traces the precise reason itself and returns a coarse code, while
 * json_reply_body() hands its code back for trace_typed_failure() to trace and translate. The
 * codes taken from a reply's "error" member are matched against fixed tables, so text from the
 * service is not passed on as a code.
 */
#include "account/service_client.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "account/codes.h"
#include "common/log.h"
#include "common/strict_json.h"
#include "config/endpoints.h"
#include "host/dev_log.h"
#include "host/test_control.h"

namespace account::native_auth {
namespace {

using common::http::Flow;
using common::http::Outcome;
using common::http::ResponseHead;

bool is_2xx(int status) { return status >= 200 && status <= 299; }

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // The cast is needed because tolower is undefined for negative values, which a plain char
    // above 0x7F can have.
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// Exactly one Content-Type, and a JSON one. Two would leave it open which the
// service meant.
bool head_has_json_type(const ResponseHead& head) {
  auto values = head.values("content-type");
  return values.size() == 1 && is_json_content_type(values.front());
}

bool has_header(const common::http::Request& request, std::string_view lower_name) {
  return std::any_of(request.headers.begin(), request.headers.end(), [&](const common::http::Header& h) {
    // Equal lengths turn the prefix test into a whole-name comparison, so "Content-Type-Extra"
    // does not count as "content-type".
    return h.name.size() == lower_name.size() && starts_with_ci(h.name, lower_name);
  });
}

common::Error coded(const char* code) { return common::Error::code_only(code); }

// Nothing when the client has no deadline, so the transfer is not polled for it.
std::function<bool()> cancel_check(const ServiceClient& client) {
  if (!client.deadline().bounded()) return nullptr;
  // The deadline is captured by value, so a later set_deadline() on the client does not affect a
  // check already handed out.
  return [deadline = client.deadline()] { return deadline.passed(); };
}

// What one request brought back, for the readers below to judge.
struct Exchange {
  common::Result<Outcome> sent = Outcome::Completed;
  std::optional<int> status;  // nothing: no head arrived
  bool wrong_type = false;    // the head stopped the call for its content type
  std::string body;
};

// Sends the request with the reply body limited to `limit` bytes. The body is
// read only under a JSON content type; with `read_refusals` false a non-2xx
// head stops the call before its type is even looked at.
Exchange exchange(const ServiceClient& client, const common::http::Request& request, size_t limit,
                  bool read_refusals) {
  common::http::Request bounded = request;
  bounded.max_body_bytes = limit;
  Exchange ex;
  common::http::Handlers handlers;
  handlers.on_head = [&](const ResponseHead& head) {
    // Recorded before either early stop, so the callers can still judge and trace the status of a
    // reply whose body was not read.
    ex.status = head.status;
    if (!read_refusals && !is_2xx(head.status)) return Flow::Stop;
    if (!head_has_json_type(head)) {
      ex.wrong_type = true;
      return Flow::Stop;
    }
    return Flow::Continue;
  };
  // Like the head callback, this writes into the local `ex` by reference, so the handlers must not
  // be used after this function returns.
  handlers.on_body = [&](std::string_view chunk) {
    ex.body.append(chunk);
    return Flow::Continue;
  };
  handlers.cancelled = cancel_check(client);
  ex.sent = client.http().send(bounded, handlers);
  return ex;
}

}  // namespace

ServiceSettings ServiceSettings::configured() {
  ServiceSettings s;
  s.base_url = config::endpoints().account_service;
  s.ca_file = host::test_ca_file();
  return s;
}

common::http::Request ServiceClient::request(std::string method, std::string_view path) const {
  common::http::Request r;
  r.method = std::move(method);
  r.url = base_url_ + std::string(path);
  return r;
}

void ServiceClient::bearer(common::http::Request& request, std::string_view credential) {
  // This appends without looking for an earlier Authorization header, so call it once per request.
  request.headers.push_back({"Authorization", "Bearer " + std::string(credential), /*sensitive=*/true});
}

void ServiceClient::json_body(common::http::Request& request, const nlohmann::json& body) {
  request.body = body.dump();
  // A caller that wants its own content type must add it before this call; added afterwards, it
  // would be a second header beside the default one.
  if (!has_header(request, "content-type")) request.headers.push_back({"Content-Type", "application/json"});
}

common::Result<ServiceClient> http(const ServiceSettings& settings, std::shared_ptr<const platform::Clock> clock) {
  if (!starts_with_ci(settings.base_url, "https://")) {
    common::log_err("native-auth", "the account service address is not an https address; nothing is sent");
    return coded(codes::NATIVE_AUTH_UNAVAILABLE);
  }
  common::http::ClientOptions options;
  options.connect_timeout_ms = settings.connect_timeout_ms;
  options.total_timeout_ms = settings.total_timeout_ms;
  options.https_only = true;
  options.ca_file = settings.ca_file;
  auto client = common::http::Client::create(std::move(options));
  if (!client) return coded(codes::NATIVE_AUTH_UNAVAILABLE);
  return ServiceClient(std::move(*client), settings.base_url, std::move(clock));
}

common::Result<Reply> bounded_reply(const ServiceClient& client, const common::http::Request& request,
                                    std::string_view operation, size_t limit) {
  const auto start = client.stopwatch();
  // Refusals are read too, and their type checked first, so an HTML error
  // page reads as what it is.
  auto ex = exchange(client, request, limit, /*read_refusals=*/true);
  const auto& sent = ex.sent;
  // Abandoned by the caller's deadline: the caller reports that, not this request.
  if (sent && *sent == Outcome::Cancelled) return coded(DEADLINE_PASSED);
  const std::string status_text = ex.status ? std::to_string(*ex.status) : "none";

  if (!sent) {
    // An oversized body arrives as a send error, but the service did answer, so it counts as an
    // invalid response and not as an unreachable service. This test has to precede
    // transport_code(), which would flatten the code to "transport_failed".
    if (sent.error().code == "response_too_large") {
      trace(operation, start, status_text, "response_too_large");
      return coded(codes::INVALID_AUTH_RESPONSE);
    }
    trace(operation, start, status_text, transport_code(sent.error()));
    return coded(codes::NATIVE_AUTH_UNAVAILABLE);
  }
  // This has to come before the Completed test below: a stop for the content type also ends with
  // another outcome, and would otherwise be traced as "transport_failed" and reported as an
  // unavailable service.
  if (ex.wrong_type) {
    trace(operation, start, status_text, "invalid_content_type");
    return coded(codes::INVALID_AUTH_RESPONSE);
  }
  if (*sent != Outcome::Completed) {  // nothing else stops or cancels this call
    trace(operation, start, status_text, "transport_failed");
    return coded(codes::NATIVE_AUTH_UNAVAILABLE);
  }
  auto value = common::strict_json::parse(ex.body);
  if (!value) {
    trace(operation, start, status_text, "invalid_json");
    return coded(codes::INVALID_AUTH_RESPONSE);
  }
  const int status = ex.status.value_or(0);
  // A refusal with a JSON body is still a successful Reply. A 403 carrying
  // {"error":"account_forbidden"} is traced with that code and returned with status 403, so
  // callers must check the status themselves.
  trace(operation, start, status_text, is_2xx(status) ? "ok" : diagnostic_code(*value));
  return Reply{static_cast<uint16_t>(status), std::move(*value)};
}

common::Result<std::string> json_reply_body(const ServiceClient& client, const common::http::Request& request,
                                            size_t limit) {
  // The body of a refusal is never read.
  auto ex = exchange(client, request, limit, /*read_refusals=*/false);
  const auto& sent = ex.sent;
  if (sent && *sent == Outcome::Cancelled) return coded(DEADLINE_PASSED);
  if (!sent) {
    if (sent.error().code == "response_too_large") return coded(codes::INVALID_AUTH_RESPONSE);
    // Kept as a transport code here, so that trace_typed_failure() can still trace the precise
    // reason before it reports the coarse one.
    return common::Error::code_only(std::string(transport_code(sent.error())));
  }
  // The status is judged before the content type, in the same order as the head callback: a 401
  // with an HTML page means sign in again, not an invalid response. `wrong_type` can only be set
  // here for a 2xx.
  if (*sent == Outcome::Stopped) {
    const int status = ex.status.value_or(0);
    if (status == 401) return coded(codes::REAUTH_REQUIRED);
    if (!is_2xx(status)) return coded(codes::NATIVE_AUTH_UNAVAILABLE);
    if (ex.wrong_type) return coded(codes::INVALID_AUTH_RESPONSE);
  }
  if (*sent != Outcome::Completed) return common::Error::code_only("transport_failed");
  return std::move(ex.body);
}

common::Error trace_typed_failure(std::string_view operation, const platform::Stopwatch& start,
                                  const common::Error& failure) {
  // rfind with position 0 tests for a prefix. "transport_timeout" is traced with status "none" and
  // reported as unavailable; "reauth_required" is traced with status "-" and reported as it is.
  if (failure.code.rfind("transport_", 0) == 0) {
    trace(operation, start, "none", failure.code);
    return coded(codes::NATIVE_AUTH_UNAVAILABLE);
  }
  trace(operation, start, "-", failure.code);
  return common::Error::code_only(failure.code);
}

void trace_typed_success(std::string_view operation, const platform::Stopwatch& start) {
  // Always "200", whichever 2xx status came.
  trace(operation, start, "200", "ok");
}

void revoke(const ServiceClient& client, std::string_view credential) {
  auto request = client.request("POST", "/auth/logout");
  ServiceClient::bearer(request, credential);
  common::http::Handlers handlers;
  // The arrival of the head is all this call waits for, so the transfer is stopped there whatever
  // the status.
  handlers.on_head = [](const ResponseHead&) { return Flow::Stop; };
  (void)client.http().send(request, handlers);
}

bool is_json_content_type(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  // Without a ";" find gives npos and substr keeps the whole value. "application/json;
  // charset=utf-8" passes, while "application/json ;charset=utf-8" fails on the space left before
  // the semicolon.
  return value.substr(0, value.find(';')) == "application/json";
}

// The result refers to constants, not into `reply`, so it stays valid after the reply is gone.
// Most rows map a text to itself; "invalid_session" is the one that changes, to "reauth_required".
// A reply that is no object, or whose "error" is missing or not a string, falls through to the
// default.
std::string_view public_code(const nlohmann::json& reply) {
  static constexpr std::pair<std::string_view, std::string_view> TABLE[] = {
      {"invalid_request", "invalid_request"},
      {"request_too_large", "request_too_large"},
      {"reauth_required", "reauth_required"},
      {"invalid_session", "reauth_required"},
      {"account_forbidden", "account_forbidden"},
      {"account_conflict", "account_conflict"},
      {"account_rate_limited", "account_rate_limited"},
      {"account_rejected", "account_rejected"},
      {"account_unavailable", "account_unavailable"},
      {"rate_limited", "rate_limited"},
      {"invalid_recipient", "invalid_recipient"},
      {"share_limit", "share_limit"},
  };
  if (reply.is_object()) {
    auto it = reply.find("error");
    if (it != reply.end() && it->is_string()) {
      const auto& text = it->get_ref<const std::string&>();
      for (const auto& [error, code] : TABLE) {
        if (text == error) return code;
      }
    }
  }
  return codes::NATIVE_AUTH_UNAVAILABLE;
}

// The extra texts matter for diagnosis only: "not_found" appears as such in the trace, while
// public_code() turns it into the general unavailable code.
std::string_view diagnostic_code(const nlohmann::json& reply) {
  static constexpr std::string_view DIAGNOSTIC[] = {"not_found", "auth_unavailable", "upstream_unavailable",
                                                     "session_refresh_required"};
  if (reply.is_object()) {
    auto it = reply.find("error");
    if (it != reply.end() && it->is_string()) {
      const auto& text = it->get_ref<const std::string&>();
      for (std::string_view d : DIAGNOSTIC) {
        if (text == d) return d;
      }
    }
  }
  return public_code(reply);
}

// Returns the table's own entry and not a view of `failure.code`, so the result may outlive the
// error.
std::string_view transport_code(const common::Error& failure) {
  static constexpr std::string_view KNOWN[] = {"transport_timeout", "transport_connect", "transport_body"};
  for (std::string_view k : KNOWN) {
    if (failure.code == k) return k;
  }
  return "transport_failed";
}

std::string trace_text(std::string_view operation, std::chrono::nanoseconds elapsed, std::string_view status,
                       std::string_view code) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  std::string line = "operation=";
  line += operation;
  line += " status=";
  line += status;
  line += " code=";
  line += code;
  line += " ms=";
  // The clock can be supplied by the caller, so a negative span is possible and is written as 0.
  // Otherwise the cast above truncates: 1,999,999 ns gives 1.
  line += std::to_string(ms < 0 ? 0 : ms);
  return line;
}

void trace(std::string_view operation, const platform::Stopwatch& start, std::string_view status,
           std::string_view code) {
  // A success is routine (debug level); anything else is a warning.
  host::trace(code == "ok" ? host::TraceLevel::Debug : host::TraceLevel::Warning, "native-auth",
              trace_text(operation, start.elapsed(), status, code));
}

}  // namespace account::native_auth

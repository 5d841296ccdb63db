/*
 * Checks a request and hands it to the transport, which lives in a separately loaded module
 * reached through net::entry. Client::create loads and starts that transport, and send relies on
 * it having done so. send refuses a bad address, method, body or header before the transport sees
 * any of it.
 */
#include "common/http_client.h"

#include <algorithm>
#include <cctype>

#include "common/media_module.h"
#include "common/net_entry.h"

namespace common::http {
namespace {

// Only `s` is lowered, so `prefix` must be given in lower case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// RFC 9110 token characters: what a method or header name may hold.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  static constexpr std::string_view EXTRA = "!#$%&'*+-.^_`|~";
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || EXTRA.find(c) != std::string_view::npos;
  });
}

// A value with CR, LF or NUL would let it write further header lines.
bool is_safe_value(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

}  // namespace

common::Result<const net::Entry*> net::entry() {
  auto found = common::media_module::entry("sorvane_net_http", common::media_module::NET_FILE_NAME);
  if (!found) return found.error();
  // The module hands back an untyped symbol; it is cast to a function without arguments, whose
  // call yields the Entry.
  return reinterpret_cast<const Entry* (*)()>(*found)();
}

std::vector<std::string_view> ResponseHead::values(std::string_view lower_name) const {
  std::vector<std::string_view> out;
  for (const auto& [name, value] : headers) {
    // An exact comparison, as stored names are already lower case. The views point into `headers`,
    // so the ResponseHead must outlive them.
    if (name == lower_name) out.emplace_back(value);
  }
  return out;
}

common::Result<Client> Client::create(ClientOptions options) {
  auto transport = net::entry();
  if (!transport) return common::Error("client_unavailable", transport.error().message);
  // Started here so that a missing TLS support shows up at creation and not at the first send.
  if (!(*transport)->start()) {
    return common::Error("client_unavailable", "the HTTP library could not start with TLS support");
  }
  return Client(std::move(options));
}

common::Result<Outcome> Client::send(const Request& request, const Handlers& handlers) const {
  if (options_.https_only ? !starts_with_ci(request.url, "https://")
                          : !(starts_with_ci(request.url, "https://") || starts_with_ci(request.url, "http://"))) {
    return common::Error("insecure_url", options_.https_only ? "only https addresses are allowed"
                                                             : "only http and https addresses are allowed");
  }
  if (!is_token(request.method)) return common::Error("invalid_request", "malformed request method");
  // A stream excludes even an empty `body`, since the optional is tested and not its length.
  if (request.body_stream && (request.body || !request.body_stream->read)) {
    return common::Error("invalid_request", request.body ? "a request has either a body or a stream"
                                                         : "a streamed body without a reader");
  }
  for (const auto& h : request.headers) {
    if (!is_token(h.name)) return common::Error("invalid_request", "malformed header name");
    if (!is_safe_value(h.value)) {
      // The message gives the header's name but not its value, which may be a credential.
      return common::Error("invalid_request", "header " + h.name + " has a line break or NUL in its value");
    }
  }

  // Made only by create, which loaded the transport.
  return (*net::entry())->perform(options_, request, handlers);
}

}  // namespace common::http

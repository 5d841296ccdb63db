// The failure codes of the account area: the only failure language the front
// end sees from it, matched there by exact text. Errors of the area carry one
// of them as both code and message (common::Error::code_only).
#pragma once

#include <string>
#include <vector>

namespace account::codes {

inline constexpr const char* NATIVE_AUTH_UNAVAILABLE = "native_auth_unavailable";
inline constexpr const char* INVALID_AUTH_RESPONSE = "invalid_auth_response";
inline constexpr const char* REAUTH_REQUIRED = "reauth_required";
inline constexpr const char* INVALID_STORED_CREDENTIAL = "invalid_stored_credential";
inline constexpr const char* SECURE_STORAGE_UNAVAILABLE = "secure_storage_unavailable";
inline constexpr const char* LOGIN_CANCELLED = "login_cancelled";
inline constexpr const char* INVALID_DEVICE_ID = "invalid_device_id";
inline constexpr const char* LOGIN_EXPIRED = "login_expired";
inline constexpr const char* BROWSER_UNAVAILABLE = "browser_unavailable";
inline constexpr const char* INVALID_REQUEST = "invalid_request";
inline constexpr const char* REQUEST_TOO_LARGE = "request_too_large";
inline constexpr const char* INVALID_TIME_ZONE = "invalid_time_zone";
// A meeting call (meeting_call.h) abandoned by its caller.
inline constexpr const char* CANCELLED = "cancelled";

// Every code above, for the area's module record (and so the front end's
// generated contract). A new code goes in both places.
inline std::vector<std::string> all() {
  return {NATIVE_AUTH_UNAVAILABLE, INVALID_AUTH_RESPONSE, REAUTH_REQUIRED, INVALID_STORED_CREDENTIAL,
          SECURE_STORAGE_UNAVAILABLE, LOGIN_CANCELLED, INVALID_DEVICE_ID, LOGIN_EXPIRED,
          BROWSER_UNAVAILABLE, INVALID_REQUEST, REQUEST_TOO_LARGE, INVALID_TIME_ZONE, CANCELLED};
}

}  // namespace account::codes

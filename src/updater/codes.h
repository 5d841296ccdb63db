// The failure codes of the updater area: what its errors carry as their
// code, matched by exact text where a page tells failures apart. The module
// record lists them all (codes::all), so the front end's generated contract
// knows them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace updater::codes {

inline constexpr const char* BUSY = "busy";
inline constexpr const char* CANCELLED = "cancelled";
inline constexpr const char* DOWNLOAD_FAILED = "download_failed";
inline constexpr const char* INSTALL_FAILED = "install_failed";
inline constexpr const char* INVALID_ENDPOINT = "invalid_endpoint";
inline constexpr const char* INVALID_JSON = "invalid_json";
inline constexpr const char* INVALID_RELEASE = "invalid_release";
inline constexpr const char* INVALID_VERSION = "invalid_version";
inline constexpr const char* NO_ENDPOINTS = "no_endpoints";
inline constexpr const char* NO_PLATFORM_ENTRY = "no_platform_entry";
inline constexpr const char* NO_UPDATE = "no_update";
inline constexpr const char* NO_VALID_RELEASE = "no_valid_release";
inline constexpr const char* NOT_INSTALLED = "not_installed";
inline constexpr const char* UNAVAILABLE = "unavailable";

inline std::vector<std::string> all() {
  return {BUSY, CANCELLED, DOWNLOAD_FAILED, INSTALL_FAILED, INVALID_ENDPOINT, INVALID_JSON, INVALID_RELEASE,
          INVALID_VERSION, NO_ENDPOINTS, NO_PLATFORM_ENTRY, NO_UPDATE, NO_VALID_RELEASE, NOT_INSTALLED, UNAVAILABLE};
}

}  // namespace updater::codes

// The failure codes of the dictation area: what its errors carry as their
// code, matched by exact text where a page tells failures apart. The module
// record lists them all (codes::all), so the front end's generated contract
// knows them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace dictation::codes {

inline constexpr const char* CANCELLED = "cancelled";
inline constexpr const char* COMMAND_FAILED = "command_failed";
inline constexpr const char* EMPTY_TOKEN = "empty_token";
inline constexpr const char* ENUMERATION_FAILED = "enumeration_failed";
inline constexpr const char* NO_GLOBAL_SHORTCUTS = "no_global_shortcuts";
inline constexpr const char* NO_INPUT_DEVICE = "no_input_device";
inline constexpr const char* PASTE_TIMEOUT = "paste_timeout";
inline constexpr const char* SIGNED_OUT = "signed_out";
inline constexpr const char* TOKEN_MINT_FAILED = "token_mint_failed";
inline constexpr const char* TRANSLATION_FAILED = "translation_failed";
inline constexpr const char* UNAVAILABLE = "unavailable";
inline constexpr const char* WS_CONNECT_FAILED = "ws_connect_failed";

inline std::vector<std::string> all() {
  return {CANCELLED, COMMAND_FAILED, EMPTY_TOKEN, ENUMERATION_FAILED, NO_GLOBAL_SHORTCUTS, NO_INPUT_DEVICE,
          PASTE_TIMEOUT, SIGNED_OUT, TOKEN_MINT_FAILED, TRANSLATION_FAILED, UNAVAILABLE, WS_CONNECT_FAILED};
}

}  // namespace dictation::codes

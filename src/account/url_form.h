// Form encoding of query strings (application/x-www-form-urlencoded), both
// ways, as browsers and the account service speak it.
//
//   std::string q = "redirectUri=" + account::form_encode("http://127.0.0.1:5000/auth/callback");
//   auto pairs = account::decode_form_pairs("code=abc&state=xyz");   // {{"code","abc"},{"state","xyz"}}
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace account {

// Every byte but ASCII letters, digits and "*-._" as %XX (upper-case hex);
// a space as "+".
std::string form_encode(std::string_view text);

// The pairs of a form-encoded query, in order: split at "&" (empty pieces
// skipped), each at its first "=", "+" read as a space, percent escapes
// decoded (a malformed escape is kept as written).
std::vector<std::pair<std::string, std::string>> decode_form_pairs(std::string_view query);

}  // namespace account

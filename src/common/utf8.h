// UTF-8 validity, for text that arrives as bytes (a file, a keychain item).
//
//   if (!common::is_valid_utf8(bytes)) return unreadable();
//
// Pure; any thread.
#pragma once

#include <string_view>

namespace common {

// RFC 3629: no overlong forms, no surrogates (U+D800..U+DFFF), nothing above
// U+10FFFF, no sequence cut short. The empty text is valid.
bool is_valid_utf8(std::string_view bytes);

}  // namespace common

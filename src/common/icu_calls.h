// The ICU calls the program makes, answered by the text module
// ("sorvane-text.so", common/media_module.h) so that ICU's libraries (the
// character data alone is 30 MB) load only when the program first meets a
// character outside ASCII or a reply body in another charset. Each member is
// the ICU function of the same name; the types and constants still come from
// ICU's headers.
//
//   const auto& icu = common::icu_calls::calls();
//   if (icu.u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) ...
//
// Any thread.
#pragma once

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include "common/result.h"

namespace common::icu_calls {

struct Table {
  decltype(&::u_hasBinaryProperty) u_hasBinaryProperty;
  decltype(&::u_charType) u_charType;
  decltype(&::u_tolower) u_tolower;
  decltype(&::u_strToUpper) u_strToUpper;
  decltype(&::u_strToUTF8WithSub) u_strToUTF8WithSub;
  decltype(&::u_errorName) u_errorName;
  decltype(&::ucnv_open) ucnv_open;
  decltype(&::ucnv_close) ucnv_close;
  decltype(&::ucnv_setToUCallBack) ucnv_setToUCallBack;
  decltype(&::ucnv_toUnicode) ucnv_toUnicode;
  decltype(&::ucnv_cbToUWriteUChars) ucnv_cbToUWriteUChars;
  decltype(&::uidna_openUTS46) uidna_openUTS46;
  decltype(&::uidna_close) uidna_close;
  decltype(&::uidna_nameToASCII_UTF8) uidna_nameToASCII_UTF8;
};

// The module's table, loaded on first use (the outcome is kept: a module that
// failed to load is not tried again); its sentence when it cannot load.
common::Result<const Table*> table();

// The module's table or, when it cannot load, a stand-in that knows no
// character outside ASCII (no property, no case mapping, no converter, every
// call an error) after one log line saying why. For the text kit's pure
// functions, which have no way to fail.
const Table& calls();

}  // namespace common::icu_calls

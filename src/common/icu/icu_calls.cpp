// ICU's functions for common/icu_calls.h, in the text module.
#include "common/icu_calls.h"

namespace {

// Aggregate initialisation goes by position, so this order must follow Table's members.
const common::icu_calls::Table TABLE{
    &u_hasBinaryProperty, &u_charType,   &u_tolower,           &u_strToUpper,   &u_strToUTF8WithSub,    &u_errorName,
    &ucnv_open,           &ucnv_close,   &ucnv_setToUCallBack, &ucnv_toUnicode, &ucnv_cbToUWriteUChars,
    &uidna_openUTS46,     &uidna_close,  &uidna_nameToASCII_UTF8,
};

}  // namespace

// C linkage keeps the name unmangled, since table() looks it up by this exact string.
extern "C" __attribute__((visibility("default"))) const common::icu_calls::Table* sorvane_text_icu() { return &TABLE; }

/*
 * Hands out the table of ICU functions, real or substitute. table() asks the text module for its
 * entry once and keeps the outcome, success or error, for the life of the process. calls() builds
 * on it and turns a failure into the UNKNOWN table, so its callers can use the pointers without a
 * check. Both rely on function-local statics, whose first initialisation is thread-safe.
 */
#include "common/icu_calls.h"

#include "common/log.h"
#include "common/media_module.h"

namespace common::icu_calls {
namespace {

// What the program makes of characters without the module: nothing is known.
const Table UNKNOWN{
    [](UChar32, UProperty) -> UBool { return false; },
    [](UChar32) -> int8_t { return U_UNASSIGNED; },
    [](UChar32 c) -> UChar32 { return c; },
    [](UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode* status) -> int32_t {
      *status = U_MISSING_RESOURCE_ERROR;
      // The status tells this apart from a real result of length 0.
      return 0;
    },
    [](char*, int32_t, int32_t*, const UChar*, int32_t, UChar32, int32_t*, UErrorCode* status) -> char* {
      *status = U_MISSING_RESOURCE_ERROR;
      return nullptr;
    },
    [](UErrorCode) -> const char* { return "the text module is not loaded"; },
    [](const char*, UErrorCode* status) -> UConverter* {
      *status = U_MISSING_RESOURCE_ERROR;
      return nullptr;
    },
    [](UConverter*) {},
    [](UConverter*, UConverterToUCallback, const void*, UConverterToUCallback*, const void**, UErrorCode* status) {
      *status = U_MISSING_RESOURCE_ERROR;
    },
    [](UConverter*, UChar**, const UChar*, const char**, const char*, int32_t*, UBool, UErrorCode* status) {
      *status = U_MISSING_RESOURCE_ERROR;
    },
    [](UConverterToUnicodeArgs*, const UChar*, int32_t, int32_t, UErrorCode* status) {
      *status = U_MISSING_RESOURCE_ERROR;
    },
    [](uint32_t, UErrorCode* status) -> UIDNA* {
      *status = U_MISSING_RESOURCE_ERROR;
      return nullptr;
    },
    [](UIDNA*) {},
    [](const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode* status) -> int32_t {
      *status = U_MISSING_RESOURCE_ERROR;
      return 0;
    },
};

}  // namespace

common::Result<const Table*> table() {
  static const common::Result<const Table*> LOADED = []() -> common::Result<const Table*> {
    auto found = common::media_module::entry("sorvane_text_icu", common::media_module::TEXT_FILE_NAME);
    if (!found) return found.error();
    // The entry is an untyped address, so this cast must match the signature of sorvane_text_icu.
    return reinterpret_cast<const Table* (*)()>(*found)();
  }();
  return LOADED;
}

const Table& calls() {
  static const Table* const CALLS = [] {
    auto loaded = table();
    if (loaded) return *loaded;
    common::log_err("Text", loaded.error().message + " Characters outside ASCII have no properties or case mappings.");
    // UNKNOWN has static storage, so the reference that calls() returns stays valid.
    return &UNKNOWN;
  }();
  return *CALLS;
}

}  // namespace common::icu_calls

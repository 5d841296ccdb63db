/*
 * Fetches the archive function table from the network module once and gives later callers the same
 * pointer or error.
 */
#include "common/archive_calls.h"

#include "common/media_module.h"

namespace common::archive_calls {

common::Result<const Table*> table() {
  static const common::Result<const Table*> LOADED = []() -> common::Result<const Table*> {
    auto found = common::media_module::entry("sorvane_net_archive", common::media_module::NET_FILE_NAME);
    if (!found) return found.error();
    // The entry is a function returning the table, so it is cast and called.
    return reinterpret_cast<const Table* (*)()>(*found)();
  }();
  return LOADED;
}

const Table& loaded() { return **table(); }

}  // namespace common::archive_calls

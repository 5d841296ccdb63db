// Key-value files shared by the core and every window ("settings.json").
//
//   auto store = host::store::open("settings.json");   // the one open store of that file
//   if (store) {
//     (*store)->set("showInDock", false);
//     auto saved = (*store)->save();                  // on disk when it returns ok
//   }
//
// One open store per file for the life of the process: every opener, in the
// core or in a window (through the "store" extension, plugin:store|load, get,
// set, save ...), gets the same map, so a value set by one is seen by all at
// once, before it is saved. Files live in the application data folder and are
// named by a plain file name ending in ".json" (no folders, nothing hidden).
//
// Loading: a missing file opens empty. A file that exists but cannot be read,
// or does not hold a JSON object, is moved aside to
// "<name>.unreadable-<YYYYMMDD-HHMMSS>" next to it (with an error line) and is
// never overwritten; the store then opens empty. When it cannot be moved aside
// the open fails and a later open tries again.
//
// A temporary file of the store ("<name>.tmp", left by a crash during a save)
// is removed when the store opens.
//
// Values: a value nests at most MAX_VALUE_DEPTH arrays and objects deep and
// takes at most MAX_VALUE_BYTES in the file; a set of a larger one is refused
// and the map keeps its previous value. A member of a file on disk beyond
// those limits is left out when the file loads (with an error line).
//
// Compare-and-set: set_if_unchanged sets several keys at once, under the
// store's lock, only when each of them still holds the value its writer read
// (or is still missing). A window that read a list, changed it and wants to
// write it back uses it, so an edit another window (or the core) made in
// between is never overwritten by a list built from the older copy: the
// writer is told it lost the race, reads again and builds on the new value.
//
// Saving: the whole map, one JSON object indented by two spaces, is written to
// a temporary file, flushed and renamed into place (common/atomic_file.h), so
// a crash leaves the previous or the new file, never a partial one. Every set
// also arms an auto-save that runs 100 ms after the last set; an explicit save
// does not wait for it, and an auto-save that finds the map already on disk
// writes nothing. A store that is dropped, and every store when the
// application stops (flush_all), cancels its pending auto-save.
//
// Thread-safe: every function may be called from any thread. open, save and
// reload block on the disk (the extension runs them on the blocking pool);
// the others only touch memory under the store's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace host::store {

// Arrays and objects open at once inside one value ("[[1]]" is 2 deep).
inline constexpr size_t MAX_VALUE_DEPTH = 32;
// The value's size as the file holds it (indented).
inline constexpr size_t MAX_VALUE_BYTES = 4u << 20;
// The keys one set_if_unchanged may set together (a page writes a list and
// its companions, a handful).
inline constexpr size_t MAX_CHANGES_PER_CALL = 64;

class Store {
 public:
  virtual ~Store() = default;

  // Names this open store to pages (the "rid" of the extension's commands).
  virtual uint64_t id() const = 0;
  virtual const std::filesystem::path& path() const = 0;

  // Nothing when the key is missing; a stored null is a value.
  virtual std::optional<nlohmann::json> get(std::string_view key) const = 0;
  // Replaces any previous value and arms the auto-save. Error codes
  // "value_too_deep" and "value_too_large" (the limits above); the map is
  // unchanged then.
  virtual common::Status set(const std::string& key, nlohmann::json value) = 0;

  // One key of a set_if_unchanged: the value it must hold now (nothing: the
  // key must be missing) and the value to give it.
  struct Change {
    std::string key;
    std::optional<nlohmann::json> expected;
    nlohmann::json value;
  };
  // Sets every entry as one change when each key's current value equals its
  // `expected` value (JSON equality: member order does not matter, 1 == 1.0)
  // and arms the auto-save: answers true. When any key holds something else,
  // nothing changes: answers false. Error codes: those of set, when any value
  // is beyond the limits, "duplicate_key" when a key is named twice and
  // "too_many_keys" beyond MAX_CHANGES_PER_CALL entries; the map is unchanged
  // then. The comparison and the change are made under one
  // hold of the store's lock, so no other set lands between them.
  virtual common::Result<bool> set_if_unchanged(std::vector<Change> entries) = 0;
  virtual bool has(std::string_view key) const = 0;
  virtual std::vector<std::string> keys() const = 0;
  // A copy of the whole map (a JSON object).
  virtual nlohmann::json snapshot() const = 0;

  // Writes the whole map as it is when the write starts. Error codes of
  // common::write_file_atomically; the values stay in the store either way.
  virtual common::Status save() = 0;
  // Replaces the map with the file's content (a missing file: empty; an
  // unreadable one is moved aside as on loading).
  virtual common::Status reload() = 0;
};

// Opens the store of `name` in the application data folder, or returns the
// one already open. Error codes: "invalid_store_path" (not a plain ".json"
// file name), "no_data_folder" (no HOME), "store_unreadable" (the file could
// not be read and could not be moved aside).
common::Result<std::shared_ptr<Store>> open(std::string_view name);
// The open store of that name or id, or nullptr when none is open.
std::shared_ptr<Store> find(std::string_view name);
std::shared_ptr<Store> find(uint64_t id);

// Writes what every open store has not saved yet and cancels the pending
// auto-saves; the application calls it when it stops. The stores stay open
// (a later set arms a new auto-save).
void flush_all();

// Whether `value` may be stored: the error of a set of it, or ok.
common::Status check_value(const nlohmann::json& value);

// Tests only: forgets every open store (a test with a fresh HOME starts from
// nothing). Pending auto-saves are cancelled and a write in progress ends
// before it returns; nothing is written afterwards.
void reset_for_tests();

}  // namespace host::store

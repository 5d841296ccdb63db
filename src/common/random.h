// Random values from the system's entropy source (getrandom), for secrets,
// PKCE values and identifiers.
//
//   auto id = common::random_uuid_v4();
//   if (!id) return unavailable();
//
// Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace common {

// Fills `size` bytes; false when the entropy source fails.
bool fill_random(void* out, size_t size);

// `size` random bytes; nothing when the entropy source fails.
std::optional<std::string> random_bytes(size_t size);

// A random version-4 UUID (RFC 4122 variant), 36 lower-case characters;
// nothing when the entropy source fails.
std::optional<std::string> random_uuid_v4();

}  // namespace common

// Minisign signatures of update packages, checked with libsodium.
//
//   auto st = updater::minisign::verify_package(configured_key, feed_signature, package, "1.0.16");
//   if (!st) return st.error();     // nothing is staged or installed
//
// The configured key and the feed's signature are both base64 text of the
// files minisign writes: a public key file ("untrusted comment:" line, then
// the algorithm "Ed", the 8-byte key id and the Ed25519 key) and a signature
// file ("untrusted comment:" line, the signature line, "trusted comment:"
// line, the global signature). The signature line's algorithm is "Ed" (the
// package itself was signed) or "ED" (its BLAKE2b-512 hash was signed); its
// key id must be the key's. The global signature covers the signature and the
// trusted comment, so the comment cannot be changed.
//
// The trusted comment must name the version it was signed for, as a field
// "version:<version>" among its tab-separated fields, and that version must be
// the one the feed announced: an old, validly signed package can then not be
// passed off as a new release.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace updater::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the BLAKE2b-512 hash of the data was signed
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// From the base64 text of a public key file / of a signature file.
common::Result<PublicKey> parse_public_key(std::string_view base64_text);
common::Result<Signature> parse_signature(std::string_view base64_text);

// The signature and the global signature, for `data`.
common::Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

// The value of the trusted comment's first "version:" field; empty when it
// has none.
std::string signed_version(const std::string& trusted_comment);

// All of the above for a package the feed announced as `announced_version`.
common::Status verify_package(std::string_view public_key_base64, std::string_view signature_base64,
                              std::string_view package, std::string_view announced_version);

}  // namespace updater::minisign

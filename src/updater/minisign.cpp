/*
 * Decodes a minisign public key and signature from base64 text, checks a package against them with
 * libsodium, and ties the result to a version number. verify_package() runs the chain: parse both
 * texts, verify() the package and the trusted comment, then read the version out of that comment
 * and compare it with the announced one. The first step that fails ends the chain with its error.
 * verify() does not call sodium_init() itself, so a parser has to run before it. No state is kept
 * between calls.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "updater/semver.h"

namespace updater::minisign {
namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment: ";
constexpr std::string_view TRUSTED = "trusted comment: ";

common::Error bad(std::string code, std::string message) { return common::Error(std::move(code), std::move(message)); }

// The decoded bytes, or nothing unless the whole text is base64. Given an end pointer,
// sodium_base642bin() stops at the first foreign character and still returns 0, so comparing `end`
// with the text's end is what rejects trailing junk. A buffer as long as the text is enough,
// because 4 characters give at most 3 bytes.
std::optional<std::string> base64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The text's lines, without their line ends ("\n" or "\r\n").
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A final line end adds no empty line: "a\nb\n" gives two lines. Blank lines in between are kept
  // and count towards the line indexes the parsers use.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = nl + 1;
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Strips spaces and tabs only; a line break left at either end makes base64() fail afterwards.
std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

common::Result<PublicKey> parse_public_key(std::string_view base64_text) {
  if (sodium_init() < 0) return bad("crypto_unavailable", "the signature library could not start");
  auto file = base64(trim(base64_text));
  if (!file) return bad("invalid_public_key", "the update public key is not base64 text");
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !starts_with(lines[0], UNTRUSTED)) {
    return bad("invalid_public_key", "the update public key is not a minisign public key");
  }
  auto raw = base64(trim(lines[1]));
  // 42 bytes: the algorithm at 0, the key id at 2, the key at 10. The size has to be checked
  // before the copies below, which read at those fixed offsets.
  if (!raw || raw->size() != 2 + 8 + 32 || raw->compare(0, 2, "Ed") != 0) {
    return bad("invalid_public_key", "the update public key is not a minisign Ed25519 public key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

common::Result<Signature> parse_signature(std::string_view base64_text) {
  if (sodium_init() < 0) return bad("crypto_unavailable", "the signature library could not start");
  auto file = base64(trim(base64_text));
  if (!file) return bad("invalid_signature", "the update signature is not base64 text");
  const auto lines = lines_of(*file);
  if (lines.size() < 4 || !starts_with(lines[0], UNTRUSTED) || !starts_with(lines[2], TRUSTED)) {
    return bad("invalid_signature", "the update signature is not a minisign signature");
  }
  auto raw = base64(trim(lines[1]));
  if (!raw || raw->size() != 2 + 8 + 64) {
    return bad("invalid_signature", "the update signature's signature line is malformed");
  }
  Signature sig;
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return bad("invalid_signature", "the update signature uses an unknown algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Kept untrimmed: verify() rebuilds the globally signed message from these bytes, so dropping
  // even a trailing space would make a genuine signature fail.
  sig.trusted_comment = lines[2].substr(TRUSTED.size());
  auto global = base64(trim(lines[3]));
  if (!global || global->size() != 64) {
    return bad("invalid_signature", "the update signature's global signature is malformed");
  }
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

common::Status verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  if (signature.key_id != key.key_id) {
    return bad("signature_mismatch", "the update was signed with another key than the configured one");
  }
  int rc = 0;
  if (signature.prehashed) {
    // The full 64 bytes are needed: BLAKE2b mixes the output length into its result, so a shorter
    // buffer would give a different hash, not a prefix of this one.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    rc = crypto_sign_verify_detached(signature.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key.key.data());
  }
  if (rc != 0) return bad("signature_mismatch", "the update package does not match its signature");
  // The globally signed message is the 64 raw signature bytes followed by the comment without its
  // prefix. The length is passed explicitly because the signature may contain zero bytes.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key.key.data()) != 0) {
    return bad("signature_mismatch", "the update signature's trusted comment does not match its global signature");
  }
  return common::ok_status();
}

// Walks the tab-separated fields. For "file:a\tversion: 1.2.0" the first field ends at 6, the next
// starts at 7, and cutting the 8 characters of "version:" and trimming leaves "1.2.0". The first
// match wins even when its value is empty.
std::string signed_version(const std::string& trusted_comment) {
  size_t start = 0;
  while (start <= trusted_comment.size()) {
    size_t tab = trusted_comment.find('\t', start);
    if (tab == std::string::npos) tab = trusted_comment.size();
    const std::string_view field(trusted_comment.data() + start, tab - start);
    if (starts_with(field, "version:")) return trim(field.substr(8));
    start = tab + 1;
  }
  return {};
}

common::Status verify_package(std::string_view public_key_base64, std::string_view signature_base64,
                              std::string_view package, std::string_view announced_version) {
  auto key = parse_public_key(public_key_base64);
  if (!key) return key.take_error();
  auto sig = parse_signature(signature_base64);
  if (!sig) return sig.take_error();
  // This has to pass before the trusted comment is read: until the global signature is checked,
  // the version in it proves nothing.
  if (auto st = verify(*key, *sig, package); !st) return st;
  const std::string signed_for = signed_version(sig->trusted_comment);
  if (signed_for.empty()) {
    return bad("version_not_signed",
               "The update's signature does not name the version it was signed for, so it is not installed.");
  }
  const auto a = parse_version(signed_for);
  const auto b = parse_version(announced_version);
  // Versions that parse are compared by value, so "v1.0.16" equals "1.0.16", while "1.0.16+1" does
  // not. If either fails to parse, the two texts must be identical.
  const bool same = (a && b) ? compare_versions(*a, *b) == 0 : signed_for == announced_version;
  if (!same) {
    return bad("version_mismatch", "The update was signed for version " + signed_for +
                                       " but the update endpoint announced version " + std::string(announced_version) +
                                       ". The endpoint response may have been tampered with to force installing a "
                                       "different release.");
  }
  return common::ok_status();
}

}  // namespace updater::minisign

// SHA-256 fed piece by piece, for digests of streams and large files.
//
//   common::Sha256 h;
//   h.update(chunk);                       // as often as needed
//   common::Sha256 resumed = h;            // a copy continues from the same state
//   std::string hex = h.hex();             // 64 lower-case hexadecimal digits
//
// After hex() (or digest()) the object is spent: further updates are ignored
// and hex() answers the same text again. Built on OpenSSL's EVP interface
// (SHA extensions of the processor where it has them). Not shared between
// threads; copies are independent.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace common {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  void update(const void* data, size_t size);
  // The 32 bytes of the digest; finishes the state.
  std::array<uint8_t, 32> digest();
  // The digest as 64 lower-case hexadecimal digits; finishes the state.
  std::string hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace common

/*
 * Computes SHA-256 over one OpenSSL EVP context. Pieces pass through update() into the context;
 * the first digest() finalizes it and keeps the 32 bytes, so later calls read the kept result
 * instead of finalizing twice.
 */
#include "common/sha256.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>

namespace common {

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  bool finished = false;
  std::array<uint8_t, 32> result{};

  Ctx() : md(EVP_MD_CTX_new()) {
    if (md == nullptr || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }
  Ctx(const Ctx& other) : md(EVP_MD_CTX_new()), finished(other.finished), result(other.result) {
    if (md == nullptr || EVP_MD_CTX_copy_ex(md, other.md) != 1) throw std::bad_alloc();
  }
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(const Sha256& other) : ctx_(std::make_unique<Ctx>(*other.ctx_)) {}
Sha256& Sha256::operator=(const Sha256& other) {
  // The new context is complete before the old one is released, so a throw leaves this object as
  // it was.
  if (this != &other) ctx_ = std::make_unique<Ctx>(*other.ctx_);
  return *this;
}
// Moving leaves the source with a null ctx_; after that it may only be destroyed or assigned to.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, size_t size) {
  // An empty string_view may carry a null pointer, which this return keeps from OpenSSL.
  if (ctx_->finished || size == 0) return;
  EVP_DigestUpdate(ctx_->md, data, size);
}

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

std::array<uint8_t, 32> Sha256::digest() {
  if (!ctx_->finished) {
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_->md, ctx_->result.data(), &n);
    ctx_->finished = true;
  }
  return ctx_->result;
}

std::string Sha256::hex() {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t b : digest()) {
    // High half first: 0x3c gives '3', then 'c'.
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 15]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex();
}

}  // namespace common

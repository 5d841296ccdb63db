/*
 * Keeps three tables under one mutex, tied together by window label: session secrets, page keys
 * and unspent launch tokens. A label needs a secret before it can get a key or a token, and
 * removing the window clears its entries from the three tables in one locked step. A token goes
 * out through mint_token and comes back through redeem, which trades it for the session secret;
 * later requests prove themselves by cookie or page key. The caller passes in the time, so expired
 * tokens go at the next mint or redeem, not on a timer.
 */
#include "host/bridge_auth.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>

#include "common/encoding.h"
#include "common/random.h"

namespace host {

namespace {

constexpr size_t MAX_LIVE_TOKENS = 256;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string random_bridge_secret() {
  auto bytes = common::random_bytes(16);
  if (!bytes) std::abort();
  return common::hex_lower(*bytes);
}

// The sizes must match first, since CRYPTO_memcmp reads the same count from both. A wrong length
// returns early, which tells nothing about bridge secrets: they have a fixed 32 digits.
bool equal_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The port is part of the name because browsers do not keep cookies apart by port.
// label_of_cookies builds the same prefix, so the two must change together.
std::string BridgeAuth::cookie_name(uint16_t port, std::string_view label) {
  return "sorvane-" + std::to_string(port) + "-" + std::string(label);
}

void BridgeAuth::add_window(const std::string& label) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!secret_of_.count(label)) secret_of_[label] = random_bridge_secret();
}

void BridgeAuth::remove_window(const std::string& label) {
  std::lock_guard<std::mutex> lock(mu_);
  secret_of_.erase(label);
  key_of_.erase(label);
  std::erase_if(tokens_, [&](const Token& t) { return t.label == label; });
}

bool BridgeAuth::has_window(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mu_);
  return secret_of_.count(label) > 0;
}

std::optional<std::string> BridgeAuth::page_key(const std::string& label) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!secret_of_.count(label)) return std::nullopt;
  // The entry is empty for a moment, but the lock is held until it is filled.
  auto [it, made] = key_of_.try_emplace(label);
  if (made) it->second = random_bridge_secret();
  return it->second;
}

bool BridgeAuth::admits_key(const std::string& label, std::optional<std::string_view> key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = key_of_.find(label);
  // An unknown label passes too, so the caller must have checked the cookie first.
  if (it == key_of_.end()) return true;
  return key && equal_secret(it->second, *key);
}

std::optional<std::string> BridgeAuth::existing_key(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = key_of_.find(label);
  if (it == key_of_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> BridgeAuth::label_of_key(std::string_view key) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Every key is compared, so the time taken says nothing of a match.
  std::optional<std::string> found;
  for (const auto& [label, k] : key_of_) {
    if (equal_secret(k, key)) found = label;
  }
  return found;
}

// The caller holds mu_. A token minted at 0 s with a 60 s lifetime is already dead at 60 s.
void BridgeAuth::prune(TimePoint now) {
  std::erase_if(tokens_, [&](const Token& t) { return t.expires <= now; });
}

std::optional<std::string> BridgeAuth::mint_token(const std::string& label, TimePoint now) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!secret_of_.count(label)) return std::nullopt;
  // Pruning first keeps expired tokens from pushing out a live one at the cap. Tokens are
  // appended, so the front is the oldest.
  prune(now);
  // Unused tokens are few (one per shown window and test request); a flood of
  // requests for addresses must not grow the list without bound.
  if (tokens_.size() >= MAX_LIVE_TOKENS) tokens_.erase(tokens_.begin());
  Token t{random_bridge_secret(), label, now + lifetime_};
  tokens_.push_back(t);
  return t.value;
}

std::optional<WindowSession> BridgeAuth::redeem(std::string_view token, TimePoint now) {
  std::lock_guard<std::mutex> lock(mu_);
  prune(now);
  // Every live token is compared, so the time taken says nothing of a match.
  auto found = tokens_.end();
  for (auto it = tokens_.begin(); it != tokens_.end(); ++it) {
    if (equal_secret(it->value, token)) found = it;
  }
  if (found == tokens_.end()) return std::nullopt;
  // Copied out before the erase invalidates found. The lookup cannot throw, because remove_window
  // drops a window's tokens along with its secret.
  WindowSession session{found->label, secret_of_.at(found->label)};
  tokens_.erase(found);
  return session;
}

std::optional<std::string> BridgeAuth::label_of_cookies(std::string_view header, uint16_t port,
                                                        std::optional<std::string_view> want) const {
  const std::string prefix = "sorvane-" + std::to_string(port) + "-";
  std::lock_guard<std::mutex> lock(mu_);
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view pair = trim(header.substr(0, semi));
    // Advances before any continue below, so each pass uses up one pair and the loop ends.
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = pair.substr(0, eq), value = pair.substr(eq + 1);
    if (!name.starts_with(prefix)) continue;
    std::string_view label = name.substr(prefix.size());
    if (want && label != *want) continue;
    auto it = secret_of_.find(std::string(label));
    // A wrong value does not end the search: a header may hold the same cookie name twice.
    if (it != secret_of_.end() && equal_secret(it->second, value)) return it->first;
  }
  return std::nullopt;
}

}  // namespace host

/*
 * Stores secrets in a map keyed by service and account, and can be told to refuse chosen
 * operations. The three keychain calls follow one path: log the call, take the lock, answer with a
 * refusal if the operation is set to fail, and only then touch the items. stored, put and the
 * controls bypass both the log and the refusals, so a test can seed and inspect items while calls
 * are failing.
 */
#include "platform/sim/keychain_sim.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/sim/sim.h"

namespace platform {
namespace sim {
namespace {

using Key = std::pair<std::string, std::string>;  // service, account

std::string_view op_name(KeychainOp op) {
  switch (op) {
    case KeychainOp::Find: return "find";
    case KeychainOp::Set: return "set";
    case KeychainOp::Delete: return "delete";
  }
  // Reached only by a value outside the enum; the switch covers the three named ones.
  return "find";
}

class SimKeychainImpl final : public SimKeychain {
 public:
  explicit SimKeychainImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  common::Result<std::optional<std::string>> find_generic_password(std::string_view service,
                                                                   std::string_view account) override {
    // Logged before the failure check, so refused calls appear in the log too; the entry does not
    // tell them apart.
    note(KeychainOp::Find, service, account);
    std::lock_guard<std::mutex> lock(mu_);
    if (failing_.count(KeychainOp::Find)) return refusal(KeychainOp::Find);
    auto it = items_.find(Key(service, account));
    // A missing item is a success holding no value; only a refusal is an error, so callers can
    // tell the two apart.
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  common::Status set_generic_password(std::string_view service, std::string_view account,
                                      std::string_view data) override {
    note(KeychainOp::Set, service, account);
    std::lock_guard<std::mutex> lock(mu_);
    if (failing_.count(KeychainOp::Set)) return refusal(KeychainOp::Set);
    // Key is spelled out because std::string converts from string_view only explicitly. An
    // existing item is overwritten.
    items_[Key(service, account)] = std::string(data);
    return common::ok_status();
  }

  common::Status delete_generic_password(std::string_view service, std::string_view account) override {
    note(KeychainOp::Delete, service, account);
    std::lock_guard<std::mutex> lock(mu_);
    if (failing_.count(KeychainOp::Delete)) return refusal(KeychainOp::Delete);
    // Deleting an item that does not exist also succeeds, since the count from erase is ignored.
    items_.erase(Key(service, account));
    return common::ok_status();
  }

  std::string_view backend() const override { return "memory"; }

  void set_failing(KeychainOp op, bool failing) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (failing) {
      failing_.insert(op);
    } else {
      failing_.erase(op);
    }
  }

  std::optional<std::string> stored(std::string_view service, std::string_view account) const override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = items_.find(Key(service, account));
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

  void put(std::string_view service, std::string_view account, std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    items_[Key(service, account)] = std::string(data);
  }

  size_t item_count() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }

  // Item data stays out of the dump: it may be a real credential.
  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json items = nlohmann::json::array();
    // Items come out sorted by service, then account, whatever order they were added in; length is
    // in bytes.
    for (const auto& [key, data] : items_) {
      items.push_back({{"service", key.first}, {"account", key.second}, {"length", data.size()}});
    }
    nlohmann::json failing = nlohmann::json::array();
    for (KeychainOp op : failing_) failing.push_back(op_name(op));
    return {{"backend", "memory"}, {"items", items}, {"failing", failing}};
  }

  common::Status control(const nlohmann::json& c) override {
    if (c.contains("fail")) {
      // The list replaces the whole set rather than adding to it: after ["delete"], a list of
      // ["find", "set"] leaves delete working again, and an empty list ends all failures. Names
      // are collected in `next` first, so an unknown one leaves failing_ as it was.
      std::set<KeychainOp> next;
      for (const auto& name : c.at("fail")) {
        const auto text = name.get<std::string>();
        if (text == "find") {
          next.insert(KeychainOp::Find);
        } else if (text == "set") {
          next.insert(KeychainOp::Set);
        } else if (text == "delete") {
          next.insert(KeychainOp::Delete);
        } else {
          return common::Error("invalid_control", "unknown keychain operation " + text);
        }
      }
      std::lock_guard<std::mutex> lock(mu_);
      failing_ = std::move(next);
    }
    if (c.contains("put")) {
      const auto& p = c.at("put");
      // put takes mu_ itself, so the lock above has to end with its block. Since put comes before
      // remove, a control with both for the same item ends without it.
      put(p.at("service").get<std::string>(), p.at("account").get<std::string>(), p.at("data").get<std::string>());
    }
    if (c.contains("remove")) {
      const auto& r = c.at("remove");
      std::lock_guard<std::mutex> lock(mu_);
      items_.erase(Key(r.at("service").get<std::string>(), r.at("account").get<std::string>()));
    }
    return common::ok_status();
  }

 private:
  void note(KeychainOp op, std::string_view service, std::string_view account) {
    log_->record("keychain", {{"call", op_name(op)}, {"service", service}, {"account", account}});
  }

  static common::Error refusal(KeychainOp op) {
    return common::Error("keychain_unavailable", "the simulated keychain refuses " + std::string(op_name(op)));
  }

  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mu_;  // guards items_ and failing_
  std::map<Key, std::string, std::less<>> items_;
  std::set<KeychainOp> failing_;
};

}  // namespace

std::shared_ptr<SimKeychain> make_keychain(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimKeychainImpl>(std::move(log));
}

}  // namespace sim
}  // namespace platform

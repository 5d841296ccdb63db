/*
 * Stores credentials in the desktop's secret service when one answers, and otherwise in a JSON
 * file, or in memory when no file is given. Each find, set or delete takes the lock and asks
 * current_locked() where to go, which may probe for the service again. When a probe succeeds, the
 * items kept so far are copied over before the service is adopted. From then on the calls go to
 * the service, and there is no way back to the file.
 */
#include "platform/desktop_keychain.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/encoding.h"
#include "common/debug_log.h"
#include "common/log.h"
#include "common/strict_json.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Items = std::map<std::pair<std::string, std::string>, std::string>;

common::Error unavailable(std::string why) { return common::Error("keychain_unavailable", std::move(why)); }

// The items of the file (or of memory when there is no file). Called with the keychain's lock held.
class ItemFile {
 public:
  explicit ItemFile(std::optional<fs::path> path) : path_(std::move(path)) {}

  // A file that is absent reads as no items, but one that does not parse is an error. Treating it
  // as empty would let the next set_generic_password overwrite everything in it.
  common::Result<Items> read() const {
    if (!path_) return memory_;
    std::error_code ec;
    if (!fs::exists(*path_, ec)) return Items{};
    std::ifstream in(*path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) return unavailable("the keychain file " + path_->string() + " cannot be read");
    auto value = common::strict_json::parse(text.str());
    if (!value) return unreadable(value.error().message);
    common::strict_json::ObjectReader file(*value, "keychain file");
    const auto list = file.required<nlohmann::json>("items");
    if (!file.ok()) return unreadable(file.error().message);
    if (!list.is_array()) return unreadable("\"items\" is not a list");
    Items items;
    for (const auto& element : list) {
      common::strict_json::ObjectReader item(element, "keychain item");
      auto service = item.required<std::string>("service");
      auto account = item.required<std::string>("account");
      auto data = item.required<std::string>("data");
      if (!item.ok()) return unreadable(item.error().message);
      auto bytes = common::base64url_decode(data);
      if (!bytes) return unreadable("an item's data is not base64url");
      // If the file lists the same service and account twice, the later entry wins.
      items[{std::move(service), std::move(account)}] = std::move(*bytes);
    }
    return items;
  }

  // Replaces the whole set, so callers read, change and write back under one hold of the
  // keychain's lock. An empty set removes the file; removing one that does not exist counts as
  // success.
  common::Status write(const Items& items) {
    if (!path_) {
      memory_ = items;
      return common::ok_status();
    }
    if (items.empty()) {
      std::error_code ec;
      fs::remove(*path_, ec);
      if (ec) return unavailable("the keychain file " + path_->string() + " cannot be removed: " + ec.message());
      return common::ok_status();
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [key, data] : items) {
      // The data may be arbitrary bytes, which a JSON string cannot hold, so it is stored as
      // base64url and decoded again in read().
      list.push_back({{"service", key.first}, {"account", key.second}, {"data", common::base64url_encode(data)}});
    }
    std::error_code ec;
    fs::create_directories(path_->parent_path(), ec);
    // Only the user may read it: it holds the sign-in.
    auto st = common::write_file_atomically(*path_, nlohmann::json{{"items", list}}.dump(), 0600);
    if (!st) return unavailable("the keychain file cannot be written: " + st.error().message);
    return common::ok_status();
  }

 private:
  // Reached only with a path set, because read() returns earlier in memory mode. The promise to
  // leave the file alone holds because callers return on this error before they write.
  common::Error unreadable(const std::string& why) const {
    return unavailable("the keychain file " + path_->string() + " does not read (" + why +
                       "); it is left as it is");
  }

  std::optional<fs::path> path_;
  Items memory_;
};

class DesktopKeychain final : public Keychain {
 public:
  // file_ is built from options_, as the parameter has already been moved from. This relies on
  // options_ being declared before file_.
  explicit DesktopKeychain(DesktopKeychainOptions options)
      : options_(std::move(options)), file_(options_.file) {
    // A steady clock, so changing the system time neither delays nor hastens the next probe.
    if (!options_.now) options_.now = [] { return std::chrono::steady_clock::now(); };
    std::lock_guard<std::mutex> lock(mu_);
    probe_locked();
    if (!service_) {
      common::log_err("Keychain", options_.file ? "no secret service is reachable; sign-in credentials are kept in " +
                                                      options_.file->string() + " (readable by you only)"
                                                : "no secret service is reachable and there is no data folder; a "
                                                  "sign-in is kept in memory and lasts until the program quits");
    }
  }

  // An item that does not exist is a success holding an empty optional; an error means the store
  // itself could not be read.
  common::Result<std::optional<std::string>> find_generic_password(std::string_view service,
                                                                   std::string_view account) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto* kc = current_locked()) return kc->find_generic_password(service, account);
    auto items = file_.read();
    if (!items) return items.take_error();
    auto it = items->find({std::string(service), std::string(account)});
    if (it == items->end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  common::Status set_generic_password(std::string_view service, std::string_view account,
                                      std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto* kc = current_locked()) return kc->set_generic_password(service, account, data);
    auto items = file_.read();
    if (!items) return items.take_error();
    (*items)[{std::string(service), std::string(account)}] = std::string(data);
    return file_.write(*items);
  }

  common::Status delete_generic_password(std::string_view service, std::string_view account) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto* kc = current_locked()) return kc->delete_generic_password(service, account);
    auto items = file_.read();
    if (!items) return items.take_error();
    // Deleting something that is not there succeeds without rewriting the file.
    if (items->erase({std::string(service), std::string(account)}) == 0) return common::ok_status();
    return file_.write(*items);
  }

  std::string_view backend() const override {
    // Reports the present state without probing, so the answer can change after a later find, set
    // or delete.
    std::lock_guard<std::mutex> lock(mu_);
    if (service_) return service_->backend();
    return options_.file ? "file" : "memory";
  }

 private:
  // The service when there is one (asking again once the interval passed),
  // else nothing: the file.
  Keychain* current_locked() {
    // Probing happens inside an ordinary call, with the lock held. With an interval of 60 s and a
    // probe at 0 s, a call at 59 s uses the file and one at 60 s probes first. Once service_ is
    // set, no more probes are made.
    if (!service_ && options_.now() - last_probe_ >= options_.reprobe_every) probe_locked();
    return service_.get();
  }

  void probe_locked() {
    // Set before anything can fail, so an unsuccessful probe also waits out the full interval
    // instead of being repeated on every call.
    last_probe_ = options_.now();
    if (!options_.open_service) return;
    auto service = options_.open_service();
    if (!service) return;
    // The items kept meanwhile move over first; the file goes only when all arrived.
    auto items = file_.read();
    // Adopting the service now would hide the items still in the file, so it is turned down until
    // the file reads.
    if (!items) {
      common::log_err("Keychain", "a secret service answers, but " + items.error().message);
      return;
    }
    for (const auto& [key, data] : *items) {
      if (auto st = service->set_generic_password(key.first, key.second, data); !st) {
        common::log_err("Keychain", "a secret service answers, but keeping the credentials there failed: " +
                                        st.error().message);
        // Leaves service_ unset and the file untouched, so calls keep using the file and the next
        // probe copies all items again from the start.
        return;
      }
    }
    if (!items->empty()) {
      // Clears the file, or the in-memory items. A failure is only logged, because everything has
      // already arrived in the service and it can be adopted.
      if (auto st = file_.write({}); !st) common::log_err("Keychain", st.error().message);
    }
    // Never freed: keychain calls may still be running on the blocking pool
    // while the process ends.
    service_ = std::shared_ptr<Keychain>(service.release(), [](Keychain*) {});
    common::log_debug("Keychain", "sign-in credentials are kept by the desktop's secret service");
  }

  DesktopKeychainOptions options_;
  // Mutable so that the const backend() can lock it. It is held for the whole of each call,
  // including the service's own work, so keychain calls run one at a time.
  mutable std::mutex mu_;
  ItemFile file_;
  // Null as long as the file or memory is in use; set once by probe_locked() and not reset.
  std::shared_ptr<Keychain> service_;
  std::chrono::steady_clock::time_point last_probe_{};
};

}  // namespace

std::shared_ptr<Keychain> desktop_keychain(DesktopKeychainOptions options) {
  return std::make_shared<DesktopKeychain>(std::move(options));
}

}  // namespace platform

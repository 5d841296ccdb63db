#include "platform/desktop/backends.h"

#ifdef SORVANE_HAVE_LIBSECRET

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// A locked collection may wait for the user to type a password; past this the
// call is given up rather than holding a sign-in forever.
constexpr std::chrono::seconds CALL_BUDGET(30);

// Items are found by these two attributes, as a macOS generic password is
// found by service and account.
const SecretSchema* schema() {
  static const SecretSchema SCHEMA = [] {
    SecretSchema s{};
    s.name = "com.tenwick.sorvane.GenericPassword";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "account";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &SCHEMA;
}

common::Error unavailable(GError* error, const char* what) {
  std::string why = std::string(what) + ": " + (error != nullptr ? error->message : "no reason given");
  if (error != nullptr) g_error_free(error);
  return common::Error("keychain_unavailable", why);
}

// Runs `call` with a cancellable that a watchdog cancels once `budget` passed.
template <typename Call>
auto with_deadline(std::chrono::milliseconds budget, Call&& call) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, budget, [&] { return done; })) g_cancellable_cancel(cancellable);
  });
  auto result = call(cancellable);
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  g_object_unref(cancellable);
  return result;
}

class SecretServiceKeychain final : public Keychain {
 public:
  common::Result<std::optional<std::string>> find_generic_password(std::string_view service,
                                                                   std::string_view account) override {
    const std::string s(service), a(account);
    return with_deadline(CALL_BUDGET, [&](GCancellable* cancel) -> common::Result<std::optional<std::string>> {
      GError* error = nullptr;
      SecretValue* value = secret_password_lookup_binary_sync(schema(), cancel, &error, "service", s.c_str(),
                                                              "account", a.c_str(), nullptr);
      if (error != nullptr) return unavailable(error, "the secret service could not look the item up");
      if (value == nullptr) return std::optional<std::string>();
      gsize length = 0;
      const gchar* data = secret_value_get(value, &length);
      std::optional<std::string> out(std::in_place, data, length);
      secret_value_unref(value);
      return out;
    });
  }

  common::Status set_generic_password(std::string_view service, std::string_view account,
                                      std::string_view data) override {
    const std::string s(service), a(account);
    const std::string label = "Sorvane (" + s + ")";
    return with_deadline(CALL_BUDGET, [&](GCancellable* cancel) -> common::Status {
      GError* error = nullptr;
      SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
      const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                                value, cancel, &error, "service", s.c_str(),
                                                                "account", a.c_str(), nullptr);
      secret_value_unref(value);
      if (!stored || error != nullptr) return unavailable(error, "the secret service could not store the item");
      return common::ok_status();
    });
  }

  common::Status delete_generic_password(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    return with_deadline(CALL_BUDGET, [&](GCancellable* cancel) -> common::Status {
      GError* error = nullptr;
      // FALSE without an error: there was nothing to remove, which is success.
      secret_password_clear_sync(schema(), cancel, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
      if (error != nullptr) return unavailable(error, "the secret service could not remove the item");
      return common::ok_status();
    });
  }

  std::string_view backend() const override { return "secret-service"; }
};

// The probe outlives a budget that runs out: its thread may still be inside
// D-Bus, so what it touches is shared with it.
struct Probe {
  Probe() : cancellable(g_cancellable_new()) {}
  ~Probe() { g_object_unref(cancellable); }
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool reachable = false;
  std::string why_not;
  GCancellable* cancellable;
};

}  // namespace

std::unique_ptr<Keychain> desktop::secret_service_keychain(std::chrono::milliseconds probe_budget,
                                                           std::string* why_not) {
  auto probe = std::make_shared<Probe>();
  std::thread([probe] {
    GError* error = nullptr;
    // Opening a session proves a service answers, not merely that a bus exists.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, probe->cancellable, &error);
    std::string why_not;
    bool reachable = false;
    if (service != nullptr) {
      // New items go to the default collection; a service without one (a
      // keyring daemon that never made its login keyring) cannot keep them.
      SecretCollection* collection = secret_collection_for_alias_sync(
          service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, probe->cancellable, &error);
      if (collection != nullptr) {
        reachable = true;
        g_object_unref(collection);
      } else {
        why_not = error != nullptr ? error->message : "it has no default collection to keep items in";
      }
      g_object_unref(service);
    } else {
      why_not = error != nullptr ? error->message : "no reason given";
    }
    if (error != nullptr) g_error_free(error);
    std::lock_guard<std::mutex> lock(probe->mu);
    probe->reachable = reachable;
    probe->why_not = std::move(why_not);
    probe->done = true;
    probe->cv.notify_all();
  }).detach();

  std::unique_lock<std::mutex> lock(probe->mu);
  if (!probe->cv.wait_for(lock, probe_budget, [&] { return probe->done; })) {
    g_cancellable_cancel(probe->cancellable);
    if (why_not) *why_not = "it did not answer within " + std::to_string(probe_budget.count()) + " ms";
    return nullptr;
  }
  if (!probe->reachable) {
    if (why_not) *why_not = probe->why_not;
    return nullptr;
  }
  return std::make_unique<SecretServiceKeychain>();
}

}  // namespace platform

#else  // built without libsecret

namespace platform {

std::unique_ptr<Keychain> desktop::secret_service_keychain(std::chrono::milliseconds, std::string* why_not) {
  if (why_not) *why_not = "this build has no secret service support";
  return nullptr;
}

}  // namespace platform

#endif

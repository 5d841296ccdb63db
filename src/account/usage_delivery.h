// Delivering usage records: one record per delivered dictation goes to the
// signed-in account's backend (the maker API's batch endpoint, mirrored to
// the account service; or the cloud function), an undelivered one into the
// outbox, and after every delivery that reached the backend the outbox is
// drained.
//
//   account::account_gate::UsageSessionHooks hooks;            // from the dictation side
//   hooks.take_cleanup_report = [&] { return reports.take(id); };
//   hooks.mark = [&](std::string_view name) { timing.mark(id, name); };
//   bool accepted = account::account_gate::record_usage_event(app, figures, hooks);
//
// Events to the windows ("account-gate-message" {reason, message}):
//   signed out                    "signed_out" / "Sign in to Sorvane before dictating."
//   not delivered (queued)        "usage_record_failed" / "Could not record usage with your Sorvane account: <why>"
//   refused                       the reply's reason or "usage_rejected" / "Sorvane could not record this usage event."
// A record the backend refuses for good (400, 404, 409, 413, 422) is
// refused, not queued: it would never be taken. A 403 (an expired
// capability) is queued: the record goes once a renewed capability reaches
// the backend.
//
// Every request has a time limit (UsageContext::delivery_limit, on the App's
// clock and in real time; an ended request is a transport failure, so the
// record is queued) and the drain a budget; no lock of the gateway or the
// sign-in state is held across a request. Blocking: call on a plain thread
// or the blocking pool, never on the main thread or a runtime worker.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/account_gate.h"
#include "account/service_client.h"
#include "account/usage_outbox.h"
#include "account/usage_record.h"

namespace host {
class App;
}

namespace account {
class NativeAuthState;
}

namespace account::account_gate {

inline constexpr std::chrono::milliseconds USAGE_DELIVERY_LIMIT{10000};

// What a delivery works with. The App form of record_usage_event fills it
// from the App's state.
struct UsageContext {
  std::shared_ptr<GatewayState> gateway;
  std::shared_ptr<NativeAuthState> auth;  // the broker kind's mirror; nothing: the mirror fails
  std::shared_ptr<UsageOutbox> outbox;    // nothing: no queue
  native_auth::ServiceSettings service;   // where the mirror's account operation goes
  std::function<void(const std::string& event, const nlohmann::ordered_json& payload)> emit;  // may be empty
  std::chrono::milliseconds delivery_limit = USAGE_DELIVERY_LIMIT;
  std::chrono::milliseconds drain_budget = usage_outbox::DRAIN_BUDGET;
  std::shared_ptr<const platform::Clock> clock;  // the App's; nothing: the system's time
};

// What the session side lends the delivery; each may be empty.
struct UsageSessionHooks {
  std::function<std::optional<text::dictation_style::CleanupReport>()> take_cleanup_report;
  std::function<void(std::string_view name)> mark;                           // a timing mark
  std::function<void(std::string_view name, std::string_view value)> field;  // a timing field
};

// The batch call (maker endpoint) together with the mirror, or the cloud
// function alone; the outcome is the batch call's (the mirror's failure is
// one "[Supabase] usage mirror failed: <why>" line on standard error).
UsageDelivery post_usage(const UsageContext& context, const AccountGateConfig& config, const nlohmann::json& record,
                         std::chrono::milliseconds limit);
// POST <supabaseUrl>/functions/v1/record_usage_event with "apikey" and the
// access token as bearer; the reply {"accepted", "reason"?}.
UsageDelivery post_usage_supabase(const UsageContext& context, const AccountGateConfig& config,
                                  const nlohmann::json& record, std::chrono::milliseconds limit);

// Builds the session's record and delivers it under the configuration
// current now; true only when the backend accepted it.
bool record_usage_event(const UsageContext& context, const UsageFigures& figures, const UsageSessionHooks& hooks);
// The same with the App's gateway, sign-in state, outbox and windows.
bool record_usage_event(host::App& app, const UsageFigures& figures, const UsageSessionHooks& hooks);

}  // namespace account::account_gate

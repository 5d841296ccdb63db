/*
 * Obtains a short-lived token for the signed-in session, checks it and keeps it for reuse. The
 * main path tries the cached entry, then loads the device id and credential, settles on a session
 * and asks the service, refreshing or fetching that session again when the reply calls for it.
 * Until the commit at the end the results live in local variables, so an early return leaves the
 * held session and the cache alone. Locks are released before requests, and the auth generation is
 * checked again after slow steps, because the account may have changed meanwhile.
 */
#include "account/capability.h"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "account/codes.h"
#include "account/native_auth.h"
#include "account/rfc3339.h"
#include "account/service_client.h"
#include "account/session_query.h"
#include "common/log.h"
#include "common/encoding.h"
#include "common/strict_json.h"

namespace account {
namespace {

using common::strict_json::ObjectReader;

common::Error coded(const char* code) { return common::Error::code_only(code); }
common::Error invalid(const std::string& why) { return common::Error(codes::INVALID_AUTH_RESPONSE, why); }

std::vector<std::string_view> split_dots(std::string_view token) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = token.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(token.substr(start));
      return parts;
    }
    parts.push_back(token.substr(start, dot - start));
    start = dot + 1;
  }
}

void reject_line(const std::string& reason) { common::write_err_line("[native-auth] capability rejected reason=" + reason); }

}  // namespace

common::Result<Capability> read_capability(const nlohmann::json& value) {
  ObjectReader r(value, "capability");
  Capability c;
  c.version = r.required<uint8_t>("version");
  c.capability = r.required<std::string>("capability");
  c.session_generation = r.required<uint64_t>("session_generation");
  c.expires_at = r.required<std::string>("expires_at");
  c.refresh_after = r.required<std::string>("refresh_after");
  c.server_time = r.required<std::string>("server_time");
  if (!r.ok()) return invalid(r.error().message);
  return c;
}

nlohmann::ordered_json capability_to_json(const Capability& c) {
  nlohmann::ordered_json out;
  out["version"] = c.version;
  out["capability"] = c.capability;
  out["session_generation"] = c.session_generation;
  out["expires_at"] = c.expires_at;
  out["refresh_after"] = c.refresh_after;
  out["server_time"] = c.server_time;
  return out;
}

nlohmann::ordered_json capability_public_json(const Capability& c) {
  // Starts from the full object and removes the secret, so a member added to capability_to_json
  // also becomes public here unless it is erased as well.
  nlohmann::ordered_json out = capability_to_json(c);
  out.erase("capability");
  return out;
}

namespace native_auth {

common::Result<CapabilityTimes> capability_times(const Capability& c, const Session& session, int64_t now) {
  const auto server_time = parse_rfc3339(c.server_time);
  const auto refresh_after = parse_rfc3339(c.refresh_after);
  const auto expires_at = parse_rfc3339(c.expires_at);
  if (!server_time || !refresh_after || !expires_at) return invalid("a capability instant is not RFC 3339");

  const auto parts = split_dots(c.capability);
  // Guards parts[1] below; the exact count of three is tested only after the generation check.
  if (parts.size() < 2) return invalid("the capability token has no payload part");
  const auto payload_bytes = common::base64url_decode(parts[1]);
  if (!payload_bytes) return invalid("the capability payload is not unpadded base64url");
  const auto payload = common::strict_json::parse(*payload_bytes);
  if (!payload) return invalid("the capability payload is not JSON");

  // Comes before the remaining checks, so a token for another generation writes the mismatch line
  // even if it would fail those too.
  if (c.session_generation != session.generation) {
    reject_line("generation_mismatch local=" + std::to_string(session.generation) +
                " remote=" + std::to_string(c.session_generation));
    return invalid("the capability names another session generation");
  }
  if (c.version != 1) return invalid("capability version " + std::to_string(c.version));
  if (parts.size() != 3) return invalid("the capability token does not have three parts");
  if (c.capability.size() > CAPABILITY_TOKEN_LIMIT_BYTES) return invalid("the capability token is too long");
  // Stays null when the payload is not an object or has no sub, which is refused in the same way
  // as another user's id.
  const std::string* sub = nullptr;
  if (payload->is_object()) {
    auto it = payload->find("sub");
    if (it != payload->end()) sub = common::strict_json::as_text(*it);
  }
  if (sub == nullptr || *sub != session.user.id) return invalid("the capability is not for the signed-in user");

  if (!(*server_time < *refresh_after && *refresh_after < *expires_at)) {
    return invalid("the capability instants are out of order");
  }
  // With server_time 12:00:00, refresh_after 12:50:00 and expires_at 13:00:00 this passes, and the
  // result carries a refresh delay of 3000 seconds; an expiry one second later is refused.
  if (*expires_at - *server_time != CAPABILITY_LIFETIME_S) return invalid("the capability is not valid for one hour");
  if (!(now < *expires_at)) return invalid("the capability has expired");
  return CapabilityTimes{*expires_at, *refresh_after - *server_time};
}

std::optional<CapabilityGrant> cached_capability(const Control& control, int64_t now) {
  if (!control.session || !control.capability) return std::nullopt;
  const CachedCapability& entry = *control.capability;
  if (entry.user_id != control.session->user.id) return std::nullopt;
  // A token accepted for an earlier generation of the same user misses here, so the caller goes on
  // to fetch one for the current session.
  if (entry.capability.session_generation != control.session->generation) return std::nullopt;
  // With valid_until 1000, a call at 999 is served and a call at 1000 is not.
  if (!(now < entry.valid_until)) return std::nullopt;
  return CapabilityGrant{*control.session, entry.capability};
}

common::Result<Session> reconcile_capability_session(const Session& local, const Capability& capability,
                                                     const Session& fetched, int64_t now) {
  // With local at 4 and the capability at 6, only a fetched session at exactly 6 passes; 5 would
  // be older than the token's generation and 7 already newer.
  if (fetched.user.id != local.user.id || !(capability.session_generation > local.generation) ||
      fetched.generation != capability.session_generation) {
    reject_line("session_reconciliation");
    return invalid("the refetched session does not match the capability");
  }
  auto times = capability_times(capability, fetched, now);
  if (!times) return times.take_error();
  return fetched;
}

common::Result<CapabilityGrant> capability(NativeAuthState& state, uint64_t generation,
                                           const ServiceSettings& settings, Deadline deadline) {
  auto now = [&] { return unix_seconds(state.clock->now()); };
  const common::Error deadline_passed = coded(DEADLINE_PASSED);

  // 1. The cache: no file, keychain or network access.
  {
    std::lock_guard<std::mutex> lock(state.control_lock);
    if (auto st = state.current(generation); !st) return st.take_error();
    if (auto hit = cached_capability(state.control, now())) return std::move(*hit);
  }
  if (deadline.passed()) return deadline_passed;

  // 2. The device id (control_lock held inside, file work included).
  auto device_id = state.device_id();
  if (!device_id) return device_id.take_error();

  // 3. The credential, under storage_lock only.
  std::string credential;
  {
    // Waiting for the lock may use up the deadline or let the account change, so both are tested
    // once it is held. The generation is tested again after the read, so a credential read across
    // a change is not used.
    std::lock_guard<std::mutex> storage(state.storage_lock);
    if (deadline.passed()) return deadline_passed;
    if (auto st = state.current(generation); !st) return st.take_error();
    auto stored = state.storage_read(deadline);
    if (!stored) return stored.take_error();
    if (!*stored) return coded(codes::REAUTH_REQUIRED);
    if (!valid_credential(**stored)) return coded(codes::INVALID_STORED_CREDENTIAL);
    if (auto st = state.current(generation); !st) return st.take_error();
    credential = std::move(**stored);
  }

  // 4. The client, bound to the caller's deadline.
  auto client = http(settings, state.clock);
  if (!client) return client.take_error();
  client->set_deadline(deadline);

  // 5. The working session.
  std::optional<Session> held;
  {
    std::lock_guard<std::mutex> lock(state.control_lock);
    // Copied so that the lock is free before any request. A refresh below replaces only the local
    // session until the commit.
    held = state.control.session;
  }
  Session working;
  if (held) {
    working = std::move(*held);
  } else {
    auto fetched = session_request(*client, credential);
    if (!fetched) return fetched.take_error();
    working = std::move(*fetched);
  }

  // 6. At most two capability requests, with one session refresh between them.
  std::optional<Capability> accepted;
  // The first round may be answered with a demand for a refresh and go round again; the second
  // takes no such branch, so another 409 ends as an error through public_code.
  for (int attempt = 0; attempt < 2 && !accepted; ++attempt) {
    auto request = client->request("POST", "/api/capability");
    ServiceClient::bearer(request, credential);
    ServiceClient::json_body(request, nlohmann::json{{"deviceId", *device_id}, {"platform", "macos"}});
    auto reply = bounded_reply(*client, request, "capability", CAPABILITY_REPLY_LIMIT_BYTES);
    if (!reply) return reply.take_error();
    if (auto st = state.current(generation); !st) return st.take_error();

    if (attempt == 0 && reply->status == 409 && reply->value.is_object()) {
      const auto error = reply->value.find("error");
      const auto retryable = reply->value.find("retryable");
      // Presence and type are tested before each value is read, so a 409 of any other shape falls
      // through to the ordinary error path.
      const bool refresh_asked = error != reply->value.end() && error->is_string() &&
                                 error->get_ref<const std::string&>() == "session_refresh_required" &&
                                 retryable != reply->value.end() && retryable->is_boolean() &&
                                 retryable->get<bool>();
      if (refresh_asked) {
        auto refresh = client->request("POST", "/api/session/refresh");
        ServiceClient::bearer(refresh, credential);
        auto refreshed = bounded_reply(*client, refresh, "session_refresh", SESSION_REFRESH_REPLY_LIMIT_BYTES);
        if (!refreshed) return refreshed.take_error();
        if (refreshed->status == 401) return coded(codes::REAUTH_REQUIRED);
        if (refreshed->status < 200 || refreshed->status > 299) return coded(codes::NATIVE_AUTH_UNAVAILABLE);
        // A refresh may bring a new generation but not a new user; another id ends the fetch
        // instead of switching accounts.
        auto session_reply = read_session_reply(refreshed->value);
        if (!session_reply || session_reply->version != 1 || !validate_session(session_reply->session) ||
            session_reply->session.user.id != working.user.id) {
          return coded(codes::INVALID_AUTH_RESPONSE);
        }
        working = std::move(session_reply->session);
        continue;
      }
    }
    if (reply->status >= 200 && reply->status <= 299) {
      auto read = read_capability(reply->value);
      if (!read) return coded(codes::INVALID_AUTH_RESPONSE);
      accepted = std::move(*read);
      break;
    }
    if (reply->status == 401) return coded(codes::REAUTH_REQUIRED);
    return common::Error::code_only(std::string(public_code(reply->value)));
  }
  // Only a refresh can end the loop without a capability: the second reply
  // always returns above.
  if (!accepted) return coded(codes::NATIVE_AUTH_UNAVAILABLE);
  Capability& cap = *accepted;

  // 7. A newer session generation than the one held: ask for the session again.
  if (cap.session_generation > working.generation) {
    auto fetched = session_request(*client, credential);
    if (!fetched) return fetched.take_error();
    if (auto st = state.current(generation); !st) return st.take_error();
    auto reconciled = reconcile_capability_session(working, cap, *fetched, now());
    if (!reconciled) return reconciled.take_error();
    working = std::move(*reconciled);
  }

  // 8. Binding and times.
  const int64_t checked_at = now();
  if (auto times = capability_times(cap, working, checked_at); !times) return times.take_error();

  // 9. The service's clock may be up to 30 s behind ours or 5 s ahead.
  const auto server_time = parse_rfc3339(cap.server_time);
  if (!server_time) return coded(codes::INVALID_AUTH_RESPONSE);
  // With checked_at 1000, a server_time from 970 through 1005 passes, while 969 and 1006 are
  // refused.
  if (*server_time > checked_at + SERVER_CLOCK_AHEAD_LIMIT_S ||
      *server_time < checked_at - SERVER_CLOCK_BEHIND_LIMIT_S) {
    reject_line("clock_skew");
    return coded(codes::INVALID_AUTH_RESPONSE);
  }

  // 10. The cache serves until "refresh_after".
  const auto valid_until = parse_rfc3339(cap.refresh_after);
  if (!valid_until) return coded(codes::INVALID_AUTH_RESPONSE);

  // 11. Commit, unless the account moved on meanwhile or the caller gave up.
  std::lock_guard<std::mutex> lock(state.control_lock);
  // Tested with the lock held, because waiting for it may have used up the remaining time.
  if (deadline.passed()) return deadline_passed;
  if (auto st = state.current(generation); !st) return st.take_error();
  // Another operation may have stored a session during the requests. A different user or a higher
  // generation wins over this result; the same user at an equal or lower generation is replaced.
  if (state.control.session && (state.control.session->user.id != working.user.id ||
                                state.control.session->generation > working.generation)) {
    return coded(codes::LOGIN_CANCELLED);
  }
  state.control.session = working;
  // Stores copies, because the return below moves out of working and cap.
  state.control.capability = CachedCapability{cap, working.user.id, *valid_until};
  return CapabilityGrant{std::move(working), std::move(cap)};
}

bool forget_capability(NativeAuthState& state, std::string_view token) {
  std::lock_guard<std::mutex> lock(state.control_lock);
  // Comparing the token keeps a newer one that was cached after the refused one. The held session
  // is left in place.
  if (!state.control.capability || state.control.capability->capability.capability != token) return false;
  state.control.capability.reset();
  return true;
}

}  // namespace native_auth
}  // namespace account

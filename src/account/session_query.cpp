#include "account/session_query.h"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "account/codes.h"
#include "account/native_auth.h"
#include "account/preparation.h"
#include "host/app.h"

namespace account::native_auth {
namespace {

common::Error coded(const char* code) { return common::Error::code_only(code); }

}  // namespace

common::Result<Session> session_request(const ServiceClient& client, std::string_view credential) {
  auto request = client.request("GET", "/api/session");
  ServiceClient::bearer(request, credential);

  const auto start = client.stopwatch();
  auto reply = json_reply(client, request, SESSION_REPLY_LIMIT_BYTES,
                          [](std::string_view bytes) { return read_session_reply(bytes); });
  if (!reply) {
    // Abandoned by the caller's deadline: no reply to trace.
    if (reply.error().code == DEADLINE_PASSED) return reply.take_error();
    return trace_typed_failure("session", start, reply.error());
  }
  trace_typed_success("session", start);

  // Checked after the trace: a well-formed reply of the wrong version or with
  // a bad session still traces "ok".
  if (reply->version != 1) return coded(codes::INVALID_AUTH_RESPONSE);
  if (!validate_session(reply->session)) return coded(codes::INVALID_AUTH_RESPONSE);
  return std::move(reply->session);
}

common::Result<nlohmann::ordered_json> get_session(const std::shared_ptr<NativeAuthState>& state,
                                                   const ServiceSettings& settings) {
  NativeAuthState& auth = *state;
  const uint64_t generation = auth.auth_generation.load();

  std::string credential;
  {
    std::lock_guard<std::mutex> storage(auth.storage_lock);
    auto stored = auth.storage_read();
    if (!stored) return stored.take_error();
    if (!*stored) return nlohmann::ordered_json(nullptr);  // signed out: nothing is sent
    if (!valid_credential(**stored)) return coded(codes::INVALID_STORED_CREDENTIAL);
    if (auto st = auth.current(generation); !st) return st.take_error();
    credential = std::move(**stored);
  }

  auto client = http(settings, auth.clock);
  if (!client) return client.take_error();
  auto session = session_request(*client, credential);
  if (!session) return session.take_error();

  {
    std::lock_guard<std::mutex> control(auth.control_lock);
    if (auto st = auth.current(generation); !st) return st.take_error();
    if (auto st = NativeAuthState::commit_session(auth.control, *session); !st) return st.take_error();
  }

  // Preparation installs into the running application's gateway; a query
  // made without one (a tool, a test of the query alone) prepares nothing.
  if (host::App* app = host::current_app()) {
    PreparationSettings prep = PreparationSettings::configured();
    prep.service = settings;
    start_preparation(app, state, generation, std::move(prep));
  }
  return session_to_json(*session);
}

}  // namespace account::native_auth

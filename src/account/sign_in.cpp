/*
 * Runs a browser sign-in from the request to an installed credential. begin_login prepares the
 * attempt's random values and loopback listener under control_lock, registers the attempt and
 * hands a LoginTask to the blocking pool. There run_login opens the sign-in page, waits for the
 * callback and gives the code to complete, which redeems it and calls install. The task shares the
 * auth generation, the registered attempt, the held session and the keychain entry with the rest
 * of the account area. Where both locks are held, storage_lock is taken before control_lock. Each
 * exit of run_login goes through finish.
 */
#include "account/sign_in.h"

#include <openssl/sha.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "account/account_gate.h"
#include "account/callback_page.h"
#include "account/codes.h"
#include "account/native_auth.h"
#include "account/session_query.h"
#include "account/url_form.h"
#include "common/encoding.h"
#include "common/log.h"
#include "common/random.h"
#include "common/strict_json.h"
#include "host/app.h"
#include "host/runtime.h"

namespace account::native_auth {
namespace {

common::Error coded(const char* code) { return common::Error::code_only(code); }

// Everything the login task owns; moved into it when the attempt starts.
struct LoginTask {
  host::App* app = nullptr;
  std::shared_ptr<NativeAuthState> state;
  StatusSink sink;
  LoginSettings settings;
  // Bound before the task is built, so redirect already names its port; run_login moves it into
  // the wait.
  LoopbackListener listener;
  std::string provider;
  std::string device_id;
  std::string redirect;
  // The base64url text, not the raw random bytes: the challenge is hashed from these characters,
  // and the redemption sends the same ones.
  std::string verifier;
  // Sent in the sign-in address, handed to callback_code as the expected value, and sent again
  // with the redemption.
  std::string state_value;
  std::string challenge;
  std::string attempt_id;
  // The value auth_generation had right after begin_login raised it. Once the counter moves on,
  // the task is superseded.
  uint64_t generation = 0;
  CancelReceiver cancel;
};

// An empty sink is allowed and drops the status, since calling an empty std::function would throw.
void emit(const StatusSink& sink, AuthStatus status) {
  if (sink) sink(status);
}

// The redemption: at most two tries, the second at once, only when the first
// found the service unreachable or answering unexpectedly.
common::Result<RedeemReply> redeem(const ServiceClient& client, const Proof& proof) {
  // Built once, so a second try sends exactly the same proof.
  const std::string body = proof_json(proof).dump();
  for (int attempt = 1;; ++attempt) {
    auto request = client.request("POST", "/api/native/redeem");
    request.body = body;
    request.headers.push_back({"Content-Type", "application/json"});
    // Taken anew for each try, so the two trace lines time their own requests.
    const auto start = client.stopwatch();
    auto reply = json_reply(client, request, REDEEM_REPLY_LIMIT_BYTES,
                            [](std::string_view bytes) { return read_redeem_reply(bytes); });
    if (reply) {
      trace_typed_success("redeem", start);
      return reply;
    }
    common::Error failure = trace_typed_failure("redeem", start, reply.error());
    // With the service unavailable twice, the first failure loops and the second is returned. A
    // failure with another code is returned at once, even on the first try.
    if (failure.code == codes::NATIVE_AUTH_UNAVAILABLE && attempt == 1) continue;
    return failure;
  }
}

struct Installed {
  Session session;
  std::optional<std::string> replaced;  // the credential the new one took the place of
  // The user of the session held when the new one took its place; nothing
  // when none was held (then whose the replaced credential was is unknown).
  std::optional<std::string> replaced_user;
};

// Puts the new credential in the keychain and confirms it with the service,
// holding storage_lock throughout; on any failure after the write the
// keychain gets back what it held before.
common::Result<Installed> install(LoginTask& task, const ServiceClient& client, const RedeemReply& redeemed) {
  NativeAuthState& state = *task.state;
  std::lock_guard<std::mutex> storage(state.storage_lock);
  // logout raises the generation while holding storage_lock, so it has either happened already and
  // is seen here, or it waits until install is done and then clears what was stored.
  if (auto st = state.current(task.generation); !st) return st.take_error();
  // Read before the write, because the rollback below needs it. An empty optional means nothing
  // was stored, and the rollback then clears instead of writing.
  auto previous = state.storage_read();
  if (!previous) return previous.take_error();
  if (auto st = state.storage_write(redeemed.credential); !st) return st.take_error();

  std::optional<std::string> replaced_user;
  // A lambda, so that its failures after the write all arrive at the one rollback below. Control
  // is changed only after the last check, so a failure leaves nothing to undo but the keychain.
  auto confirmed = [&]() -> common::Result<Session> {
    if (auto st = state.current(task.generation); !st) return st.take_error();
    auto fetched = session_request(client, redeemed.credential);
    if (!fetched) return fetched.take_error();
    // The service must name the same user as the redemption, and a generation no lower. With 7
    // redeemed, 7 or 8 passes and 6 is refused.
    if (fetched->user.id != redeemed.session.user.id || fetched->generation < redeemed.session.generation) {
      return coded(codes::INVALID_AUTH_RESPONSE);
    }
    std::lock_guard<std::mutex> control(state.control_lock);
    // Checked again because cancel_login takes only control_lock and may have run during the
    // request. From here to the end of the lambda the lock keeps it out.
    if (auto st = state.current(task.generation); !st) return st.take_error();
    state.control.capability.reset();
    // Must be read before the next line overwrites the held session; complete compares it with the
    // new user.
    if (state.control.session) replaced_user = state.control.session->user.id;
    state.control.session = *fetched;
    // With the attempt gone, a later cancel_login does nothing and finish does not announce this
    // sign-in a second time.
    state.control.attempt.reset();
    state.gateway->clear();
    emit(task.sink, {task.attempt_id, "signedIn", *fetched, std::nullopt});
    return std::move(*fetched);
  }();

  if (!confirmed) {
    // Still under storage_lock, so other holders of that lock never see the unconfirmed
    // credential.
    const common::Status restored = *previous ? state.storage_write(**previous) : state.storage_clear();
    // A failed restore is reported in place of the failure that led to it.
    if (!restored) return restored.error();
    return confirmed.take_error();
  }
  Installed done{std::move(*confirmed), std::nullopt, std::move(replaced_user)};
  // If the service issued the same credential again, nothing counts as replaced; revoking it would
  // end the one just installed.
  if (*previous && **previous != redeemed.credential) done.replaced = std::move(**previous);
  return done;
}

// The closing step: a still-current attempt is unregistered and its outcome
// announced; a superseded one changes nothing.
void finish(LoginTask& task, const common::Result<Session>& outcome) {
  NativeAuthState& state = *task.state;
  {
    std::lock_guard<std::mutex> control(state.control_lock);
    // Both the counter and the id must match. If attempt 5 is cancelled (6) and a new one starts
    // (7), the task of 5 must not unregister the new attempt.
    const bool current = state.auth_generation.load() == task.generation && state.control.attempt &&
                         state.control.attempt->id == task.attempt_id;
    if (current) {
      state.control.attempt.reset();
      if (!outcome) {
        common::write_err_line("[native-auth] sign-in failed: " + outcome.error().code);
        // The held session is not touched by a failed sign-in and goes out with the error, so a
        // user signed in before still shows as such.
        emit(task.sink, {task.attempt_id, "error", state.control.session, outcome.error().code});
      } else {
        state.control.session = *outcome;
        emit(task.sink, {task.attempt_id, "signedIn", *outcome, std::nullopt});
      }
    }
  }
  // Runs after control_lock is released, and for superseded attempts too.
  if (task.settings.finished) {
    task.settings.finished(outcome ? common::ok_status() : common::Status(outcome.error()));
  }
}

void revoke_in_background(ServiceSettings service, std::string credential,
                          std::function<void(bool revoked)> settled) {
  // The job owns its copies, because the login task may be gone before it runs.
  host::runtime::spawn_blocking(
      [service = std::move(service), credential = std::move(credential), settled = std::move(settled)] {
        auto client = http(service);
        if (client) revoke(*client, credential);
        // Reports that the job has ended, including when no client could be made.
        if (settled) settled(true);
      });
}

// After the browser came back: redeem, check, install. The browser's
// connection is answered by the caller.
common::Result<Session> complete(LoginTask& task, const ServiceClient& client, const std::string& code) {
  // Checked before the code is spent, so a cancelled attempt does not have a credential issued.
  if (auto st = task.state->current(task.generation); !st) return st.take_error();
  const Proof proof{code, task.verifier, task.state_value, task.redirect, task.device_id};
  auto redeemed = redeem(client, proof);
  if (!redeemed) return redeemed.take_error();
  // read_redeem_reply accepts any version that fits a uint8_t; the demand for 1 is made here.
  if (redeemed->version != 1 || !valid_credential(redeemed->credential)) return coded(codes::INVALID_AUTH_RESPONSE);
  if (auto st = validate_session(redeemed->session); !st) return st.take_error();

  auto installed = install(task, client, *redeemed);
  if (!installed) {
    // The service issued it; nothing keeps it now.
    revoke(client, redeemed->credential);
    return installed.take_error();
  }
  // Only another account's credential is withdrawn: the service may tie a
  // credential of the same user to this device's session, which the new
  // credential carries on, and a revocation would end that too.
  const bool another_account = installed->replaced_user && *installed->replaced_user != installed->session.user.id;
  // If user A was held and B signs in, A's credential is revoked. If A signs in again, or no
  // session was held, the old one is left alone.
  if (another_account && installed->replaced && valid_credential(*installed->replaced)) {
    revoke_in_background(task.settings.preparation.service, std::move(*installed->replaced),
                         task.settings.replaced_settled);
  } else if (task.settings.replaced_settled) {
    task.settings.replaced_settled(false);
  }
  start_preparation(task.app, task.state, task.generation, task.settings.preparation);
  return std::move(installed->session);
}

// Runs on the blocking pool for the whole attempt, including the wait for the browser, and calls
// finish once on whichever path it ends.
void run_login(LoginTask& task) {
  auto client = http(task.settings.preparation.service, task.state->clock);
  if (!client) return finish(task, client.take_error());
  const std::string address = sign_in_address(
      client->base_url(), {task.provider, task.device_id, task.state_value, task.challenge, task.redirect});
  // The attempt may have been cancelled while the task was queued; then no page is opened.
  if (auto st = task.state->current(task.generation); !st) return finish(task, st.take_error());
  if (!task.state->url_opener) {
    common::log_err("native-auth", "the sign-in page could not be opened: no browser opener");
    return finish(task, coded(codes::BROWSER_UNAVAILABLE));
  }
  if (auto opened = task.state->url_opener->open_url(address); !opened) {
    common::log_err("native-auth", "the sign-in page could not be opened: " + opened.error().message);
    return finish(task, coded(codes::BROWSER_UNAVAILABLE));
  }
  // Asked for before the listener is moved into the wait below.
  auto host_value = task.listener.host_value();
  if (!host_value) return finish(task, host_value.take_error());

  const std::string expected_state = task.state_value;
  // Ends with the browser's connection and the code, or with an error when the attempt is
  // cancelled or callback_wait runs out. The connection stays open so the tab can be answered once
  // the outcome is known.
  auto received = wait_for_callback(
      std::move(task.listener),
      [host = *host_value, expected_state](std::string_view head) { return callback_code(head, host, expected_state); },
      task.cancel, platform::TimeLimit(task.state->clock.get(), task.settings.callback_wait), task.settings.connection);
  if (!received) return finish(task, received.take_error());

  auto outcome = complete(task, *client, received->value);
  // The windows heard of the outcome first; now the tab.
  received->connection.respond(callback_page(outcome.ok()), task.settings.page_budget);
  // Comes after the page is written, so the finished callback also means the tab has been dealt
  // with.
  finish(task, outcome);
}

}  // namespace

nlohmann::ordered_json auth_status_json(const AuthStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // A default-made ordered_json is null, which keeps the member present when the value is absent.
  out["attemptId"] = status.attempt_id ? nlohmann::ordered_json(*status.attempt_id) : nlohmann::ordered_json();
  out["status"] = status.status;
  out["session"] = status.session ? session_to_json(*status.session) : nlohmann::ordered_json();
  out["error"] = status.error ? nlohmann::ordered_json(*status.error) : nlohmann::ordered_json();
  return out;
}

StatusSink app_status_sink(host::App* app) {
  // Holds the plain pointer, so the app must outlive the sink. Nothing may be thrown from here:
  // install calls the sink between its keychain write and its rollback, and an exception would
  // skip both the rollback and the result.
  return [app](const AuthStatus& status) {
    if (app == nullptr) return;
    // A window that cannot take it is the window's business.
    try {
      // Members in their fixed order (App::emit carries an ordered payload as it is).
      app->emit(std::string(AUTH_STATE_EVENT), auth_status_json(status));
    } catch (...) {
    }
  };
}

// Raw bytes, not text; begin_login encodes them before they go into an address or JSON.
common::Result<std::string> random_bytes() {
  auto out = common::random_bytes(32);
  if (!out) return coded(codes::NATIVE_AUTH_UNAVAILABLE);
  return std::move(*out);
}

common::Result<std::string> random_uuid() {
  auto out = common::random_uuid_v4();
  if (!out) return coded(codes::NATIVE_AUTH_UNAVAILABLE);
  return std::move(*out);
}

std::string code_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // Hashes the characters of the encoded verifier, as PKCE's S256 method requires, not the 32
  // bytes they stand for.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // The length is given explicitly because a digest may contain zero bytes.
  return common::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string redirect_uri(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/auth/callback"; }

// Carries the challenge but not the verifier, which leaves the process only in the redemption's
// body.
std::string sign_in_address(std::string_view base_url, const SignInRequest& r) {
  std::string address(base_url);
  address += "/auth/native?client=" + form_encode(CLIENT_ID);
  address += "&provider=" + form_encode(r.provider);
  address += "&platform=" + form_encode(SIGN_IN_PLATFORM);
  address += "&deviceId=" + form_encode(r.device_id);
  address += "&state=" + form_encode(r.state);
  address += "&codeChallenge=" + form_encode(r.challenge);
  address += "&codeChallengeMethod=S256";
  address += "&redirectUri=" + form_encode(r.redirect_uri);
  return address;
}

nlohmann::ordered_json proof_json(const Proof& proof) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = proof.code;
  out["codeVerifier"] = proof.code_verifier;
  out["state"] = proof.state;
  out["client"] = CLIENT_ID;
  out["platform"] = SIGN_IN_PLATFORM;
  // The same string that sign_in_address sent, port included; an authorization server compares the
  // two.
  out["redirectUri"] = proof.redirect_uri;
  out["deviceId"] = proof.device_id;
  return out;
}

common::Result<RedeemReply> read_redeem_reply(std::string_view bytes) {
  auto value = common::strict_json::parse(bytes);
  if (!value) return common::Error(codes::INVALID_AUTH_RESPONSE, value.error().message);
  // Problems are gathered in the reader and looked at once, at the end, so the fields of reply
  // mean nothing until r.ok() has passed.
  common::strict_json::ObjectReader r(*value, "redeem reply");
  RedeemReply reply;
  reply.version = r.required<uint8_t>("version");
  reply.credential = r.required<std::string>("credential");
  if (const nlohmann::json* session = r.member("session")) {
    auto s = read_session(*session);
    if (s) {
      reply.session = std::move(*s);
    } else {
      // Carries the nested session's failure into the reader, so the final check covers it too.
      r.fail(s.error().message);
    }
  } else {
    r.fail("redeem reply: \"session\" is missing");
  }
  if (!r.ok()) return common::Error(codes::INVALID_AUTH_RESPONSE, r.error().message);
  return reply;
}

LoginSettings LoginSettings::configured() {
  // Only the preparation settings are looked up; the time limits keep their member defaults and
  // the callbacks stay empty.
  LoginSettings s;
  s.preparation = PreparationSettings::configured();
  return s;
}

nlohmann::ordered_json attempt_reply_json(const std::string& attempt_id) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["attemptId"] = attempt_id;
  out["status"] = "pending";
  return out;
}

common::Result<std::string> begin_login(host::App* app, const std::shared_ptr<NativeAuthState>& state,
                                        std::string_view provider, StatusSink sink, LoginSettings settings) {
  if (provider != "google" && provider != "apple") return coded(codes::INVALID_REQUEST);
  // Done before control_lock is taken, as it may block on the disk.
  auto device_id = state->device_id();
  if (!device_id) return device_id.take_error();

  // Held to the end, so two calls cannot both find no attempt, and a task that starts at once
  // cannot reach finish before its attempt is registered.
  std::lock_guard<std::mutex> lock(state->control_lock);
  // One attempt at a time: the running one stands, whatever was asked now.
  if (state->control.attempt) return state->control.attempt->id;

  auto listener = LoopbackListener::bind_ephemeral();
  if (!listener) return listener.take_error();
  auto verifier = random_bytes();
  if (!verifier) return verifier.take_error();
  auto state_value = random_bytes();
  if (!state_value) return state_value.take_error();
  auto attempt_id = random_uuid();
  if (!attempt_id) return attempt_id.take_error();
  auto signal = make_cancel_signal();
  if (!signal) return signal.take_error();
  // Read now because the listener is moved into the task before redirect_uri(port) is evaluated.
  const uint16_t port = listener->port();

  // The values follow the order in which LoginTask declares its fields. The challenge and the
  // generation are placeholders, set just below.
  auto task = std::make_shared<LoginTask>(LoginTask{app,
                                                    state,
                                                    std::move(sink),
                                                    std::move(settings),
                                                    std::move(*listener),
                                                    std::string(provider),
                                                    std::move(*device_id),
                                                    redirect_uri(port),
                                                    common::base64url_encode(*verifier),
                                                    common::base64url_encode(*state_value),
                                                    {},
                                                    *attempt_id,
                                                    0,
                                                    std::move(signal->receiver)});
  task->challenge = code_challenge(task->verifier);
  // fetch_add returns the old value, hence the 1: a counter at 4 becomes 5 and the task holds 5.
  // It is raised only after the steps that can return an error, so such a failure supersedes
  // nothing.
  task->generation = state->auth_generation.fetch_add(1) + 1;
  state->control.attempt = Attempt{*attempt_id, std::move(signal->sender)};
  host::runtime::spawn_blocking([task] { run_login(*task); });
  return std::move(*attempt_id);
}

void cancel_login(NativeAuthState& state, const StatusSink& sink) {
  std::lock_guard<std::mutex> lock(state.control_lock);
  if (!state.control.attempt) return;
  // Moved out first, since the id and the cancel sender are still needed after the reset.
  Attempt attempt = std::move(*state.control.attempt);
  state.control.attempt.reset();
  // Raised before the signal, so a task woken by it already finds itself superseded and does not
  // announce an error.
  state.auth_generation.fetch_add(1);
  attempt.cancel.cancel();
  emit(sink, {attempt.id, "cancelled", state.control.session, std::nullopt});
}

}  // namespace account::native_auth

/*
 * Makes requests to the desktop portal and waits for their answers, which come in two steps: the
 * method call returns at once with a request object, and the result follows later as that object's
 * Response signal. request() watches for the signal, sends the call and sleeps on a Pending; the
 * BusLoop's thread parses the signal in on_response and wakes it. The caller must not be on the
 * loop's thread or hold its lock, as the answer could then not be dispatched.
 */
#include "platform/desktop/portal_client.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <variant>

namespace platform::desktop {
namespace {

constexpr const char* REQUEST = "org.freedesktop.portal.Request";

// What one request's Response delivers, shared with the signal's handler.
struct Pending {
  // Guards the fields below, which the loop's thread writes and the requesting thread reads.
  std::mutex mutex;
  std::condition_variable arrived_cv;
  bool arrived = false;
  PortalResponse response;
};

// Reads the granted shortcuts as pairs of id and trigger text: an entry "talk" with
// trigger_description "Ctrl+T" becomes ("talk", "Ctrl+T"). Entering a container gives 0 at the end
// of an array and a negative errno on failure, so each loop's r is checked once more after it.
// Each container entered must be left in turn before the next can be read.
int read_shortcuts(sd_bus_message* m, PortalResponse& out) {
  int r = sd_bus_message_enter_container(m, 'v', "a(sa{sv})");
  if (r < 0) return r;
  if ((r = sd_bus_message_enter_container(m, 'a', "(sa{sv})")) < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "sa{sv}")) > 0) {
    const char* id = nullptr;
    if ((r = sd_bus_message_read(m, "s", &id)) < 0) return r;
    std::string trigger;
    if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
      const char* key = nullptr;
      if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
      // A description of another type is skipped like an unknown key, which leaves the trigger
      // empty.
      if (std::strcmp(key, "trigger_description") == 0 && sd_bus_message_verify_type(m, 'v', "s") > 0) {
        const char* text = nullptr;
        if ((r = sd_bus_message_read(m, "v", "s", &text)) < 0) return r;
        trigger = text != nullptr ? text : "";
      } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
        return r;
      }
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    out.shortcuts.emplace_back(id != nullptr ? id : "", trigger);
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Sorts the results by type: strings and object paths into one map, unsigned numbers into another,
// and the shortcuts into their list. A repeated key keeps its last value.
int read_results(sd_bus_message* m, PortalResponse& out) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    if (sd_bus_message_verify_type(m, 'v', "s") > 0 || sd_bus_message_verify_type(m, 'v', "o") > 0) {
      const char* text = nullptr;
      // The read needs the exact type, although both kinds end up in the same map.
      const char* kind = sd_bus_message_verify_type(m, 'v', "s") > 0 ? "s" : "o";
      if ((r = sd_bus_message_read(m, "v", kind, &text)) < 0) return r;
      out.strings[key] = text != nullptr ? text : "";
    } else if (sd_bus_message_verify_type(m, 'v', "u") > 0) {
      uint32_t n = 0;
      if ((r = sd_bus_message_read(m, "v", "u", &n)) < 0) return r;
      out.numbers[key] = n;
    } else if (std::strcmp(key, "shortcuts") == 0 && sd_bus_message_verify_type(m, 'v', "a(sa{sv})") > 0) {
      if ((r = read_shortcuts(m, out)) < 0) return r;
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int on_response(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<Pending*>(userdata);
  PortalResponse got;
  if (sd_bus_message_read(m, "u", &got.code) < 0) got.code = 2;
  // Unreadable results turn a success (0) into 2, while another code stays: a 1 with broken
  // results is still 1.
  if (read_results(m, got) < 0 && got.code == 0) got.code = 2;
  std::lock_guard lock(pending->mutex);
  // Two matches may lead to this handler; the first answer counts and a later one is dropped.
  if (pending->arrived) return 0;
  pending->arrived = true;
  pending->response = std::move(got);
  pending->arrived_cv.notify_all();
  return 0;
}

std::string describe(const sd_bus_error& e, int r) {
  if (e.message != nullptr) return e.message;
  if (e.name != nullptr) return e.name;
  return std::strerror(-r);
}

}  // namespace

std::unique_ptr<PortalClient> PortalClient::open(std::string* why_not) {
  auto loop = BusLoop::open(BusLoop::Bus::Session, why_not);
  if (!loop) return nullptr;
  std::string sender = loop->with([](sd_bus* bus) {
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0 || unique == nullptr) return std::string();
    // The portal builds request paths from the unique name without its colon and with dots as
    // underscores: ":1.42" becomes "1_42".
    return std::string(unique[0] == ':' ? unique + 1 : unique);
  });
  if (sender.empty()) {
    if (why_not) *why_not = "the session bus gave no name";
    return nullptr;
  }
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  loop->start();
  return std::unique_ptr<PortalClient>(new PortalClient(std::move(loop), std::move(sender)));
}

PortalClient::PortalClient(std::unique_ptr<BusLoop> loop, std::string sender)
    : loop_(std::move(loop)), sender_(std::move(sender)) {}

// The counter sets apart requests made at the same time, and so the paths they watch: process 4242
// with the counter at 7 gives "sorvane4242_7".
std::string PortalClient::token() {
  std::lock_guard lock(mutex_);
  return "sorvane" + std::to_string(::getpid()) + "_" + std::to_string(next_++);
}

// Holds the loop's lock for the whole call, so other users of the connection may wait up to
// `limit`. A portal that is absent, lacks the interface or is too slow gives nothing.
std::optional<uint32_t> PortalClient::version(const char* interface, std::chrono::milliseconds limit) {
  return loop_->with([&](sd_bus* bus) -> std::optional<uint32_t> {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, PORTAL_NAME, PORTAL_OBJECT, "org.freedesktop.DBus.Properties",
                                       "Get") < 0) {
      return std::nullopt;
    }
    sd_bus_message_append(call, "ss", interface, "version");
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus, call, static_cast<uint64_t>(limit.count()) * 1000, &error, &reply);
    sd_bus_message_unref(call);
    sd_bus_error_free(&error);
    std::optional<uint32_t> out;
    uint32_t version = 0;
    // A failed call leaves the reply null; it is not read then, and the unref accepts null.
    if (r >= 0 && sd_bus_message_read(reply, "v", "u", &version) >= 0) out = version;
    sd_bus_message_unref(reply);
    return out;
  });
}

// Gives the portal's response, whatever its code, or a text saying why none came. The limit
// applies first to the method call and then again to the wait for the signal, so the whole can
// take about twice as long.
std::variant<PortalResponse, std::string> PortalClient::request(const char* interface, const char* method,
                                                                const Append& append,
                                                                std::chrono::milliseconds limit) {
  const std::string handle_token = token();
  // The path the portal is expected to use, ending for example in "/request/1_42/sorvane4242_7".
  const std::string handle = std::string(PORTAL_OBJECT) + "/request/" + sender_ + "/" + handle_token;
  auto pending = std::make_shared<Pending>();
  sd_bus_slot* expected = nullptr;
  sd_bus_slot* returned = nullptr;
  std::string failed = loop_->with([&](sd_bus* bus) -> std::string {
    // Watched before the call, so its answer can't be missed; only the portal's counts.
    if (sd_bus_match_signal(bus, &expected, PORTAL_NAME, handle.c_str(), REQUEST, "Response", on_response,
                            pending.get()) < 0) {
      return "the portal's answer can't be watched";
    }
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, PORTAL_NAME, PORTAL_OBJECT, interface, method);
    // Runs with the loop's lock held, so it must not use the loop. It has to put the token into
    // the request's options, or the portal picks a path other than the one watched.
    if (r >= 0) r = append(call, handle_token);
    if (r < 0) {
      sd_bus_message_unref(call);
      return std::string("the request can't be made: ") + std::strerror(-r);
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call(bus, call, static_cast<uint64_t>(limit.count()) * 1000, &error, &reply);
    sd_bus_message_unref(call);
    if (r < 0) {
      std::string why = "the portal refused " + std::string(method) + ": " + describe(error, r);
      sd_bus_error_free(&error);
      return why;
    }
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "o", &path) >= 0 && path != nullptr && handle != path) {
      // An older portal names the request its own way.
      sd_bus_match_signal(bus, &returned, PORTAL_NAME, path, REQUEST, "Response", on_response, pending.get());
    }
    sd_bus_message_unref(reply);
    return {};
  });
  // While it waited for the reply, sd_bus_call may have read the signal into the connection's
  // queue, where poll doesn't see it; without this the answer could lie there until the next
  // round.
  loop_->wake();
  std::variant<PortalResponse, std::string> out = failed;
  if (failed.empty()) {
    std::unique_lock lock(pending->mutex);
    // Only the Pending's mutex is involved here, so the loop is free to dispatch. The condition
    // also covers an answer that came before the wait began.
    if (pending->arrived_cv.wait_for(lock, limit, [&] { return pending->arrived; })) {
      out = pending->response;
    } else {
      out = "the portal gave no answer to " + std::string(method) + " in time";
    }
  }
  // The slots go under the loop's lock, so no handler runs with `pending` meanwhile.
  loop_->with([&](sd_bus*) {
    // Either slot may be null, when the request failed early or the path was the expected one; the
    // unref accepts that.
    sd_bus_slot_unref(expected);
    sd_bus_slot_unref(returned);
    return 0;
  });
  return out;
}

}  // namespace platform::desktop

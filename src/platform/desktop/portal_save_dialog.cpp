/*
 * Shows the desktop's file dialogs through the portal's FileChooser and waits for the person's
 * choice. A PortalDialog turns a save or open request into a method name and a function that
 * writes its options; ask() then does the bus work on a connection of its own. It watches for the
 * Response signal before it makes the call, and processes the bus until on_response() has filled a
 * local Response. The result is a path, an empty value when nothing was chosen, or an error:
 * "dialog_unavailable" when no bus or portal is there, "dialog_failed" for other failures.
 */
#include "platform/desktop/backends.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/linux/portal_save_dialog.h"

namespace platform {
namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* FILE_CHOOSER = "org.freedesktop.portal.FileChooser";
constexpr const char* REQUEST = "org.freedesktop.portal.Request";
// How often a wait looks whether the dialog object is being destroyed.
constexpr uint64_t WAIT_SLICE_US = 250'000;

// The portal's answer: 0 chosen, 1 cancelled, 2 ended another way.
struct Response {
  // Set by on_response() as its last step; ask() waits until it is true.
  bool arrived = false;
  uint32_t code = 2;
  std::vector<std::string> uris;
};

// Reads "a{sv}" results, keeping "uris" ("as").
int read_results(sd_bus_message* m, Response& out) {
  // These calls return a negative errno on failure, which is passed on unchanged. For entering a
  // container, a positive value means that it was entered and 0 that no more entries follow, which
  // is what ends the loop below.
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    // Either branch must use up the entry's value completely, since sd-bus refuses to leave a
    // container with unread content. Keys other than "uris" are skipped whole, whatever their
    // type.
    if (std::strcmp(key, "uris") == 0) {
      if ((r = sd_bus_message_enter_container(m, 'v', "as")) < 0) return r;
      char** uris = nullptr;
      // read_strv hands over a newly allocated array of newly allocated strings. Each string is
      // copied and freed, then the array itself; an empty list may come back as null, which the
      // loop allows for.
      if ((r = sd_bus_message_read_strv(m, &uris)) < 0) return r;
      for (char** u = uris; u != nullptr && *u != nullptr; ++u) {
        out.uris.emplace_back(*u);
        std::free(*u);
      }
      std::free(uris);
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  // The loop also ends on a negative result; only 0 means that the entries were read to the end.
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Runs inside sd_bus_process() on the thread that waits in ask(), so the Response needs no lock.
int on_response(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* out = static_cast<Response*>(userdata);
  // With two matches in place, for the expected and the returned path, a later signal must not
  // replace the first answer.
  if (out->arrived) return 0;
  Response got;
  // An answer whose code or results can't be read counts as 2, ended another way. Results are read
  // only with code 0, so a cancelled dialog leaves no addresses behind.
  if (sd_bus_message_read(m, "u", &got.code) < 0) got.code = 2;
  if (got.code == 0 && read_results(m, got) < 0) got.code = 2;
  got.arrived = true;
  *out = std::move(got);
  return 0;
}

// Appends one "filters" entry (a(sa(us)): name, then glob patterns) to an
// open a{sv}; with `pick_first`, "current_filter" for the first too. The
// open dialog's patterns match either case.
int append_filters(sd_bus_message* m, const std::vector<FileFilter>& filters, bool case_blind, bool pick_first) {
  // Writes neither key when there is no filter. This also keeps filters.front() below from being
  // used on an empty list.
  if (filters.empty()) return 0;
  // Writes one filter structure. Each append or close runs only while r is not negative, so the
  // first error skips the rest and is returned. The extension "pdf" becomes the pattern "*.pdf"
  // unless case_blind asks for the other form.
  auto one = [m, case_blind](const FileFilter& f) {
    int r = sd_bus_message_open_container(m, 'r', "sa(us)");
    if (r >= 0) r = sd_bus_message_append(m, "s", f.name.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(us)");
    for (const auto& extension : f.extensions) {
      const std::string pattern = case_blind ? case_blind_pattern(extension) : "*." + extension;
      if (r >= 0) r = sd_bus_message_append(m, "(us)", 0u, pattern.c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  };
  // Three levels are opened, the dictionary entry, its variant and the array in it, and the same
  // three are closed after the loop. sd-bus needs each container closed before the message can be
  // sent.
  int r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", "filters");
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "a(sa(us))");
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa(us))");
  for (const auto& f : filters) {
    if (r >= 0) r = one(f);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (!pick_first) return r;
  // "current_filter" holds a single structure and no array, so only two closes follow. It is
  // written by the same helper as the list's first entry, which makes the two identical.
  if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", "current_filter");
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(sa(us))");
  if (r >= 0) r = one(filters.front());
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// The options of one SaveFile call.
int append_save_options(sd_bus_message* m, const std::string& token, const SaveDialogRequest& request) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  // The token must be the one ask() built its expected request path from; otherwise the Response
  // would come on another path.
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "handle_token", "s", token.c_str());
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "modal", "b", 1);
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "current_name", "s", request.file_name.c_str());
  // The single filter is built from the request's name and extension. It is the only one, so no
  // current filter is named.
  if (r >= 0) r = append_filters(m, {FileFilter{request.filter_name, {request.extension}}}, false, false);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// The options of one OpenFile call: one file, no folders.
int append_open_options(sd_bus_message* m, const std::string& token, const OpenDialogRequest& request) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "handle_token", "s", token.c_str());
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "modal", "b", 1);
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "multiple", "b", 0);
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "directory", "b", 0);
  // Patterns match either case here, and the first filter is the one preselected.
  if (r >= 0) r = append_filters(m, request.filters, true, true);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// The errors that mean no portal is there to ask.
bool means_no_portal(const sd_bus_error& e, int r) {
  // No answer within the call limit is treated like an absent portal. The time the person takes
  // doesn't count, as the method returns its request handle without waiting for the choice.
  if (r == -ETIMEDOUT) return true;
  for (const char* name : {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
                           "org.freedesktop.DBus.Error.UnknownMethod", "org.freedesktop.DBus.Error.UnknownObject",
                           "org.freedesktop.DBus.Error.UnknownInterface", "org.freedesktop.DBus.Error.NoReply",
                           "org.freedesktop.DBus.Error.TimedOut"}) {
    if (sd_bus_error_has_name(&e, name)) return true;
  }
  // Compares only the first 33 characters, the length of that prefix, so each error of the Spawn
  // family matches, such as the one ending in "ServiceNotFound".
  return e.name != nullptr && std::strncmp(e.name, "org.freedesktop.DBus.Error.Spawn.", 33) == 0;
}

std::string describe(const sd_bus_error& e, int r) {
  // Prefers the bus's own sentence, then the error's name, then the text for errno; r is negative,
  // hence the sign change. The text is copied, so the error may be freed afterwards.
  if (e.message != nullptr) return e.message;
  if (e.name != nullptr) return e.name;
  return std::strerror(-r);
}

// One private connection, closed with the object.
struct Connection {
  sd_bus* bus = nullptr;
  // The flush sends what is still queued, such as the Close call ask() makes just before it
  // returns early.
  ~Connection() {
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
  }
};

// Dropping the slot removes its signal match. Unreferencing null does nothing, so a slot that was
// never filled is fine.
struct Slot {
  sd_bus_slot* slot = nullptr;
  ~Slot() { sd_bus_slot_unref(slot); }
};

using Options = std::function<int(sd_bus_message*, const std::string& token)>;

// Asks the portal's FileChooser `method` ("SaveFile", "OpenFile") with `title`
// ("" lets the desktop choose) and the options `append` adds, and waits for
// its Response (see the header).
common::Result<std::optional<std::filesystem::path>> ask(const char* method, const std::string& title,
                                                       const Options& append,
                                                       const std::shared_ptr<std::atomic<bool>>& ending,
                                                       uint64_t serial, std::chrono::milliseconds call_limit) {
  // Only locals and shared state from here on: the dialog may be destroyed while this waits.
  const auto call_limit_us = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(call_limit).count());

  auto unavailable = [](const std::string& why) { return common::Error("dialog_unavailable", why); };
  auto failed = [](const std::string& why) { return common::Error("dialog_failed", why); };

  Connection c;
  if (int r = sd_bus_open_user(&c.bus); r < 0) return unavailable(std::string("no session bus: ") + std::strerror(-r));
  const char* unique = nullptr;
  if (int r = sd_bus_get_unique_name(c.bus, &unique); r < 0) return unavailable(std::string("no session bus: ") + std::strerror(-r));
  // The request's path is known before the call, so its answer can't be missed.
  std::string sender = unique[0] == ':' ? unique + 1 : unique;
  // The portal writes the caller's unique name into the path without the colon and with
  // underscores for dots. With the name ":1.42", process 1234 and serial 1, the path ends in
  // "/request/1_42/sorvane1234_1".
  for (char& ch : sender) {
    if (ch == '.') ch = '_';
  }
  const std::string token = "sorvane" + std::to_string(::getpid()) + "_" + std::to_string(serial);
  const std::string handle = std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;

  // Only the portal's answer counts: anyone on the bus may send a signal to
  // this path, and the path it names would be written.
  Response response;
  // Declared after response and the connection, so destroyed before them: no match is left
  // pointing at a Response that is gone.
  Slot expected, returned;
  if (int r = sd_bus_match_signal(c.bus, &expected.slot, PORTAL, handle.c_str(), REQUEST, "Response", on_response,
                                  &response);
      r < 0) {
    return failed(std::string("the portal's answer can't be watched: ") + std::strerror(-r));
  }

  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(c.bus, &call, PORTAL, PORTAL_PATH, FILE_CHOOSER, method);
  // The first string is the parent window, left empty; the second is the title.
  if (r >= 0) r = sd_bus_message_append(call, "ss", "", title.c_str());
  if (r >= 0) r = append(call, token);
  if (r < 0) {
    sd_bus_message_unref(call);
    return failed(std::string("the request can't be made: ") + std::strerror(-r));
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // call_limit_us bounds only the wait for the request handle. A Response that comes in before
  // this reply stays queued until sd_bus_process() hands it out below.
  r = sd_bus_call(c.bus, call, call_limit_us, &error, &reply);
  sd_bus_message_unref(call);
  if (r < 0) {
    const bool none = means_no_portal(error, r);
    const std::string why = describe(error, r);
    sd_bus_error_free(&error);
    return none ? unavailable("no desktop portal answers: " + why) : failed("the portal refused: " + why);
  }
  const char* path = nullptr;
  r = sd_bus_message_read(reply, "o", &path);
  // path points into reply, so it is copied before reply is released. If it can't be read, the
  // expected path is used.
  const std::string request_path = r >= 0 && path != nullptr ? path : handle;
  sd_bus_message_unref(reply);
  // An older portal names the request its own way.
  if (request_path != handle &&
      sd_bus_match_signal(c.bus, &returned.slot, PORTAL, request_path.c_str(), REQUEST, "Response", on_response,
                          &response) < 0) {
    return failed("the portal's answer can't be watched");
  }

  // There is no time limit, since the person may take as long as they like.
  while (!response.arrived) {
    if (ending->load()) {
      // Asks the portal to take its dialog down; the caller gets the same empty value as for a
      // cancel.
      sd_bus_call_method_async(c.bus, nullptr, PORTAL, request_path.c_str(), REQUEST, "Close", nullptr, nullptr, "");
      return std::optional<std::filesystem::path>();
    }
    r = sd_bus_process(c.bus, nullptr);
    if (r < 0) return failed(std::string("the session bus went away: ") + std::strerror(-r));
    // Waits only when nothing was left to process; a positive result means that more may be
    // queued. The slice of 250,000 microseconds bounds each wait, so the flag is looked at about
    // four times a second on a quiet bus.
    if (r == 0) sd_bus_wait(c.bus, WAIT_SLICE_US);
  }
  if (response.code == 1) return std::optional<std::filesystem::path>();
  if (response.code != 0) return failed("the portal ended the dialog");
  // Done without an address counts as nothing chosen, and so does an address for which
  // local_path_of_uri() gives no path. Only the first address is used.
  if (response.uris.empty()) return std::optional<std::filesystem::path>();
  auto local = local_path_of_uri(response.uris.front());
  if (!local) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(*local);
}

// One class serves both dialogs. Base is the interface offered to callers, and Request the type
// that both choose() and the option writer take.
template <typename Base, typename Request>
class PortalDialog final : public Base {
 public:
  using Append = int (*)(sd_bus_message*, const std::string&, const Request&);
  PortalDialog(const char* method, Append append, std::chrono::milliseconds call_limit)
      : method_(method), append_(append), call_limit_(call_limit) {}
  ~PortalDialog() override { ending_->store(true); }

  common::Result<std::optional<std::filesystem::path>> choose(const Request& request) override {
    const Append append = append_;
    std::string title;
    // A request type without a title member leaves the title empty, and the desktop picks one. The
    // test is made at compile time for each Request.
    if constexpr (requires { request.title; }) title = request.title;
    // The request is captured by reference, which is enough because ask() runs this function while
    // it builds the message, before it waits. Each call takes a new serial, so two dialogs from
    // one object get different tokens.
    return ask(method_, title, [append, &request](sd_bus_message* m, const std::string& token) { return append(m, token, request); },
               ending_, next_->fetch_add(1), call_limit_);
  }

 private:
  const char* const method_;
  const Append append_;
  const std::chrono::milliseconds call_limit_;
  const std::shared_ptr<std::atomic<bool>> ending_ = std::make_shared<std::atomic<bool>>(false);
  // Each object counts from 1. Equal serials in two objects don't clash, because each ask() has
  // its own connection and so a different sender in the path.
  const std::shared_ptr<std::atomic<uint64_t>> next_ = std::make_shared<std::atomic<uint64_t>>(1);
};

}  // namespace

std::shared_ptr<SaveDialog> desktop::portal_save_dialog(std::chrono::milliseconds call_limit) {
  return std::make_shared<PortalDialog<SaveDialog, SaveDialogRequest>>("SaveFile", append_save_options, call_limit);
}

std::shared_ptr<OpenDialog> desktop::portal_open_dialog(std::chrono::milliseconds call_limit) {
  return std::make_shared<PortalDialog<OpenDialog, OpenDialogRequest>>("OpenFile", append_open_options, call_limit);
}

}  // namespace platform

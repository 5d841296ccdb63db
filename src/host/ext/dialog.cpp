// "dialog": the desktop's open dialog for a page, and the save dialog a page
// draws where the desktop has none (host/extensions.h has the page's side).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>

#include "host/extensions.h"
#include "host/runtime.h"
#include "host/save_panel.h"
#include "platform/paths.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string SAVE_EVENT(SAVE_DIALOG_EVENT);
// How long a window may have no page listening before its request ends: a
// page that reloads listens again well within it.
constexpr auto PAGE_GONE_AFTER = 3s;
// Counted from the first check that hears no page, an abandoned request ends after roughly 3 to
// 3.25 seconds.
constexpr auto PAGE_CHECK_EVERY = 250ms;

// One save request, shared by the thread waiting in ask_page, the pending_ map and the task that
// checks the page's choice. Everything but done and chosen is fixed before the page hears of it.
struct Pending {
  uint64_t id = 0;
  std::string window;
  platform::SaveDialogRequest request;
  std::string folder;
  bool done = false;
  // Empty both before an answer and after a cancel; done tells the two apart.
  std::optional<fs::path> chosen;
};

// Serves both the event and the save_pending answer, so a page can draw the dialog from either. It
// reads only fields that no longer change, which is why ask_page may call it without the lock.
nlohmann::ordered_json payload(const Pending& p) {
  nlohmann::ordered_json out;
  out["id"] = p.id;
  out["fileName"] = p.request.file_name;
  out["filterName"] = p.request.filter_name;
  out["extension"] = p.request.extension;
  out["folder"] = p.folder;
  return out;
}

// Where a page's dialog starts: the Documents folder, else HOME.
std::string start_folder() {
  auto home = platform::home_dir();
  if (!home) return "/";
  std::error_code ec;
  // With an error_code a missing or unreadable folder gives false instead of throwing, and HOME is
  // used.
  if (fs::is_directory(*home / "Documents", ec)) return (*home / "Documents").string();
  return home->string();
}

// "~" and "~/..." are HOME.
std::optional<fs::path> folder_of(std::string text) {
  // With HOME at /home/u, "~/a/../b" becomes "/home/u/a/../b" and ends as "/home/u/b". "~other" is
  // not expanded and fails the absolute path check below.
  if (text == "~" || text.rfind("~/", 0) == 0) {
    auto home = platform::home_dir();
    if (!home) return std::nullopt;
    text = home->string() + text.substr(1);
  }
  fs::path folder(text);
  if (!folder.is_absolute()) return std::nullopt;
  return folder.lexically_normal();
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  // For "  a b\t" first is 2 and the last kept index is 4, so 3 characters remain: "a b". Inner
  // blanks stay.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The open dialog's request from a page's arguments: {title?, filters?:
// [{name, extensions}], multiple?, directory?}, or the same inside
// "options". Only one file, never a folder, can be asked for; an extension
// is letters and digits.
common::Result<platform::OpenDialogRequest> open_request(const std::string& command, const nlohmann::json& given) {
  const nlohmann::json* args = &given;
  if (args->is_object() && args->contains("options")) args = &(*args)["options"];
  auto invalid = [&command](const std::string& key, const std::string& reason) {
    return common::Error("invalid_argument", "invalid argument \"" + key + "\" for command " + command + ": " + reason);
  };
  platform::OpenDialogRequest request;
  // No arguments, or a null "options", is a valid request without title or filters.
  if (args->is_null()) return request;
  if (!args->is_object()) return invalid("options", "expected an object");
  for (const char* flag : {"multiple", "directory"}) {
    if (!args->contains(flag) || (*args)[flag].is_null()) continue;
    if (!(*args)[flag].is_boolean()) return invalid(flag, "expected true or false");
    if ((*args)[flag].get<bool>()) return invalid(flag, "only one file can be chosen here");
  }
  if (args->contains("title") && !(*args)["title"].is_null()) {
    if (!(*args)["title"].is_string()) return invalid("title", "expected a string");
    request.title = (*args)["title"].get<std::string>();
  }
  if (!args->contains("filters") || (*args)["filters"].is_null()) return request;
  const auto& filters = (*args)["filters"];
  if (!filters.is_array()) return invalid("filters", "expected a list of {name, extensions}");
  for (const auto& f : filters) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
        !f["extensions"].is_array()) {
      return invalid("filters", "expected a list of {name, extensions}");
    }
    platform::FileFilter filter{f["name"].get<std::string>(), {}};
    for (const auto& e : f["extensions"]) {
      // Anything but a string becomes "", which the check below refuses along with ".png" and
      // "tar.gz".
      const std::string extension = e.is_string() ? e.get<std::string>() : "";
      const bool plain = !extension.empty() && std::all_of(extension.begin(), extension.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
      if (!plain) return invalid("filters", "an extension is letters and digits, without the dot");
      filter.extensions.push_back(extension);
    }
    if (filter.extensions.empty()) return invalid("filters", "a filter names at least one extension");
    request.filters.push_back(std::move(filter));
  }
  return request;
}

// Carries a save request from a blocked caller to a page and back: ask_page publishes it and
// sleeps, the page answers with save_choose or save_cancel, and resolve wakes the caller.
class Dialog final : public DialogExtension {
 public:
  std::string name() const override { return "dialog"; }

  // Blocks until the page answers or is gone, so it must not run on the thread that handles the
  // page's commands: the answer could then never arrive. An empty result means cancelled or
  // abandoned.
  common::Result<std::optional<fs::path>> ask_page(App& app, const std::string& window,
                                                   const platform::SaveDialogRequest& request) override {
    if (app.pages_listening(window, SAVE_EVENT) == 0) {
      return common::Error("dialog_unavailable", "no page of window " + window + " shows a save dialog");
    }
    auto pending = std::make_shared<Pending>();
    pending->window = window;
    pending->request = request;
    pending->folder = start_folder();
    {
      std::lock_guard lock(mu_);
      pending->id = next_id_++;
      // Registered before the event goes out, so a page that answers at once finds its request.
      pending_[pending->id] = pending;
    }
    app.emit_to(window, SAVE_EVENT, payload(*pending));

    std::unique_lock lock(mu_);
    // Since when no page of the window listens (the epoch: one does).
    std::chrono::steady_clock::time_point unheard_since{};
    while (!pending->done) {
      // All requests share cv_, so a wake-up may be meant for another one; done is checked again
      // each time.
      cv_.wait_for(lock, PAGE_CHECK_EVERY);
      if (pending->done) break;
      // The application is asked without mu_ held, so page commands and answers can go on
      // meanwhile.
      lock.unlock();
      const bool heard = app.pages_listening(window, SAVE_EVENT) > 0;
      lock.lock();
      const auto now = std::chrono::steady_clock::now();
      if (heard) {
        // A listening page restarts the count: only an unbroken silence ends the request.
        unheard_since = {};
      } else if (unheard_since == std::chrono::steady_clock::time_point{}) {
        unheard_since = now;
      } else if (now - unheard_since >= PAGE_GONE_AFTER) {
        break;
      }
    }
    // From here on find no longer knows the id, and a late answer is told that the dialog is
    // closed.
    pending_.erase(pending->id);
    // An answer may have arrived while the lock was open for the last check, so done decides even
    // when the loop gave up.
    return pending->done ? pending->chosen : std::nullopt;
  }

  void handle(App& app, const Invocation& call, const std::string& command, Responder reply) override {
    const auto& args = call.args;
    if (command == "save_pending") {
      std::lock_guard lock(mu_);
      // Ids only grow, so walking backwards finds the window's newest open request. A page that
      // loaded after the event was sent can still pick it up here.
      for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
        if (it->second->window == call.window && !it->second->done) return reply.ok(payload(*it->second));
      }
      return reply.ok(nullptr);
    }
    if (command == "open") return open(app, call, std::move(reply));
    if (command != "save_choose" && command != "save_cancel") {
      return reply.error(call.command + " is not available yet.");
    }
    if (!args.is_object() || !args.contains("id") || !args["id"].is_number_unsigned()) {
      return reply.error("invalid argument \"id\" for command " + call.command + ": expected a non-negative integer");
    }
    // The window must match too, so a page can't answer a dialog meant for another window.
    auto pending = find(args["id"].get<uint64_t>(), call.window);
    if (!pending) return reply.error("This save dialog is closed.");
    if (command == "save_cancel") {
      resolve(*pending, std::nullopt);
      return reply.ok(nullptr);
    }
    for (const char* key : {"folder", "fileName"}) {
      if (!args.contains(key) || !args[key].is_string()) {
        return reply.error(std::string("invalid argument \"") + key + "\" for command " + call.command +
                           ": expected a string");
      }
    }
    // A missing or non-boolean "replace" counts as false, so the page gets the question first.
    const bool replace = args.contains("replace") && args["replace"].is_boolean() && args["replace"].get<bool>();
    // The folder is looked at on the disk: not on the main thread.
    runtime::spawn_blocking([this, pending, folder = args["folder"].get<std::string>(),
                             file_name = args["fileName"].get<std::string>(), replace, reply = std::move(reply)] {
      auto dir = folder_of(trimmed(folder));
      std::error_code ec;
      if (!dir) return reply.error("Type the full path of a folder.");
      if (!fs::is_directory(*dir, ec)) return reply.error("There is no folder " + dir->string() + ".");
      const std::string name = trimmed(file_name);
      if (name.empty() || name == "." || name == "..") return reply.error("Type a file name.");
      // A slash would lead out of the chosen folder, and a NUL would cut the path short in system
      // calls.
      if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
        return reply.error("A file name can't contain \"/\".");
      }
      // The filter's extension first, so the question below names the file
      // that would really be replaced.
      const fs::path path = platform::with_extension(*dir / name, pending->request.extension);
      // Looks at a link itself, not its target, so a dangling link also counts as an existing name
      // and brings up the question.
      const auto status = fs::symlink_status(path, ec);
      if (fs::is_directory(status)) return reply.error("A folder is named " + path.filename().string() + ".");
      if (fs::exists(status) && !replace) {
        // The request stays pending: the page calls save_choose again, with "replace" true or
        // another name.
        return reply.ok(nlohmann::json{{"replace", path.filename().string()}});
      }
      resolve(*pending, path);
      reply.ok(nlohmann::json{{"chosen", path.string()}});
    });
  }

 private:
  // plugin:dialog|open: the desktop's open dialog for one file, on the
  // blocking pool (the person takes their time).
  void open(App& app, const Invocation& call, Responder reply) {
    auto request = open_request(call.command, call.args);
    if (!request) return reply.error(request.error().message);
    runtime::spawn_blocking([&app, request = std::move(*request), reply = std::move(reply)] {
      auto chosen = app.desktop().open_dialog().choose(request);
      if (!chosen) {
        // A portal that doesn't answer gets its own message; other failures pass on the desktop's
        // text.
        if (chosen.error().code == "dialog_unavailable") {
          return reply.error("This desktop has no file chooser to show: the desktop portal (xdg-desktop-portal) "
                             "doesn't answer.");
        }
        return reply.error("The file chooser failed: " + chosen.error().message);
      }
      // Success without a path means that no file was chosen, which the page sees as null.
      if (!*chosen) return reply.ok(nullptr);
      reply.ok((*chosen)->string());
    });
  }

  // Unknown, foreign and already answered requests all give null.
  std::shared_ptr<Pending> find(uint64_t id, const std::string& window) {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end() || it->second->window != window || it->second->done) return nullptr;
    return it->second;
  }

  // The first answer wins; later ones change nothing.
  void resolve(Pending& pending, std::optional<fs::path> chosen) {
    {
      std::lock_guard lock(mu_);
      if (pending.done) return;
      pending.done = true;
      pending.chosen = std::move(chosen);
    }
    // Has to wake every waiter: with notify_one the wake-up could go to the thread of another
    // request.
    cv_.notify_all();
  }

  std::mutex mu_;  // guards pending_, next_id_ and every Pending's done and chosen
  std::condition_variable cv_;
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;
  uint64_t next_id_ = 1;
};

}  // namespace

std::shared_ptr<DialogExtension> dialog_extension() { return std::make_shared<Dialog>(); }

std::shared_ptr<DialogExtension> dialog_of(App& app) {
  return std::dynamic_pointer_cast<DialogExtension>(app.extension("dialog"));
}

// Blocks while a dialog is open, on the desktop or in the page.
common::Result<std::optional<fs::path>> choose_save_path(App& app, const std::string& window,
                                                         const platform::SaveDialogRequest& request) {
  auto chosen = app.desktop().save_dialog().choose(request);
  // Only a desktop without a save dialog leads to the page's; a path, a cancel or another failure
  // is final.
  if (chosen || chosen.error().code != "dialog_unavailable") return chosen;
  auto dialog = dialog_of(app);
  // Without the extension the caller gets the desktop's own error.
  if (!dialog) return chosen;
  return dialog->ask_page(app, window, request);
}

}  // namespace host

/*
 * Answers one test request, given as method, path and body text, by driving the app, its windows
 * or the simulated desktop, and reads the environment settings that only a test run may change.
 * Control runs top down: the state dump first, then the parsed body, then the first path that
 * matches, which returns its own reply. Status 200 carries JSON results, 400 an error text for a
 * request that cannot be met, 404 an unknown method or path. The settings readers share one gate,
 * the token check, and give nothing while it fails.
 */
#include "host/test_control.h"

#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/strict_json.h"

#include "host/shell_extensions.h"
#include "host/window.h"
#include "platform/sim/desktop_sim.h"

namespace host {
namespace {

// A body passed in replaces the default whole: a page-url reply holds "url" and no "ok".
TestControlReply ok_reply(const nlohmann::json& body = {{"ok", true}}) { return {200, body.dump()}; }
TestControlReply bad(const std::string& why) { return {400, nlohmann::json{{"error", why}}.dump()}; }

}  // namespace

std::optional<std::string> test_control_token() {
  const char* token = std::getenv("SORVANE_TEST_CONTROL_TOKEN");
  // Fifteen bytes give nothing, sixteen pass. The length is in bytes, not characters.
  if (token == nullptr || std::string_view(token).size() < 16) return std::nullopt;
  return std::string(token);
}

std::string test_ca_file() {
  if (!test_control_token()) return {};
  const char* file = std::getenv("SSL_CERT_FILE");
  return file != nullptr ? std::string(file) : std::string();
}

std::string test_model_catalogue() {
  if (!test_control_token()) return {};
  const char* folder = std::getenv("SORVANE_TEST_MODEL_CATALOGUE");
  return folder != nullptr ? std::string(folder) : std::string();
}

std::optional<std::chrono::milliseconds> test_browser_quit_budget() {
  if (!test_control_token()) return std::nullopt;
  const char* text = std::getenv("SORVANE_TEST_BROWSER_QUIT_MS");
  // Five characters are enough for the largest value, 60000, and keep the sum below from
  // overflowing. Leading zeros count towards them: "00500" is read as 500, "000500" is refused.
  if (text == nullptr || *text == '\0' || std::strlen(text) > 5) return std::nullopt;
  int64_t ms = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    // A sign, space or decimal point refuses the whole text, so "1.5" is not read as 1.
    if (*c < '0' || *c > '9') return std::nullopt;
    // "250" builds up as 2, 25, 250.
    ms = ms * 10 + (*c - '0');
  }
  if (ms < 1 || ms > 60'000) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

TestControlReply handle_test_control(App& app, const std::string& method, const std::string& path,
                                     const std::string& body) {
  if (method == "GET" && path == "/__test/state") return ok_reply(app.state_dump());
  if (method != "POST") return {404, R"({"error":"not found"})"};

  // The strict reader: its depth limit keeps a deeply nested body from
  // reaching code that recurses over it (the event serialiser).
  auto parsed = common::strict_json::parse(body.empty() ? "{}" : body);
  // An empty body was read as {}, so it passes here and the fields take their defaults. Arrays and
  // plain values stop here, because the lookups by key below need an object.
  if (!parsed || !parsed->is_object()) return bad("the body must be a JSON object");
  nlohmann::json req = std::move(*parsed);

  if (path == "/__test/page-url") {
    // A fresh single-use page address, for tests that open a page.
    auto url = app.page_address(req.value("label", ""));
    if (!url) return bad("no window labelled " + req.value("label", ""));
    return ok_reply({{"url", *url}});
  }

  if (path == "/__test/page-key") {
    // The window's page key, as a native window gets it: from now on its socket needs it.
    auto key = app.page_key(req.value("label", ""));
    if (!key) return bad("no window labelled " + req.value("label", ""));
    return ok_reply({{"key", *key}});
  }

  if (path == "/__test/run-event") {
    const std::string event = req.value("event", "");
    if (event == "reopen") {
      app.deliver_run_event({RunEventKind::Reopen, 0});
    } else if (event == "exit-requested") {
      // Takes the app's own exit call with the given code, 0 by default, where reopen is delivered
      // directly as a run event.
      app.exit(req.value("code", 0));
    } else {
      return bad("unknown run event: " + event);
    }
    return ok_reply();
  }
  if (path == "/__test/window-event") {
    const std::string label = req.value("label", "");
    const std::string event = req.value("event", "");
    // Checked before the event's name, so a request wrong in both is told about the label.
    if (!get_window(label)) return bad("no window labelled " + label);
    if (event == "close-requested") {
      user_close(label);
    } else if (event == "focused") {
      user_focus(label);
    } else if (event == "blurred") {
      user_blur(label);
    } else if (event == "resized") {
      // A missing width or height counts as 0; a size that is refused comes back as a 400 with the
      // reason.
      auto st = user_resize(label, {req.value("width", 0.0), req.value("height", 0.0)});
      if (!st) return bad(st.error().message);
    } else {
      return bad("unknown window event: " + event);
    }
    return ok_reply();
  }
  if (path == "/__test/window") {
    // What the program itself does to a window, for benches and tests from outside.
    const std::string label = req.value("label", "");
    const std::string action = req.value("action", "");
    auto w = get_window(label);
    if (!w) return bad("no window labelled " + label);
    // Each action overwrites this status, so one check after the chain reports a failure of any of
    // them.
    common::Status st = common::ok_status();
    if (action == "show") {
      st = w->show();
    } else if (action == "hide") {
      st = w->hide();
    } else if (action == "reload") {
      st = w->reload();
    } else {
      return bad("unknown window action: " + action);
    }
    if (!st) return bad(st.error().message);
    return ok_reply();
  }
  if (path == "/__test/emit") {
    if (!req.contains("event") || !req["event"].is_string()) return bad("emit needs an event name");
    // An event sent without a payload carries JSON null.
    nlohmann::json payload = req.contains("payload") ? req["payload"] : nlohmann::json(nullptr);
    // A target that is not a string counts as none, and the event goes out through the untargeted
    // emit.
    if (req.contains("target") && req["target"].is_string()) {
      app.emit_to(req["target"], req["event"], payload);
    } else {
      app.emit(req["event"], payload);
    }
    return ok_reply();
  }
  if (path == "/__test/platform") {
    auto* sim = app.desktop().sim();
    if (sim == nullptr) return bad("the desktop is not simulated");
    // The simulator gets the whole request object and picks out its own fields.
    auto st = sim->apply_control(req);
    if (!st) return bad(st.error().message);
    return ok_reply();
  }
  if (path == "/__test/menu") {
    if (!choose_menu_item(app, req.value("item", ""))) return bad("no such menu item");
    return ok_reply();
  }
  // A POST to the state path ends here too, as the dump answers GET only.
  return {404, R"({"error":"not found"})"};
}

}  // namespace host

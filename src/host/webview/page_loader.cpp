#include "host/webview/page_loader.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "host/webview/permission_requests.h"

namespace host::webview {
namespace {

std::string origin_of(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const auto path = url.find('/', scheme + 3);
  return path == std::string::npos ? url + "/" : url.substr(0, path + 1);
}

std::string fragment_of(const std::string& url) {
  const auto hash = url.find('#');
  return hash == std::string::npos ? std::string() : url.substr(hash);
}

void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void add_style(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserStyleSheet* style = webkit_user_style_sheet_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, style);
  webkit_user_style_sheet_unref(style);
}

}  // namespace

void PageLoader::start(bool sandbox, bool hold_maps) {
  hold_maps_ = hold_maps;
  // Nothing of a page is kept on disk: no cache, no cookie jar (the window
  // secrets live in cookies).
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (sandbox) webkit_web_context_set_sandbox_enabled(context_, TRUE);
  settings_ = webkit_settings_new();
  // Software rendering composites slowly and at twice the memory.
  webkit_settings_set_hardware_acceleration_policy(settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
  webkit_settings_set_enable_developer_extras(settings_, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings_, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings_, FALSE);
  // The pages may capture the microphone (the visualizer's demo): which
  // page may is the permission handler's choice. The machine's devices
  // only, but in tests that ask for WebKit's made-up ones. (Capture starts
  // GStreamer in the web process when a page first asks, not before.)
  webkit_settings_set_enable_media_stream(settings_, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings_, options_.mock_capture_devices);
}

WebKitWebView* PageLoader::make_view(const std::string& label, bool transparent, WebKitWebView* related) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (auto key = host_.page_key(label)) {
    // The key is hex digits: nothing in it needs quoting.
    add_script(content, "Object.defineProperty(window, \"sorvanePageKey\", { value: \"" + *key + "\" });");
  }
  if (auto script = options_.page_scripts.find(label); script != options_.page_scripts.end()) {
    add_script(content, script->second);
  }
  if (!options_.page_style.empty()) add_style(content, options_.page_style);
  // The views draw without compositing, and so without backdrop filters: the
  // main window's frosted panels (dialogs, menus, the settings), translucent
  // over a blur in a browser, would show the page behind them sharp through
  // their own text. Here they are all but opaque, as the blur makes them look.
  if (label == "main") {
    add_style(content, ":root, :root[data-chrome-theme] { --glass-alpha: 0.96 !important; "
                       "--glass-strong-alpha: 0.98 !important; }");
  }
  // The page's own background would fill the window: the desktop shows through instead.
  if (transparent) add_style(content, "html, body { background: transparent !important; }");
  GObject* view = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings_,
                                                  "user-content-manager", content, nullptr))
                          : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings_,
                                                  "user-content-manager", content, nullptr));
  g_object_unref(content);
  return WEBKIT_WEB_VIEW(view);
}

void PageLoader::connect(NativeWindow& w) {
  g_signal_connect(w.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
                     auto* nw = static_cast<NativeWindow*>(p);
                     nw->pages->lead_done(nw);
                     // Never loaded (it shares the process that ended): it loads when it first shows.
                     if (nw->page_waiting) return;
                     const std::string why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                             : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                 ? "out of memory"
                                                 : "ended by the program";
                     const std::string ended = "the page of window \"" + nw->label + "\" ended (" + why + ")";
                     if (nw->page_timer) {
                       // It ended before it came: the page watch loads it again
                       // when its wait runs out, each wait twice the last, so a
                       // web process that cannot start is not started again and
                       // again without pause.
                       nw->pages->host_.log(ended + " while loading; loading it again when its wait runs out", true);
                       return;
                     }
                     nw->pages->host_.log(ended + "; loading it again", true);
                     nw->pages->load(*nw);
                   }),
                   &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     auto* nw = static_cast<NativeWindow*>(p);
                     if (event == WEBKIT_LOAD_FINISHED) nw->pages->lead_done(nw);
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     nw->committed = true;
                     nw->pages->arrived(*nw);
                     nw->pages->release(*nw, true);
                   }),
                   &w);
  g_signal_connect(w.view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer p) -> gboolean {
                     auto* nw = static_cast<NativeWindow*>(p);
                     nw->pages->lead_done(nw);
                     nw->pages->release(*nw, true);  // shows what WebKit shows for it
                     if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
                     nw->pages->host_.log("the page of window \"" + nw->label + "\" did not load: " +
                                              (error ? error->message : "unknown error"),
                                          true);
                     return FALSE;
                   }),
                   &w);
  g_signal_connect(w.view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer p) -> gboolean {
                     auto* nw = static_cast<NativeWindow*>(p);
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);  // links go to the system's browser
                       return TRUE;
                     }
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* action =
                         webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     const std::string& origin = nw->pages->origin_;
                     // A window shows the program's own pages, nothing else.
                     if (uri && !origin.empty() && std::string(uri).rfind(origin, 0) != 0 &&
                         std::string(uri) != "about:blank") {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   &w);
  g_signal_connect(w.view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer p) -> gboolean {
                     auto* nw = static_cast<NativeWindow*>(p);
                     answer_permission(nw->pages->host_, *nw, request);
                     return TRUE;
                   }),
                   &w);
  g_signal_connect(w.view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer) -> gboolean {
                     // A desktop program's pages offer the edit menu in text fields only.
                     return !webkit_hit_test_result_context_is_editable(hit);
                   }),
                   nullptr);
}

void PageLoader::load(NativeWindow& w) {
  w.page_waiting = false;
  if (w.map_held) time_hold(w);
  // The window exists on the display (unmapped: nothing draws) before its
  // page loads. Pages loading in views never realized, waiting for their
  // windows to map, could stall for good: two web processes started for the
  // views that share one, and neither page loaded, even once the windows
  // mapped (under load, now and then).
  if (hold_maps_ && !gtk_widget_get_realized(w.window)) gtk_widget_realize(w.window);
  if (auto address = host_.page_address(w.label)) {
    if (origin_.empty()) origin_ = origin_of(*address);
    w.page_origin = origin_of(*address);
    webkit_web_view_load_uri(w.view, (*address + fragment_of(w.applied.definition.url)).c_str());
    watch(w);
  } else {
    host_.log("window \"" + w.label + "\" has no page address", true);
  }
}

void PageLoader::load_shown(NativeWindow& w) {
  if (!leading_) leading_ = &w;
  load(w);
}

void PageLoader::load_after_lead(NativeWindow& w) {
  if (!leading_) {
    load(w);
    return;
  }
  w.page_waiting = true;  // showing it first loads it then
  after_.push_back(&w);
  if (lead_timer_) return;
  // A leading page that does not come holds the others back no longer than
  // the page watch waits for it.
  lead_timer_ = g_timeout_add(static_cast<guint>(std::max<int64_t>(1, options_.page_patience.count())),
                              +[](gpointer p) -> gboolean {
                                auto* self = static_cast<PageLoader*>(p);
                                self->lead_timer_ = 0;
                                self->lead_done(self->leading_);
                                return G_SOURCE_REMOVE;
                              },
                              this);
}

void PageLoader::lead_done(NativeWindow* w) {
  if (!w || w != leading_) return;
  leading_ = nullptr;
  if (lead_timer_) g_source_remove(lead_timer_);
  lead_timer_ = 0;
  for (NativeWindow* waiting : std::exchange(after_, {})) {
    if (waiting->page_waiting) load(*waiting);
  }
}

void PageLoader::reload(NativeWindow& w) {
  if (!w.page_waiting) webkit_web_view_reload(w.view);  // a waiting page loads afresh anyway
}

// Now and then (about one start in a hundred here, with the sandbox on)
// the web process WebKit starts for the first pages is gone before it holds
// them: the views get fresh processes once their windows map, but the loads
// that were under way never arrive, and the windows would stay empty for
// good. Loading the page again gets it there.
void PageLoader::watch(NativeWindow& w) {
  if (w.page_timer) g_source_remove(w.page_timer);
  const int64_t patience = std::max<int64_t>(1, options_.page_patience.count());
  w.page_wait = w.page_wait == 0 ? patience : std::min(w.page_wait * 2, patience << 6);
  w.page_timer = g_timeout_add(static_cast<guint>(w.page_wait), +[](gpointer p) -> gboolean {
    auto* nw = static_cast<NativeWindow*>(p);
    nw->page_timer = 0;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(nw->page_wait) / 1000.0);
    nw->pages->host_.log("the page of window \"" + nw->label + "\" has not come in " + seconds + " s; loading it again",
                         true);
    nw->pages->load(*nw);
    return G_SOURCE_REMOVE;
  }, &w);
}

void PageLoader::arrived(NativeWindow& w) {
  if (w.page_timer) g_source_remove(w.page_timer);
  w.page_timer = 0;
  w.page_wait = 0;
}

// A window waits to map until its first page commits, options_.map_hold at
// most from when that page starts loading. Drawing a web view whose page is on
// its way blocks this thread until the web process answers (half a second
// at most), and the load itself needs this thread: a window mapped early
// stalls its own first page. (A Wayland compositor may size a window as it
// maps it: held, that would come while its page is busy starting, and wait
// for it; there windows map at once.)
bool PageLoader::hold(NativeWindow& w) {
  if (!hold_maps_ || w.committed) return false;
  if (w.map_held) return true;
  w.map_held = true;
  if (!w.page_waiting) time_hold(w);  // else load starts the clock
  return true;
}

void PageLoader::time_hold(NativeWindow& w) {
  if (w.hold_timer) return;
  const auto hold = static_cast<guint>(std::max<int64_t>(0, options_.map_hold.count()));
  w.hold_timer = g_timeout_add(hold, +[](gpointer p) -> gboolean {
    auto* nw = static_cast<NativeWindow*>(p);
    nw->hold_timer = 0;
    nw->pages->release(*nw, true);
    return G_SOURCE_REMOVE;
  }, &w);
}

void PageLoader::release(NativeWindow& w, bool show) {
  if (w.hold_timer) g_source_remove(w.hold_timer);
  w.hold_timer = 0;
  if (!w.map_held) return;
  w.map_held = false;
  if (show && w.applied.visible) show_(w);
}

void PageLoader::forget(NativeWindow& w) {
  release(w, false);
  arrived(w);
  std::erase(after_, &w);
  lead_done(&w);
}

}  // namespace host::webview

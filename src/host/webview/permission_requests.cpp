/*
 * Sorts a WebKit request by its GObject type into a PermissionAsk, then weighs that against the
 * address the view shows and the window's page_origin. The request is answered before the call
 * returns, and nothing is kept between requests. A grant ends there; a refusal goes on to the log.
 */
#include "host/webview/permission_requests.h"

#include <string>

#include "host/webview/page_permissions.h"

namespace host::webview {
namespace {

PermissionAsk permission_asked(WebKitPermissionRequest* request) {
  PermissionAsk ask;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    ask.kind = PermissionKind::Media;
    // One request can set several flags: microphone with camera is refused whole, since may_grant
    // wants the microphone alone.
    ask.microphone = webkit_user_media_permission_is_for_audio_device(media);
    ask.camera = webkit_user_media_permission_is_for_video_device(media);
    ask.screen = webkit_user_media_permission_is_for_display_device(media);
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    ask.kind = PermissionKind::DeviceList;
  } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    // From here down kind keeps its default, Other, which may_grant refuses; the words serve only
    // the log.
    ask.other = "the location";
  } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    ask.other = "notifications";
  } else if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
    ask.other = "locking the pointer";
  } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    ask.other = "reading the clipboard";
  } else if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
    ask.other = "another site's stored data";
  } else if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) {
    ask.other = "protected media";
  } else if (WEBKIT_IS_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request)) {
    ask.other = "installing media plugins";
  } else {
    ask.other = G_OBJECT_TYPE_NAME(request);
  }
  return ask;
}

}  // namespace

void answer_permission(const WindowHost& host, const NativeWindow& w, WebKitPermissionRequest* request) {
  const PermissionAsk ask = permission_asked(request);
  const gchar* uri = webkit_web_view_get_uri(w.view);
  // A view that has loaded nothing has a null address, which std::string cannot take. Empty text
  // has no origin, so it is refused and logged as "no page".
  const std::string page = uri ? uri : "";
  if (may_grant(ask, page, w.page_origin)) {
    webkit_permission_request_allow(request);
    return;
  }
  webkit_permission_request_deny(request);
  host.log("refused " + asked_for(ask) + " to the page of window \"" + w.label + "\" (" + origin_for_log(page) + ")",
           true);
}

}  // namespace host::webview

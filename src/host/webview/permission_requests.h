// A page in a native window asks WebKit for a permission (the microphone, the
// camera, the location...): answered as page_permissions.h decides, and every
// refusal logged with what was asked and by which origin (WebKit would refuse
// one left unanswered, in silence).
#pragma once

#include <webkit2/webkit2.h>

#include "host/webview/native_window.h"
#include "host/window_backend.h"

namespace host::webview {

void answer_permission(const WindowHost& host, const NativeWindow& w, WebKitPermissionRequest* request);

}  // namespace host::webview

// The desktop module's entry (platform/desktop_module.h).
#include "platform/desktop/backends.h"
#include "platform/desktop_module.h"
#include "platform/linux/glib_calls.h"

namespace platform::desktop {

// A const at namespace scope is local to its source unless declared extern; this one is defined in
// glib_calls.cpp.
extern const glib_calls::Table GLIB;

namespace {

// Filled by position, so the order must follow the fields of Entry.
const desktop_module::Entry ENTRY{
    &secret_service_keychain, &logind_wake,           &sni_status_bar, &portal_save_dialog,
    &mpris_client,            &hostnamed_pretty_name, &GLIB,          &portal_global_shortcuts,
    &portal_keyboard,         &portal_open_dialog,
};

}  // namespace
}  // namespace platform::desktop

// C linkage keeps the exported name unmangled for lookup by name.
extern "C" __attribute__((visibility("default"))) const platform::desktop_module::Entry* sorvane_desktop() {
  return &platform::desktop::ENTRY;
}

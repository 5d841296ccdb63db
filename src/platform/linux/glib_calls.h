// The GLib and GIO calls of the desktop's shortcut readers
// (platform/linux/desktop_shortcuts.cpp), answered by the desktop module
// (platform/desktop_module.h) so that GLib, GIO and what they pull in load
// only when a shortcut store is first read. Each member is the GLib function
// of the same name without its "g_" prefix; the types and constants still
// come from GLib's headers.
#pragma once

#ifndef G_SETTINGS_ENABLE_BACKEND
#define G_SETTINGS_ENABLE_BACKEND
#endif
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

namespace platform::glib_calls {

struct Table {
  decltype(&::g_markup_parse_context_new) markup_parse_context_new;
  decltype(&::g_markup_parse_context_parse) markup_parse_context_parse;
  decltype(&::g_markup_parse_context_end_parse) markup_parse_context_end_parse;
  decltype(&::g_markup_parse_context_free) markup_parse_context_free;
  decltype(&::g_error_free) error_free;
  decltype(&::g_free) free;
  decltype(&::g_strfreev) strfreev;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_variant_type_equal) variant_type_equal;
  decltype(&::g_keyfile_settings_backend_new) keyfile_settings_backend_new;
  decltype(&::g_settings_new_full) settings_new_full;
  decltype(&::g_settings_get_string) settings_get_string;
  decltype(&::g_settings_get_strv) settings_get_strv;
  decltype(&::g_settings_schema_source_get_default) settings_schema_source_get_default;
  decltype(&::g_settings_schema_source_lookup) settings_schema_source_lookup;
  decltype(&::g_settings_schema_get_path) settings_schema_get_path;
  decltype(&::g_settings_schema_list_keys) settings_schema_list_keys;
  decltype(&::g_settings_schema_get_key) settings_schema_get_key;
  decltype(&::g_settings_schema_unref) settings_schema_unref;
  decltype(&::g_settings_schema_key_get_value_type) settings_schema_key_get_value_type;
  decltype(&::g_settings_schema_key_get_summary) settings_schema_key_get_summary;
  decltype(&::g_settings_schema_key_unref) settings_schema_key_unref;
  decltype(&::g_settings_set_string) settings_set_string;
  decltype(&::g_settings_set_strv) settings_set_strv;
  decltype(&::g_settings_sync) settings_sync;
};

}  // namespace platform::glib_calls

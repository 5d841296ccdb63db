// GLib's and GIO's functions for platform/linux/glib_calls.h, in the desktop module.
#include "platform/linux/glib_calls.h"

namespace platform::desktop {

// The extern gives this const table external linkage, which entry.cpp needs to take its address.
// The entries are matched to the fields of Table by position alone: add or move one in both places
// together, since two functions of the same type could trade places without a compile error.
extern const glib_calls::Table GLIB{
    &g_markup_parse_context_new,
    &g_markup_parse_context_parse,
    &g_markup_parse_context_end_parse,
    &g_markup_parse_context_free,
    &g_error_free,
    &g_free,
    &g_strfreev,
    &g_object_unref,
    &g_variant_type_equal,
    &g_keyfile_settings_backend_new,
    &g_settings_new_full,
    &g_settings_get_string,
    &g_settings_get_strv,
    &g_settings_schema_source_get_default,
    &g_settings_schema_source_lookup,
    &g_settings_schema_get_path,
    &g_settings_schema_list_keys,
    &g_settings_schema_get_key,
    &g_settings_schema_unref,
    &g_settings_schema_key_get_value_type,
    &g_settings_schema_key_get_summary,
    &g_settings_schema_key_unref,
    &g_settings_set_string,
    &g_settings_set_strv,
    &g_settings_sync,
};

}  // namespace platform::desktop

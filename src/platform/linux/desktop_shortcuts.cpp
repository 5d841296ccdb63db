/*
 * Collects the key combinations the desktop itself has taken, so they can be compared with the
 * program's own hotkeys, and can also write the program's hotkey commands into GNOME's settings.
 * The reader picks stores by desktop name and window manager, then hands each to a parser for its
 * format: Openbox and Xfce XML, KDE's ini-like file, or GSettings. Each parser reduces its
 * notation to modifier names plus a key and passes them through one function to the shortcut
 * parser; what that refuses is left out. GLib comes from a module loaded once, and without it the
 * XML and GSettings sources yield nothing.
 */
#include "platform/linux/desktop_shortcuts.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/log.h"
#include "platform/ascii_text.h"
#include "platform/desktop_module.h"
#include "platform/linux/glib_calls.h"

namespace platform {

namespace {

// Stores larger than this are not a desktop's shortcut file.
constexpr std::uintmax_t MAX_STORE_BYTES = 4 * 1024 * 1024;

// Empty parts are kept, so "a::b" gives "a", "" and "b". The result has at least one element even
// for empty text, which callers rely on when they take back() or the first part.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// A missing, oversized or unopenable file is nothing instead of an error, so the caller can go on
// to its next candidate.
std::optional<std::string> read_store(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > MAX_STORE_BYTES) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An X keysym name ("space", "Prior", "apostrophe", "F4") as the shortcut
// parser names keys.
std::string key_from_keysym(std::string_view keysym) {
  static const std::map<std::string, std::string> renamed = {
      {"prior", "pageup"},    {"page_up", "pageup"},      {"next", "pagedown"}, {"page_down", "pagedown"},
      {"apostrophe", "quote"}, {"grave", "backquote"},    {"kp_enter", "enter"}, {"iso_left_tab", "tab"},
      {"kp_space", "space"},
  };
  // Lowered before the lookup, as the table's keys are lower case: "Prior" becomes "prior" and
  // then "pageup", while "F4" is not in the table and leaves as "f4".
  const std::string name = ascii::lower(keysym);
  if (auto it = renamed.find(name); it != renamed.end()) return it->second;
  return name;
}

// Modifier names (as shortcut texts name them) and a key, as a combination;
// nothing when the parser refuses it.
std::optional<Shortcut> combination(const std::vector<std::string>& modifiers, const std::string& key) {
  if (key.empty()) return std::nullopt;
  // Control and Alt with "left" become "Control+Alt+left", the notation the program's own
  // shortcuts are parsed from, so both sides end up in comparable form.
  std::string text;
  for (const auto& m : modifiers) text += m + "+";
  auto parsed = parse_shortcut(text + key);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// GLib's calls from the desktop module; nothing (said once in the log) when
// it cannot load.
const glib_calls::Table* loaded_glib() {
  // A function-local static is initialised once even when threads race for it. A failed load is
  // remembered too: later calls return null without another attempt or log line.
  static const glib_calls::Table* const GLIB = []() -> const glib_calls::Table* {
    auto desktop = desktop_module::entry();
    if (!desktop) {
      common::log_err("Shortcuts", desktop.error().message + " The desktop's own shortcuts are not read.");
      return nullptr;
    }
    return (*desktop)->glib;
  }();
  return GLIB;
}

// --- XML through GLib's markup parser ---------------------------------------

struct Attributes {
  // Parallel arrays owned by GLib, with names ended by a null pointer. They are valid only while
  // the start-element callback runs, which is why the lookup hands back a copy.
  const gchar** names;
  const gchar** values;
  std::optional<std::string> operator[](std::string_view name) const {
    for (size_t i = 0; names[i] != nullptr; ++i) {
      if (name == names[i]) return std::string(values[i]);
    }
    return std::nullopt;
  }
};

// Walks an XML text, calling `open(element, attributes, depth)`, `text(...)`
// and `close(element, depth)`; false when it is not well formed.
struct MarkupWalk {
  std::function<void(std::string_view, const Attributes&, int)> open;
  std::function<void(std::string_view, int)> close;
  std::function<void(std::string_view, int)> text;
  // Number of elements open. An element sees the same depth when it opens and when it closes, as
  // the count rises after open and falls before close: in <a><b/></a>, a has 0 and b has 1. Text
  // reports one more than the element around it.
  int depth = 0;

  bool run(std::string_view xml) {
    // GLib calls plain C functions, so the lambdas capture nothing and find their walk through the
    // user data pointer, which run sets to this.
    static const GMarkupParser parser = {
        [](GMarkupParseContext*, const gchar* element, const gchar** names, const gchar** values, gpointer self,
           GError**) {
          auto* w = static_cast<MarkupWalk*>(self);
          if (w->open) w->open(element, Attributes{names, values}, w->depth);
          ++w->depth;
        },
        [](GMarkupParseContext*, const gchar* element, gpointer self, GError**) {
          auto* w = static_cast<MarkupWalk*>(self);
          --w->depth;
          if (w->close) w->close(element, w->depth);
        },
        [](GMarkupParseContext*, const gchar* text, gsize length, gpointer self, GError**) {
          auto* w = static_cast<MarkupWalk*>(self);
          if (w->text) w->text(std::string_view(text, length), w->depth);
        },
        nullptr, nullptr};
    const glib_calls::Table* glib = loaded_glib();
    // False therefore also stands for a missing GLib, and callers treat that like malformed XML.
    if (glib == nullptr) return false;
    const glib_calls::Table& g = *glib;
    GMarkupParseContext* context = g.markup_parse_context_new(&parser, G_MARKUP_IGNORE_QUALIFIED, this, nullptr);
    GError* error = nullptr;
    // Ending the parse is what notices elements left open. It is skipped after a failed parse, so
    // the error is set at most once.
    const bool ok = g.markup_parse_context_parse(context, xml.data(), static_cast<gssize>(xml.size()), &error) &&
                    g.markup_parse_context_end_parse(context, &error);
    if (error != nullptr) g.error_free(error);
    g.markup_parse_context_free(context);
    return ok;
  }
};

// --- Openbox ----------------------------------------------------------------

// An Openbox key ("C-A-Left", "W-e", "A-space"; a chain "C-a b" is grabbed
// by its first key).
std::optional<Shortcut> openbox_key(std::string_view key) {
  key = ascii::trim(key);
  // For the chain "C-a b" this leaves "C-a"; a key without a space is untouched, as substr accepts
  // npos as a length.
  key = key.substr(0, key.find(' '));
  const auto parts = split(key, '-');
  std::vector<std::string> modifiers;
  // The last part is the key and all before it are modifiers: "C-A-Left" gives Control, Alt and
  // "Left".
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& m = parts[i];
    if (m == "S") {
      modifiers.push_back("Shift");
    } else if (m == "C") {
      modifiers.push_back("Control");
    } else if (m == "A" || m == "Mod1") {
      modifiers.push_back("Alt");
    } else if (m == "W" || m == "Mod4") {
      modifiers.push_back("Super");
    } else {
      return std::nullopt;  // Meta, Hyper, Mod2/3/5: no hotkey holds those
    }
  }
  return combination(modifiers, key_from_keysym(parts.back()));
}

// --- GTK accelerators, Xfce -------------------------------------------------

}  // namespace

// Peels leading <...> groups off one at a time and takes the remainder as the key:
// "<Primary><Alt>t" gives Control, Alt and "t". An unknown modifier rejects the whole accelerator,
// since dropping it would report a different combination. Empty text, an unassigned binding, has
// no key and gives nothing.
std::optional<Shortcut> gtk_accelerator(std::string_view accelerator) {
  std::string_view rest = ascii::trim(accelerator);
  std::vector<std::string> modifiers;
  while (!rest.empty() && rest.front() == '<') {
    const size_t end = rest.find('>');
    if (end == std::string_view::npos) return std::nullopt;
    // Takes what lies between the brackets: in "<Alt>" the closing one is at 4, so three
    // characters from position 1.
    const std::string m = ascii::lower(rest.substr(1, end - 1));
    rest.remove_prefix(end + 1);
    if (m == "primary" || m == "control" || m == "ctrl" || m == "ctl") {
      modifiers.push_back("Control");
    } else if (m == "shift" || m == "shft") {
      modifiers.push_back("Shift");
    } else if (m == "alt" || m == "mod1") {
      modifiers.push_back("Alt");
    } else if (m == "super" || m == "mod4" || m == "meta") {
      modifiers.push_back("Super");
    } else {
      return std::nullopt;
    }
  }
  return combination(modifiers, key_from_keysym(rest));
}

// Reports one shortcut for each outermost keybind inside the keyboard section. Details gathered
// while a keybind is open are turned into an entry when it closes, because its action is a child
// element that arrives after the key.
std::vector<DesktopShortcut> openbox_shortcuts(std::string_view rc_xml, std::string_view desktop) {
  std::vector<DesktopShortcut> out;
  // The keybind being read: its combination, and its first action's name.
  std::optional<Shortcut> key;
  std::optional<std::string> action;
  // Depth of the outermost open keybind, -1 when there is none. Keybinds nested in a chain do not
  // replace it, so the chain is reported once, by its first key.
  int keybind_depth = -1;
  bool in_keyboard = false;
  MarkupWalk walk;
  walk.open = [&](std::string_view element, const Attributes& attrs, int depth) {
    if (element == "keyboard") in_keyboard = true;
    if (!in_keyboard) return;
    if (element == "keybind" && keybind_depth < 0) {
      keybind_depth = depth;
      key = openbox_key(attrs["key"].value_or(""));
      action.reset();
    } else if (element == "action" && depth == keybind_depth + 1 && !action) {
      // The keybind's own action; a chain's actions belong to its later keys.
      action = attrs["name"].value_or("");
    }
  };
  walk.close = [&](std::string_view element, int depth) {
    if (element == "keyboard") in_keyboard = false;
    // A nested keybind closes at a greater depth and is passed over here.
    if (element != "keybind" || depth != keybind_depth) return;
    keybind_depth = -1;
    if (!key) return;
    std::string owner(desktop);
    if (action && !action->empty()) owner += " (" + *action + ")";
    out.push_back({owner, *key});
  };
  // The callbacks may have added entries before the parser met an error; those are dropped, so a
  // malformed file gives no partial list.
  if (!walk.run(rc_xml)) return {};
  return out;
}

// Relies on the nesting of Xfce's channel: part, then "default" or "custom", then one property per
// binding, its name the accelerator and its value the command or action. Both sets are collected
// first, because the override flag may come after the bindings it concerns.
std::vector<DesktopShortcut> xfce_shortcuts(std::string_view xml) {
  // Per part ("commands", "xfwm4"): the default and custom bindings, and
  // whether the custom ones replace the defaults.
  struct Part {
    std::vector<DesktopShortcut> defaults, custom;
    bool custom_overrides = false;
  };
  std::map<std::string, Part> parts;
  std::vector<std::string> path;  // the property names from the channel down
  MarkupWalk walk;
  walk.open = [&](std::string_view element, const Attributes& attrs, int) {
    if (element != "property") return;
    const std::string name = attrs["name"].value_or("");
    // Two names are open when a binding starts. For <Alt>F1 below "commands" and "custom", path
    // holds those two, and the accelerator is the name of the element now opening.
    if (path.size() == 2) {
      Part& part = parts[path[0]];
      const std::string value = attrs["value"].value_or("");
      // The flag sits among the custom bindings under the name "override", so it is picked out
      // before names are read as accelerators.
      if (path[1] == "custom" && name == "override") {
        part.custom_overrides = value == "true";
      } else if (!value.empty() && (path[1] == "default" || path[1] == "custom")) {
        if (auto shortcut = gtk_accelerator(name)) {
          (path[1] == "default" ? part.defaults : part.custom).push_back({"Xfce (" + value + ")", *shortcut});
        }
      }
    }
    // Done for every property, used or not, to match the pop on closing; otherwise path would
    // drift away from the real nesting.
    path.push_back(name);
  };
  walk.close = [&](std::string_view element, int) {
    if (element == "property" && !path.empty()) path.pop_back();
  };
  if (!walk.run(xml)) return {};
  std::vector<DesktopShortcut> out;
  for (auto& [name, part] : parts) {
    // One set is taken whole and never merged with the other; without the flag the custom bindings
    // do not count.
    auto& chosen = part.custom_overrides ? part.custom : part.defaults;
    out.insert(out.end(), chosen.begin(), chosen.end());
  }
  return out;
}

namespace {

// --- KDE --------------------------------------------------------------------

// A KDE shortcut ("Meta+E", "Alt+Space", "Ctrl+Alt+Del").
std::optional<Shortcut> kde_key(std::string_view text) {
  text = ascii::trim(text);
  // KDE writes "none" for an action without keys.
  if (text.empty() || text == "none") return std::nullopt;
  const auto parts = split(text, '+');
  std::vector<std::string> modifiers;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string m = ascii::lower(parts[i]);
    if (m == "meta") {
      modifiers.push_back("Super");
    } else if (m == "ctrl") {
      modifiers.push_back("Control");
    } else if (m == "alt") {
      modifiers.push_back("Alt");
    } else if (m == "shift") {
      modifiers.push_back("Shift");
    } else {
      return std::nullopt;
    }
  }
  // Looked up after lowering, and covers punctuation that KDE writes as the character itself:
  // "Ctrl+Alt+Del" ends in "delete", "Meta+," in "comma".
  static const std::map<std::string, std::string> renamed = {
      {"esc", "escape"}, {"del", "delete"}, {"pgup", "pageup"}, {"pgdown", "pagedown"}, {",", "comma"},
      {".", "period"},   {"/", "slash"},    {";", "semicolon"}, {"'", "quote"},       {"[", "bracketleft"},
      {"]", "bracketright"}, {"\\", "backslash"}, {"-", "minus"}, {"=", "equal"}, {"`", "backquote"},
  };
  std::string key = ascii::lower(parts.back());
  if (auto it = renamed.find(key); it != renamed.end()) key = it->second;
  return combination(modifiers, key);
}

// KConfig's value escapes: "\t" and "\\", "\," inside a field.
std::vector<std::string> kde_fields(std::string_view value) {
  // Starts with one empty field, so the first field exists even for an empty value.
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      const char n = value[++i];
      // Any other escaped character stands for itself, so "\," adds a comma without starting a new
      // field. A lone backslash at the very end fails the length test above and is kept as it is.
      fields.back() += n == 't' ? '\t' : n == 'n' ? '\n' : n == 's' ? ' ' : n;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace

// Reads line by line and holds a group's entries back until the group ends, as the friendly name
// used to label them may stand anywhere in it.
std::vector<DesktopShortcut> kde_shortcuts(std::string_view text) {
  std::vector<DesktopShortcut> out;
  std::string group;
  std::string group_name;  // the group's _k_friendly_name
  std::vector<std::pair<std::string, std::string>> entries;  // (action, value) of the group
  const auto flush = [&] {
    for (const auto& [action, value] : entries) {
      // The value Meta+E\tMeta+F,none,Files splits into three fields, the first with its \t now a
      // real tab. That gives two shortcuts, both labelled "KDE Plasma (Files)".
      const auto fields = kde_fields(value);
      // The label is the action's own text if it is not blank, else the group's friendly name,
      // else the name from the group's header.
      std::string friendly = fields.size() >= 3 && !ascii::trim(fields[2]).empty() ? std::string(ascii::trim(fields[2]))
                             : !group_name.empty()                          ? group_name
                                                                            : group;
      // Only the first field is read as keys. The split on tabs has to follow the unescaping,
      // since the file spells the tab as an escape.
      for (const auto& one : split(fields[0], '\t')) {
        if (auto shortcut = kde_key(one)) out.push_back({"KDE Plasma (" + friendly + ")", *shortcut});
      }
    }
    entries.clear();
    group_name.clear();
  };
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    const std::string_view l = ascii::trim(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      flush();
      // "[services][org.kde.dolphin.desktop]": the last part names it.
      const size_t open = l.rfind('[');
      // Without a closing bracket the length becomes huge and substr stops at the end of the line.
      group = std::string(l.substr(open + 1, l.find(']', open) - open - 1));
      continue;
    }
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(ascii::trim(l.substr(0, eq)));
    const std::string value(l.substr(eq + 1));
    if (key == "_k_friendly_name") {
      group_name = value;
    } else {
      entries.emplace_back(key, value);
    }
  }
  // No header follows the last group, so its entries are handed over here.
  flush();
  return out;
}

// --- gsettings ----------------------------------------------------------------

namespace {

// One schema's accelerators (settings made with `backend`, or the default
// store when null).
void add_schema_shortcuts(const glib_calls::Table& g, GSettingsSchema* schema, GSettingsBackend* backend, const char* path,
                          std::string_view desktop, std::vector<DesktopShortcut>& out,
                          std::vector<std::string>* custom_paths) {
  // A schema with a fixed place is opened with a null path; a relocatable one needs the path
  // given.
  GSettings* settings = g.settings_new_full(schema, backend, path);
  gchar** keys = g.settings_schema_list_keys(schema);
  for (gchar** k = keys; k != nullptr && *k != nullptr; ++k) {
    GSettingsSchemaKey* key = g.settings_schema_get_key(schema, *k);
    const GVariantType* type = g.settings_schema_key_get_value_type(key);
    const char* summary = g.settings_schema_key_get_summary(key);
    // The summary makes a readable label, such as a description of the action; the key's own name
    // stands in when the schema has none.
    const std::string what = summary != nullptr && *summary != '\0' ? summary : *k;
    std::vector<std::string> accelerators;
    // The type is checked first because GLib's typed getters may be used only on keys of that
    // type. Keys that are neither a string nor a list of strings contribute nothing.
    if (g.variant_type_equal(type, G_VARIANT_TYPE_STRING_ARRAY)) {
      gchar** values = g.settings_get_strv(settings, *k);
      for (gchar** v = values; v != nullptr && *v != nullptr; ++v) accelerators.emplace_back(*v);
      g.strfreev(values);
    } else if (g.variant_type_equal(type, G_VARIANT_TYPE_STRING)) {
      gchar* value = g.settings_get_string(settings, *k);
      accelerators.emplace_back(value);
      g.free(value);
    }
    // This key lists settings paths, not accelerators, so its values go to the caller, who opens
    // each path.
    if (custom_paths != nullptr && std::string_view(*k) == "custom-keybindings") {
      custom_paths->insert(custom_paths->end(), accelerators.begin(), accelerators.end());
    } else {
      for (const auto& a : accelerators) {
        if (auto shortcut = gtk_accelerator(a)) out.push_back({std::string(desktop) + " (" + what + ")", *shortcut});
      }
    }
    g.settings_schema_key_unref(key);
  }
  g.strfreev(keys);
  g.object_unref(settings);
}

constexpr const char* GNOME_CUSTOM_SCHEMA = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* GNOME_MEDIA_KEYS_SCHEMA = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* GNOME_CUSTOM_PATH = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
// Must match the paths install_gnome_hotkey_bindings writes, which are GNOME_CUSTOM_PATH followed
// by "sorvane-" and the role; change them together.
constexpr const char* GNOME_OWN_PREFIX = "/custom-keybindings/sorvane-";

}  // namespace

// Works in two passes: the named schemas first, which also yield the paths of the user's custom
// commands, then the custom schema opened once at each of those paths. Schemas that are not
// installed are skipped, so one list can serve several desktop releases.
std::vector<DesktopShortcut> gsettings_shortcuts(std::string_view desktop, const std::vector<std::string>& schema_ids,
                                                 const std::optional<std::filesystem::path>& keyfile) {
  std::vector<DesktopShortcut> out;
  const glib_calls::Table* glib = loaded_glib();
  if (glib == nullptr) return out;
  const glib_calls::Table& g = *glib;
  GSettingsSchemaSource* source = g.settings_schema_source_get_default();
  // GLib gives no default source when no compiled schemas are found.
  if (source == nullptr) return out;
  // A key file replaces the user's settings store for this call; a null backend means the default
  // store.
  GSettingsBackend* backend = keyfile ? g.keyfile_settings_backend_new(keyfile->c_str(), "/", nullptr) : nullptr;
  std::vector<std::string> custom_paths;
  for (const auto& id : schema_ids) {
    // TRUE searches the parent sources as well. Looking a schema up first matters, since GLib ends
    // the process when settings are created by the name of a schema that is not installed.
    GSettingsSchema* schema = g.settings_schema_source_lookup(source, id.c_str(), TRUE);
    if (schema == nullptr) continue;
    // A relocatable schema has no place of its own.
    if (g.settings_schema_get_path(schema) != nullptr) add_schema_shortcuts(g, schema, backend, nullptr, desktop, out, &custom_paths);
    g.settings_schema_unref(schema);
  }
  // GNOME's own commands: a relocatable schema at each listed path, with a
  // name and a binding.
  if (!custom_paths.empty()) {
    if (GSettingsSchema* schema = g.settings_schema_source_lookup(source, GNOME_CUSTOM_SCHEMA, TRUE)) {
      for (const auto& path : custom_paths) {
        // GLib requires a settings path to begin and end with a slash, and these come from a
        // user-editable list.
        if (path.empty() || path.front() != '/' || path.back() != '/') continue;
        GSettings* settings = g.settings_new_full(schema, backend, path.c_str());
        gchar* name = g.settings_get_string(settings, "name");
        gchar* binding = g.settings_get_string(settings, "binding");
        if (path.find(GNOME_OWN_PREFIX) != std::string::npos) {
          // The program's own hotkey command: not another's shortcut.
        } else if (auto shortcut = gtk_accelerator(binding)) {
          out.push_back({std::string(desktop) + " (" + (*name != '\0' ? name : "a custom shortcut") + ")", *shortcut});
        }
        g.free(name);
        g.free(binding);
        g.object_unref(settings);
      }
      g.settings_schema_unref(schema);
    }
  }
  // Released last, as all the settings objects above were made with it.
  if (backend != nullptr) g.object_unref(backend);
  return out;
}

// Adds or refreshes one custom command per binding and leaves other programs' entries in the list.
// Each role has a fixed path, so a repeated call overwrites the same entry instead of adding
// another.
common::Status install_gnome_hotkey_bindings(const std::vector<GnomeHotkeyBinding>& bindings,
                                             const std::optional<std::filesystem::path>& keyfile) {
  const glib_calls::Table* glib = loaded_glib();
  if (glib == nullptr) return common::Error("gnome_settings_missing", "GNOME's settings cannot be reached");
  const glib_calls::Table& g = *glib;
  GSettingsSchemaSource* source = g.settings_schema_source_get_default();
  GSettingsSchema* list_schema = source ? g.settings_schema_source_lookup(source, GNOME_MEDIA_KEYS_SCHEMA, TRUE) : nullptr;
  GSettingsSchema* custom_schema = source ? g.settings_schema_source_lookup(source, GNOME_CUSTOM_SCHEMA, TRUE) : nullptr;
  // Both schemas are needed, so this is settled before anything is written; whichever one was
  // found is released.
  if (list_schema == nullptr || custom_schema == nullptr) {
    if (list_schema) g.settings_schema_unref(list_schema);
    if (custom_schema) g.settings_schema_unref(custom_schema);
    return common::Error("gnome_settings_missing", "GNOME's keyboard shortcut settings are not installed here");
  }
  GSettingsBackend* backend = keyfile ? g.keyfile_settings_backend_new(keyfile->c_str(), "/", nullptr) : nullptr;
  GSettings* list = g.settings_new_full(list_schema, backend, nullptr);
  // The list is written back as a whole, so the present paths must be read first or the user's
  // other commands would vanish from it.
  gchar** listed = g.settings_get_strv(list, "custom-keybindings");
  std::vector<std::string> paths;
  for (gchar** p = listed; p != nullptr && *p != nullptr; ++p) paths.emplace_back(*p);
  g.strfreev(listed);
  // Entries are filled in before the list names them, so the desktop finds name, command and keys
  // when it learns of a new path. For the role "dictation" the path ends in
  // custom-keybindings/sorvane-dictation/.
  for (const auto& b : bindings) {
    const std::string path = std::string(GNOME_CUSTOM_PATH) + "sorvane-" + b.role + "/";
    GSettings* one = g.settings_new_full(custom_schema, backend, path.c_str());
    g.settings_set_string(one, "name", b.name.c_str());
    g.settings_set_string(one, "command", b.command.c_str());
    g.settings_set_string(one, "binding", b.accelerator.c_str());
    g.object_unref(one);
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }
  // Borrows the characters of paths, which must not change until the list is written; GLib finds
  // the end by the null pointer.
  std::vector<const gchar*> strv;
  for (const auto& p : paths) strv.push_back(p.c_str());
  strv.push_back(nullptr);
  const bool written = g.settings_set_strv(list, "custom-keybindings", strv.data()) != 0;
  // GSettings may queue writes; this waits until they are done, so they survive a process that
  // exits soon after.
  g.settings_sync();
  g.object_unref(list);
  if (backend != nullptr) g.object_unref(backend);
  g.settings_schema_unref(list_schema);
  g.settings_schema_unref(custom_schema);
  if (!written) return common::Error("gnome_settings_refused", "GNOME's settings refused the shortcuts");
  return common::ok_status();
}

// Gathers every environment lookup in one place, so that reading the shortcuts depends on the
// returned value alone.
DesktopShortcutPlaces desktop_shortcut_places_from_environment(std::string window_manager) {
  DesktopShortcutPlaces places;
  places.window_manager = std::move(window_manager);
  if (const char* current = std::getenv("XDG_CURRENT_DESKTOP")) {
    // The variable may hold several names, as in "ubuntu:GNOME", which gives two entries.
    for (auto& name : split(current, ':')) {
      if (!name.empty()) places.desktops.push_back(std::move(name));
    }
  }
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // Relative paths are not accepted. With neither variable usable config_home stays empty, and the
  // readers skip the user's own files.
  if (config_home != nullptr && *config_home == '/') {
    places.config_home = config_home;
  } else if (home != nullptr && *home == '/') {
    places.config_home = std::filesystem::path(home) / ".config";
  }
  if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs != nullptr && *dirs != '\0') {
    for (const auto& d : split(dirs, ':')) {
      if (!d.empty() && d.front() == '/') places.config_dirs.emplace_back(d);
    }
  }
  // The standard fallback, used when the variable is unset, empty or holds no absolute path.
  if (places.config_dirs.empty()) places.config_dirs.emplace_back("/etc/xdg");
  return places;
}

// The desktop checks are independent of one another, so a session matching several gets the
// shortcuts of all of them in one list. Files are read on each call, so a change made in the
// desktop's settings shows up the next time.
std::vector<DesktopShortcut> read_desktop_shortcuts(const DesktopShortcutPlaces& places) {
  std::set<std::string> desktops;
  // The names in the checks below are lower case, so the session's names are lowered to match.
  for (const auto& d : places.desktops) desktops.insert(ascii::lower(d));
  const auto runs = [&](std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return desktops.count(n) > 0; });
  };
  // The user's file, else the first of the system's.
  const auto first_store = [&](const std::vector<std::filesystem::path>& relative) -> std::optional<std::string> {
    // All file names are tried in the user's folder before any system folder, so a user's general
    // file wins over a system file made for the session.
    for (const auto& r : relative) {
      if (!places.config_home.empty()) {
        if (auto text = read_store(places.config_home / r)) return text;
      }
    }
    for (const auto& r : relative) {
      // The file name outranks the folder: a session's own file in a later folder is preferred to
      // the general one in an earlier folder.
      for (const auto& dir : places.config_dirs) {
        if (auto text = read_store(dir / r)) return text;
      }
    }
    return std::nullopt;
  };

  std::vector<DesktopShortcut> out;
  const auto add = [&](std::vector<DesktopShortcut> more) { out.insert(out.end(), more.begin(), more.end()); };
  if (runs({"gnome", "unity", "ubuntu", "pantheon", "budgie", "gnome-flashback", "gnome-classic"})) {
    add(gsettings_shortcuts("GNOME",
                            {"org.gnome.desktop.wm.keybindings", "org.gnome.settings-daemon.plugins.media-keys",
                             "org.gnome.shell.keybindings", "org.gnome.mutter.keybindings",
                             "org.gnome.mutter.wayland.keybindings"},
                            places.gsettings_keyfile));
  }
  if (runs({"x-cinnamon", "cinnamon"})) {
    add(gsettings_shortcuts("Cinnamon",
                            {"org.cinnamon.desktop.keybindings.wm", "org.cinnamon.desktop.keybindings.media-keys"},
                            places.gsettings_keyfile));
  }
  // Only the user's file is read for KDE. The check for an empty folder keeps the name from being
  // resolved against the working directory.
  if (runs({"kde"}) && !places.config_home.empty()) {
    if (auto text = read_store(places.config_home / "kglobalshortcutsrc")) add(kde_shortcuts(*text));
  }
  if (runs({"xfce"})) {
    if (auto text = first_store({"xfce4/xfconf/xfce-perchannel-xml/xfce4-keyboard-shortcuts.xml"})) {
      add(xfce_shortcuts(*text));
    }
  }
  // Openbox can run under different desktops, so the window manager's name decides here, not the
  // desktop's.
  if (ascii::lower(places.window_manager) == "openbox") {
    std::vector<std::filesystem::path> files;
    // Files of a particular session go in front of rc.xml, as the first one found is the one used.
    if (runs({"lxde"})) files.emplace_back("openbox/lxde-rc.xml");
    if (runs({"lxqt"})) files.emplace_back("openbox/lxqt-rc.xml");
    files.emplace_back("openbox/rc.xml");
    if (auto text = first_store(files)) add(openbox_shortcuts(*text));
  }
  return out;
}

namespace {

// Serves the shared interface on Linux: the questions about a product version, exported hotkeys
// and installed applications get fixed empty answers, while the desktop's shortcuts and the grabs
// give real ones.
class LinuxSystemShortcuts final : public SystemShortcuts {
 public:
  LinuxSystemShortcuts(DesktopShortcutPlaces places, std::shared_ptr<GlobalShortcuts> grabs)
      : places_(std::move(places)), grabs_(std::move(grabs)) {}

  bool known() const override { return false; }
  std::optional<std::string> product_version() const override { return std::nullopt; }
  std::optional<std::string> symbolic_hotkeys_export() const override { return std::nullopt; }
  bool application_installed(std::string_view) const override { return false; }

  std::vector<DesktopShortcut> desktop_shortcuts() const override { return read_desktop_shortcuts(places_); }

  std::optional<std::string> held_by(const Shortcut& shortcut) const override {
    // Without a grabbing backend nothing is known about other holders, which gives the same answer
    // as a free combination.
    if (!grabs_ || !grabs_->held_elsewhere(shortcut)) return std::nullopt;
    // The grab does not tell who holds the keys, so the window manager is named whenever one is
    // known to run.
    return places_.window_manager.empty() ? "another program" : "the window manager";
  }

 private:
  const DesktopShortcutPlaces places_;
  const std::shared_ptr<GlobalShortcuts> grabs_;
};

}  // namespace

std::shared_ptr<SystemShortcuts> linux_system_shortcuts(DesktopShortcutPlaces places,
                                                        std::shared_ptr<GlobalShortcuts> grabs) {
  return std::make_shared<LinuxSystemShortcuts>(std::move(places), std::move(grabs));
}

}  // namespace platform

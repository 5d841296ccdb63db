/*
 * Finds an application's icon as the bytes of a PNG file, from desktop entries and icon themes on
 * disk. A name is first matched to a desktop entry; the entry's icon value is then looked up in
 * the chosen theme, the themes it inherits, hicolor and at last the pixmaps folders. The list of
 * data folders drives each step, and its order decides which entry or index wins. Files are read
 * again on each request, so the only state kept is the search settings given at construction.
 */
#include "platform/linux/freedesktop_app_icons.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr size_t MAX_ICON_BYTES = 8 << 20;
constexpr size_t MAX_TEXT_BYTES = 1 << 20;  // a desktop entry, an index.theme, settings.ini
constexpr int MAX_INHERIT_DEPTH = 8;

// Folds ASCII letters only, whatever the locale; the bytes of UTF-8 names outside ASCII pass
// through unchanged and so must match exactly.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return std::string(s.substr(first, last - first + 1));
}

std::optional<std::string> read_small(const fs::path& path, size_t limit) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  // The size is checked before the buffer is allocated, so an oversized file costs no memory. A
  // file of exactly the limit is still read; one that shrinks before the read fails it and gives
  // nothing.
  const auto size = fs::file_size(path, ec);
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out(static_cast<size_t>(size), '\0');
  if (!in.read(out.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  return out;
}

// The keys of one group of an INI-style file (desktop entries, index.theme);
// localised keys ("Name[fr]") are left out.
std::map<std::string, std::string> group(const std::string& text, std::string_view name) {
  std::map<std::string, std::string> out;
  std::istringstream lines(text);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t[0] == '[') {
      inside = t == "[" + std::string(name) + "]";
      continue;
    }
    if (!inside) continue;
    // Only the first "=" splits, so a value may contain more of them.
    const auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(std::string_view(t).substr(0, eq));
    if (key.find('[') != std::string::npos) continue;
    // emplace keeps the first value when a key is repeated in the group.
    out.emplace(std::move(key), trim(std::string_view(t).substr(eq + 1)));
  }
  return out;
}

std::vector<std::string> split(std::string_view list, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  // "<=" lets the loop end by itself: the last item sets at to size + 1. Empty items are dropped,
  // so "a,,b," gives "a" and "b", and callers may read an item's first character.
  while (at <= list.size()) {
    const auto end = std::min(list.find(sep, at), list.size());
    if (std::string item = trim(list.substr(at, end - at)); !item.empty()) out.push_back(std::move(item));
    at = end + 1;
  }
  return out;
}

// A relative path from a file we read that stays below its folder.
bool safe_relative(std::string_view p) {
  if (p.empty() || p[0] == '/') return false;
  for (const auto& part : split(p, '/')) {
    if (part == "..") return false;
  }
  return true;
}

struct Entry {
  std::string id;  // the file name without ".desktop", folders joined with "-"
  std::string name;
  std::string wm_class;
  std::string icon;
};

// Every application entry, earlier folders first; an id already seen hides later ones.
std::vector<Entry> entries(const std::vector<fs::path>& data_dirs) {
  std::vector<Entry> out;
  std::set<std::string> seen;
  for (const auto& dir : data_dirs) {
    const fs::path apps = dir / "applications";
    std::error_code ec;
    if (!fs::is_directory(apps, ec)) continue;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(apps, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // Depth 0 is the applications folder itself, so files up to four folders below it are still
      // found.
      if (it.depth() > 3) it.disable_recursion_pending();
      if (it->path().extension() == ".desktop") files.push_back(it->path());
    }
    // Directory order is unspecified; sorting keeps the choice between equally good matches the
    // same from run to run.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::string id = fs::relative(file, apps, ec).replace_extension().string();
      std::replace(id.begin(), id.end(), '/', '-');
      // The id is recorded before the file is read, so an entry with Hidden=true in an earlier
      // folder also hides the same id in later ones.
      if (ec || !seen.insert(id).second) continue;
      auto text = read_small(file, MAX_TEXT_BYTES);
      if (!text) continue;
      auto keys = group(*text, "Desktop Entry");
      if (keys["Type"] != "Application" || keys["Hidden"] == "true") continue;
      out.push_back({std::move(id), keys["Name"], keys["StartupWMClass"], keys["Icon"]});
    }
  }
  return out;
}

std::optional<Entry> find_entry(const std::vector<fs::path>& data_dirs, std::string_view name) {
  const auto all = entries(data_dirs);
  const std::string wanted = lower(name);
  // The last part of a reverse-domain id ("org.gnome.Nautilus" -> "nautilus").
  auto short_id = [](const std::string& id) { return id.substr(id.rfind('.') + 1); };
  const std::function<bool(const Entry&)> rules[] = {
      [&](const Entry& e) { return !e.wm_class.empty() && lower(e.wm_class) == wanted; },
      [&](const Entry& e) { return lower(e.id) == wanted || lower(short_id(e.id)) == wanted; },
      [&](const Entry& e) { return lower(e.name) == wanted; },
  };
  // Rules are the outer loop: a window class match in the last folder beats an id match in the
  // first. Within one rule the earliest entry wins.
  for (const auto& rule : rules) {
    for (const auto& e : all) {
      if (rule(e)) return e;
    }
  }
  return std::nullopt;
}

// The width of a PNG file from its header; nothing when it is not a PNG.
std::optional<uint32_t> png_width(std::string_view bytes) {
  static constexpr std::string_view SIGNATURE("\x89PNG\r\n\x1a\n", 8);
  if (bytes.size() < 24 || bytes.substr(0, 8) != SIGNATURE || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  uint32_t w = 0;
  // The width is big-endian at offset 16, after the signature (8), the chunk length (4) and "IHDR"
  // (4). Bytes 00 00 01 00 give 256. The cast stops bytes above 0x7F from being sign-extended.
  for (size_t i = 16; i < 20; ++i) w = (w << 8) | static_cast<unsigned char>(bytes[i]);
  return w;
}

struct Picture {
  uint32_t width = 0;
  std::string bytes;
};

// Pictures no wider than 256 pixels come first; then the wider the better; of
// two equal ones the later.
bool better_or_equal(const Picture& a, const Picture& b) {
  const bool a_small = a.width <= 256, b_small = b.width <= 256;
  // With widths 48, 256 and 512 the 256 one wins; with only 512 and 1024 it is the 1024 one.
  if (a_small != b_small) return a_small;
  return a.width >= b.width;
}

std::optional<Picture> read_png(const fs::path& path) {
  auto bytes = read_small(path, MAX_ICON_BYTES);
  if (!bytes) return std::nullopt;
  auto width = png_width(*bytes);
  if (!width) return std::nullopt;
  return Picture{*width, std::move(*bytes)};
}

class FreedesktopAppIcons final : public AppIcons {
 public:
  explicit FreedesktopAppIcons(IconSearch search) : search_(std::move(search)) {}

  std::optional<std::string> png_icon(std::string_view name) override {
    auto entry = find_entry(search_.data_dirs, name);
    if (!entry || entry->icon.empty()) return std::nullopt;
    auto picture = icon_picture(entry->icon);
    if (!picture) return std::nullopt;
    // The move is needed because a member of a local is not moved implicitly; without it the whole
    // picture would be copied.
    return std::move(picture->bytes);
  }

 private:
  std::optional<Picture> icon_picture(const std::string& icon) {
    if (icon[0] == '/') return fs::path(icon).extension() == ".png" ? read_png(icon) : std::nullopt;
    if (icon.find('/') != std::string::npos || icon[0] == '.') return std::nullopt;
    // Some entries name the file rather than the icon.
    std::string base = icon;
    // "firefox.png" becomes "firefox"; the lookups below append ".png" themselves.
    if (base.size() > 4 && base.ends_with(".png")) base.resize(base.size() - 4);

    std::vector<std::string> themes;
    if (search_.theme) add_theme(*search_.theme, themes, 0);
    // hicolor goes in last as the common fallback; add_theme does nothing if an inherited theme
    // already brought it in.
    add_theme("hicolor", themes, 0);
    // The first theme with any picture wins, even if a later one holds a better size.
    for (const auto& theme : themes) {
      if (auto p = from_theme(theme, base)) return p;
    }
    for (const auto& dir : search_.data_dirs) {
      if (auto p = read_png(dir / "pixmaps" / (base + ".png"))) return p;
    }
    return std::nullopt;
  }

  // The theme's index.theme group, from the first data folder that has one.
  std::optional<std::map<std::string, std::string>> index_of(const std::string& theme) {
    if (!safe_relative(theme) || theme.find('/') != std::string::npos) return std::nullopt;
    for (const auto& dir : search_.data_dirs) {
      if (auto text = read_small(dir / "icons" / theme / "index.theme", MAX_TEXT_BYTES)) {
        // An index without this group gives an empty map, not nothing: the theme still counts, but
        // lists no folders.
        return group(*text, "Icon Theme");
      }
    }
    return std::nullopt;
  }

  void add_theme(const std::string& theme, std::vector<std::string>& out, int depth) {
    if (depth > MAX_INHERIT_DEPTH || std::find(out.begin(), out.end(), theme) != out.end()) return;
    auto index = index_of(theme);
    if (!index) return;
    // Added before its parents are walked, so themes that inherit each other end at the check
    // above, and a theme comes ahead of what it inherits.
    out.push_back(theme);
    for (const auto& parent : split((*index)["Inherits"], ',')) add_theme(parent, out, depth + 1);
  }

  std::optional<Picture> from_theme(const std::string& theme, const std::string& icon) {
    auto index = index_of(theme);
    if (!index) return std::nullopt;
    auto dirs = split((*index)["Directories"], ',');
    for (auto& d : split((*index)["ScaledDirectories"], ',')) dirs.push_back(std::move(d));
    std::optional<Picture> best;
    // A theme may be spread over several data folders, so all are searched, though the index comes
    // from just one.
    for (const auto& data : search_.data_dirs) {
      for (const auto& sub : dirs) {
        if (!safe_relative(sub)) continue;
        auto p = read_png(data / "icons" / theme / sub / (icon + ".png"));
        // On equal widths the later picture replaces the earlier, so a later data folder wins
        // here, unlike with desktop entries.
        if (p && (!best || better_or_equal(*p, *best))) best = std::move(p);
      }
    }
    return best;
  }

  const IconSearch search_;
};

}  // namespace

IconSearch icon_search_from_environment() {
  IconSearch out;
  const char* home = std::getenv("HOME");
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // Relative values are ignored, as the XDG base directory rules ask. The user's folder goes in
  // first so that its entries hide the system's.
  if (data_home != nullptr && *data_home == '/') {
    out.data_dirs.emplace_back(data_home);
  } else if (home != nullptr && *home == '/') {
    out.data_dirs.push_back(fs::path(home) / ".local/share");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  const std::string dirs = data_dirs != nullptr && *data_dirs != '\0' ? data_dirs : "/usr/local/share:/usr/share";
  for (const auto& d : split(dirs, ':')) {
    if (d[0] == '/') out.data_dirs.emplace_back(d);
  }
  fs::path config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c != nullptr && *c == '/') {
    config = c;
  } else if (home != nullptr && *home == '/') {
    config = fs::path(home) / ".config";
  }
  if (!config.empty()) {
    if (auto text = read_small(config / "gtk-3.0" / "settings.ini", MAX_TEXT_BYTES)) {
      auto settings = group(*text, "Settings");
      // Without this setting the theme stays unset, and only hicolor and the pixmaps folders are
      // searched.
      if (auto it = settings.find("gtk-icon-theme-name"); it != settings.end() && !it->second.empty()) {
        out.theme = it->second;
      }
    }
  }
  return out;
}

std::shared_ptr<AppIcons> freedesktop_app_icons(IconSearch search) {
  return std::make_shared<FreedesktopAppIcons>(std::move(search));
}

}  // namespace platform

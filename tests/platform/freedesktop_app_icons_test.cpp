// Application icons looked up the freedesktop way, in a tree of data folders
// of our own: desktop entries, icon themes and pixmaps.
#include "platform/linux/freedesktop_app_icons.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testkit::write_file;

// A PNG file's first bytes with this width: each icon of the tree has a width
// of its own, which tells the test which file was chosen.
std::string png(uint32_t width) {
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((width >> shift) & 0xff);
  out += std::string("\0\0\0\x10\x08\x06\0\0\0", 9);
  return out;
}

std::optional<uint32_t> width_of(const std::optional<std::string>& bytes) {
  if (!bytes || bytes->size() < 20) return std::nullopt;
  uint32_t w = 0;
  for (size_t i = 16; i < 20; ++i) w = (w << 8) | static_cast<unsigned char>((*bytes)[i]);
  return w;
}

std::string entry(const std::string& name, const std::string& icon, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nName[fr]=Autre\nIcon=" + icon + "\nExec=x\n" + extra +
         "[Desktop Action new]\nName=New Window\nIcon=other\n";
}

std::string theme_index(const std::string& dirs, const std::string& inherits = "") {
  return "[Icon Theme]\nName=T\nInherits=" + inherits + "\nDirectories=" + dirs + "\n";
}

class FreedesktopAppIconsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path user = tmp.path() / "user";  // like ~/.local/share
    const fs::path system = tmp.path() / "system";  // like /usr/share
    write_file(system / "icons/hicolor/index.theme",
               theme_index("16x16/apps,48x48/apps,128x128/apps,256x256/apps,512x512/apps,1024x1024/apps,scalable/apps"));
    write_file(system / "icons/Fancy/index.theme", theme_index("apps/64,apps/300", "Middle"));
    write_file(system / "icons/Middle/index.theme", theme_index("apps/32", "hicolor"));

    // Firefox: several sizes; the widest at most 256 wins.
    write_file(system / "applications/firefox.desktop", entry("Firefox Web Browser", "firefox"));
    for (uint32_t w : {16, 48, 128, 512}) write_file(system / "icons/hicolor" / (std::to_string(w) + "x" + std::to_string(w)) / "apps/firefox.png", png(w + 1));
    // Code: known by its window class; its icon only comes wide.
    write_file(system / "applications/code.desktop",
               entry("Visual Studio Code", "vscode", "StartupWMClass=Code\n"));
    write_file(system / "icons/hicolor/512x512/apps/vscode.png", png(512));
    write_file(system / "icons/hicolor/1024x1024/apps/vscode.png", png(1024));
    // An entry whose Name is another's window class: the window class wins.
    write_file(system / "applications/aaa-impostor.desktop", entry("Code", "impostor"));
    write_file(system / "icons/hicolor/48x48/apps/impostor.png", png(7));
    // Reverse-domain file names, found by their last part; the current
    // theme and what it inherits come before hicolor.
    write_file(system / "applications/org.gnome.Nautilus.desktop", entry("Files", "org.gnome.Nautilus"));
    write_file(system / "icons/hicolor/48x48/apps/org.gnome.Nautilus.png", png(48));
    write_file(system / "icons/Fancy/apps/64/org.gnome.Nautilus.png", png(64));
    write_file(system / "icons/Fancy/apps/300/org.gnome.Nautilus.png", png(300));
    write_file(system / "applications/org.gnome.Terminal.desktop", entry("Terminal", "utilities-terminal"));
    write_file(system / "icons/Middle/apps/32/utilities-terminal.png", png(32));
    write_file(system / "icons/hicolor/256x256/apps/utilities-terminal.png", png(256));
    // An icon only in pixmaps; one named with its extension; one by absolute path.
    write_file(system / "applications/xterm.desktop", entry("XTerm", "xterm-color"));
    write_file(system / "pixmaps/xterm-color.png", png(33));
    write_file(system / "applications/gimp.desktop", entry("GNU Image Manipulation Program", "gimp.png"));
    write_file(system / "icons/hicolor/48x48/apps/gimp.png", png(49));
    write_file(system / "applications/tool.desktop", entry("Tool", (system / "opt/tool/tool.png").string()));
    write_file(system / "opt/tool/tool.png", png(77));
    // No PNG: only an SVG.
    write_file(system / "applications/inkscape.desktop", entry("Inkscape", "inkscape"));
    write_file(system / "icons/hicolor/scalable/apps/inkscape.svg", "<svg/>");
    // A user's entry hides the system's one of the same file name; a hidden
    // entry is no application.
    write_file(system / "applications/kate.desktop", entry("Kate", "kate"));
    write_file(user / "applications/kate.desktop", entry("Kate", "kate-user"));
    write_file(system / "icons/hicolor/48x48/apps/kate.png", png(50));
    write_file(user / "icons/hicolor/48x48/apps/kate-user.png", png(51));
    write_file(user / "applications/steam.desktop", entry("Steam", "steam", "Hidden=true\n"));
    write_file(system / "icons/hicolor/48x48/apps/steam.png", png(52));
    // Entries that try to leave the tree.
    write_file(system / "applications/sneaky.desktop", entry("Sneaky", "../../../opt/tool/tool"));
    write_file(system / "icons/Escape/index.theme", theme_index("../../../opt/tool"));

    icons = platform::freedesktop_app_icons({{user, system}, "Fancy"});
  }
  testkit::TempDir tmp;
  std::shared_ptr<platform::AppIcons> icons;
};

TEST_F(FreedesktopAppIconsTest, AnApplicationIsFoundByWindowClassFileNameOrNameAndItsBestPngReturned) {
  struct Row {
    const char* name;
    std::optional<uint32_t> width;
  };
  const Row rows[] = {
      {"firefox", 129},                        // file name, any case; 128 beats 16, 48 and 512
      {"Firefox Web Browser", 129},            // Name
      {"Code", 1024},                          // window class before another entry's Name; only wider than 256
      {"code", 1024},
      {"Visual Studio Code", 1024},
      {"Nautilus", 64},                        // the last part of a reverse-domain name; current theme
      {"org.gnome.Nautilus", 64},
      {"Terminal", 32},                        // an inherited theme before hicolor
      {"XTerm", 33},                           // pixmaps
      {"GNU Image Manipulation Program", 49},  // Icon named with ".png"
      {"Tool", 77},                            // Icon as an absolute path
      {"Kate", 51},                            // the user's entry
      {"Inkscape", std::nullopt},              // SVG only
      {"Steam", std::nullopt},                 // hidden
      {"Sneaky", std::nullopt},                // an Icon that climbs out
      {"Gmail", std::nullopt},
      {"Unknown App", std::nullopt},
      {"New Window", std::nullopt},            // an action's name is no application's
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(width_of(icons->png_icon(r.name)), r.width);
  }
  // The PNG file comes whole.
  EXPECT_EQ(icons->png_icon("XTerm"), png(33));
}

TEST_F(FreedesktopAppIconsTest, WithoutACurrentThemeHicolorServes) {
  auto plain = platform::freedesktop_app_icons({{tmp.path() / "user", tmp.path() / "system"}, std::nullopt});
  EXPECT_EQ(width_of(plain->png_icon("Nautilus")), 48u);
  auto escaping = platform::freedesktop_app_icons({{tmp.path() / "system"}, "Escape"});
  EXPECT_EQ(width_of(escaping->png_icon("Nautilus")), 48u);
}

}  // namespace

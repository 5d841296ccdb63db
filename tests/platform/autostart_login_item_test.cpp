// The XDG autostart login item, read back by GLib's own desktop-entry reader
// where it is available, so the quoting is checked by someone else's parser.
#include "platform/linux/autostart_login_item.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

#ifdef SORVANE_HAVE_GIO_UNIX
#include <gio/gdesktopappinfo.h>
#endif

namespace {

namespace fs = std::filesystem;
using platform::LoginItemStatus;

struct AutostartFixture : ::testing::Test {
  testkit::TempDir home;
  testkit::ScopedEnv home_env{"HOME", home.str()};
  testkit::ScopedEnv config_env{"XDG_CONFIG_HOME"};
  AutostartFixture() { config_env.unset(); }
};

TEST_F(AutostartFixture, RegisterWritesTheEntryUnregisterRemovesItAndStatusFollows) {
  auto item = platform::autostart_login_item("/opt/sorvane/bin/sorvane");
  const fs::path entry = home.path() / ".config/autostart/com.tenwick.sorvane.desktop";
  ASSERT_EQ(platform::autostart_entry_path(), entry);

  EXPECT_EQ(item->status(), LoginItemStatus::NotRegistered);
  EXPECT_EQ(item->register_app(), std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(entry));
  EXPECT_EQ(item->status(), LoginItemStatus::Enabled);
  EXPECT_EQ(item->register_app(), std::nullopt) << "registering twice replaces the entry";
  EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));

  EXPECT_EQ(item->unregister_app(), std::nullopt);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(item->status(), LoginItemStatus::NotRegistered);
  EXPECT_EQ(item->unregister_app(), std::nullopt) << "removing what is not there is not an error";
}

TEST_F(AutostartFixture, AnEntrySwitchedOffByTheSessionSettingsCountsAsOff) {
  auto item = platform::autostart_login_item("/usr/bin/sorvane");
  ASSERT_EQ(item->register_app(), std::nullopt);
  const auto entry = *platform::autostart_entry_path();
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/sorvane\n" << line << "\n";
    EXPECT_EQ(item->status(), LoginItemStatus::NotRegistered) << line;
  }
  // The same key in another group does not count.
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/sorvane\n[Desktop Action x]\nHidden=true\n";
  EXPECT_EQ(item->status(), LoginItemStatus::Enabled);
}

TEST_F(AutostartFixture, XdgConfigHomeWinsAndAFolderThatCannotBeMadeIsAnError) {
  testkit::TempDir config;
  config_env.set(config.str());
  EXPECT_EQ(platform::autostart_entry_path(), config.path() / "autostart/com.tenwick.sorvane.desktop");

  // A file where the autostart folder should be.
  std::ofstream(config.path() / "autostart") << "not a folder";
  auto item = platform::autostart_login_item("/usr/bin/sorvane");
  EXPECT_NE(item->register_app(), std::nullopt);
  EXPECT_EQ(item->status(), LoginItemStatus::NotRegistered);
}

#ifdef SORVANE_HAVE_GIO_UNIX
TEST_F(AutostartFixture, TheExecLineNamesTheProgramExactlyForADesktopEntryReader) {
  // A literal '%' is written doubled (field codes start with it); the reader
  // undoes that when it expands the line, which g_shell_parse_argv alone does
  // not, so it is checked on its own below. The reader only takes entries
  // whose program exists, so the programs are made.
  for (const std::string name : {"sorvane", "a b/My \"Apps\"/$HOME/`x`/back\\slash/sorvane"}) {
    const fs::path program = home.path() / "bin" / name;
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
    auto item = platform::autostart_login_item(program);
    ASSERT_EQ(item->register_app(), std::nullopt);
    const auto entry = *platform::autostart_entry_path();
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << platform::autostart_entry_text(program);
    // The command line with field codes expanded and quoting undone.
    gchar** argv = nullptr;
    GError* error = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &argv, &error));
    ASSERT_NE(argv[0], nullptr);
    EXPECT_EQ(std::string(argv[0]), program.string());
    EXPECT_EQ(argv[1], nullptr);
    g_strfreev(argv);
    g_object_unref(info);
  }
  EXPECT_NE(platform::autostart_entry_text("/opt/100%/sorvane").find("Exec=\"/opt/100%%/sorvane\"\n"),
            std::string::npos);
}
#endif

}  // namespace

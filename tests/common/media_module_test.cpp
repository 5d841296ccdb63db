// The media modules as the program finds them: beside the running executable
// (the build copies them beside the test programs), checked to be of this
// build, and a sentence rather than a crash when one cannot be used.
#include "common/media_module.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(MediaModuleTest, ModulesLieBesideTheProgramAndAnswerTheirEntries) {
  // On Linux this link leads to the running executable, so the expected folder does not depend on
  // the directory the test is started from.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(common::media_module::path(), self.parent_path() / "sorvane-media.so");
  // Pairs of module file and entry name. One file can hold several entries, so it may appear more
  // than once.
  for (const auto& [file, name] : {std::pair{common::media_module::FILE_NAME, "sorvane_media_meeting_audio"},
                                   std::pair{common::media_module::FILE_NAME, "sorvane_media_engine"},
                                   std::pair{common::media_module::PULSE_FILE_NAME, "sorvane_pulse_audio_host"},
                                   std::pair{common::media_module::NET_FILE_NAME, "sorvane_net_http"},
                                   std::pair{common::media_module::NET_FILE_NAME, "sorvane_net_archive"},
                                   std::pair{common::media_module::TEXT_FILE_NAME, "sorvane_text_icu"},
                                   std::pair{common::media_module::DESKTOP_FILE_NAME, "sorvane_desktop"}}) {
    // entry() takes the name first and the file second, the reverse of the pairs above.
    auto entry = common::media_module::entry(name, file);
    ASSERT_TRUE(entry) << name << ": " << entry.error().message;
    EXPECT_NE(*entry, nullptr);
  }
}

TEST(MediaModuleTest, WhatCannotBeUsedSaysWhy) {
  // The first row asks for a file that does not exist, so the reason has to name the file. The
  // others ask a real module for an entry it lacks, so the reason has to name the entry. The
  // opening depends on the file, and the unknown file is reported as the audio module.
  const struct {
    const char* name;
    std::string_view file;
    std::string opening;
    std::string says;
  } rows[] = {
      {"sorvane_media_engine", "sorvane-no-such-module.so", "The audio module", "sorvane-no-such-module.so"},
      {"sorvane_media_nothing", common::media_module::FILE_NAME, "The audio module", "has no entry sorvane_media_nothing"},
      {"sorvane_net_nothing", common::media_module::NET_FILE_NAME, "The network module", "has no entry sorvane_net_nothing"},
      {"sorvane_text_nothing", common::media_module::TEXT_FILE_NAME, "The text module", "has no entry sorvane_text_nothing"},
      {"sorvane_desktop_nothing", common::media_module::DESKTOP_FILE_NAME, "The desktop module",
       "has no entry sorvane_desktop_nothing"},
  };
  for (const auto& row : rows) {
    auto entry = common::media_module::entry(row.name, row.file);
    ASSERT_FALSE(entry) << row.name;
    // rfind() with position 0 can match only at the very start, so this checks that the message
    // begins with the sentence. The reason in parentheses may come from the system's loader, so
    // only a part of it is looked for, anywhere in the text.
    EXPECT_EQ(entry.error().message.rfind(row.opening + " could not be loaded (", 0), 0u) << entry.error().message;
    EXPECT_NE(entry.error().message.find(row.says), std::string::npos) << entry.error().message;
  }
}

}  // namespace

// A temporary directory removed with everything in it when the object goes.
// Tests use one as HOME, so the program's data folders land inside it.
#pragma once

#include <filesystem>
#include <string>

namespace testkit {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Writes `text` to `path`, creating parent directories.
void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

// The program's data folder in `home` (tests run with XDG_DATA_HOME unset).
std::filesystem::path data_dir_in(const std::filesystem::path& home);

}  // namespace testkit

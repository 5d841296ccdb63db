/*
 * Builds a shell script that plays a downloader and reads back what its runs left on disk. The
 * constructor composes the text once with the log folder's path written into it; after that the
 * test and the script's processes meet only through files in that folder. Scenarios must be
 * written before the run that plays them, and results read after the run has produced them.
 */
#include "support/fake_link_tools.h"

#include <fstream>
#include <sstream>

#include "common/sha256.h"

namespace testkit {

namespace fs = std::filesystem;

namespace {

// A file that can't be opened reads as an empty string, on which std::stoi throws in child().
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

FakeYtDlp::FakeYtDlp(fs::path log) : log_(std::move(log)) {
  fs::create_directories(log_);
  std::ofstream(log_ / "fixture", std::ios::binary) << "media bytes";
  // On run 2 the script plays scenario.2 if it exists, else scenario. The folder is the argument
  // after -o cut at its last slash, so /a/b/x gives /a/b.
  script_ =
      "#!/bin/sh\n"
      "log='" + log_.string() + "'\n"
      // The count is replaced whole (written beside, then moved), so a test reading it never sees it empty.
      // Read and cut with the shell's own words: a run starts no more programs than it must.
      "n=0; [ -f \"$log/runs\" ] && read -r n < \"$log/runs\"; n=$((n+1)); echo $n > \"$log/runs.$$\"; "
      "mv \"$log/runs.$$\" \"$log/runs\"\n"
      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$log/argv.$n\"\n"
      "out=''; prev=''; for a in \"$@\"; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; done\n"
      "case \"$out\" in */*) folder=\"${out%/*}\";; *) folder=.;; esac\n"
      "s=\"$log/scenario.$n\"; [ -f \"$s\" ] || s=\"$log/scenario\"\n"
      "while IFS= read -r line; do\n"
      "  case \"$line\" in\n"
      "    'out '*) printf '%s\\n' \"${line#out }\";;\n"
      "    'err '*) printf '%s\\n' \"${line#err }\" >&2;;\n"
      "    file) cp \"$log/fixture\" \"$folder/source.m4a\"; printf 'F \"%s\"\\n' \"$folder/source.m4a\";;\n"
      "    partial) echo part > \"$folder/source.m4a.part\";;\n"
      "    'sleep '*) sleep \"${line#sleep }\";;\n"
      "    'exit '*) exit \"${line#exit }\";;\n"
      "    child) sleep 60 & echo $! > \"$log/child\";;\n"
      "    spin) while :; do echo 'P 1 100 NA'; done;;\n"
      "  esac\n"
      "done < \"$s\"\n"
      "exit 0\n";
}

void FakeYtDlp::set_fixture(const fs::path& media) {
  fs::copy_file(media, log_ / "fixture", fs::copy_options::overwrite_existing);
}

// Runs count from 1, which leaves 0 free to mean the shared scenario.
void FakeYtDlp::scenario(const std::string& text, int run) const {
  std::ofstream(log_ / (run ? "scenario." + std::to_string(run) : std::string("scenario")), std::ios::binary) << text;
}

int FakeYtDlp::runs() const { return fs::exists(log_ / "runs") ? std::stoi(read(log_ / "runs")) : 0; }

// Only the counter goes: the next run is 1 again and overwrites argv.1, while higher-numbered
// files stay.
void FakeYtDlp::reset_runs() const {
  std::error_code ec;
  fs::remove(log_ / "runs", ec);
}

// An argument that contains a newline comes back as several entries.
std::vector<std::string> FakeYtDlp::argv(int run) const {
  std::vector<std::string> lines;
  std::istringstream in(read(log_ / ("argv." + std::to_string(run))));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

int FakeYtDlp::child() const { return std::stoi(read(log_ / "child")); }

std::string sha256_hex(std::string_view bytes) {
  common::Sha256 h;
  h.update(bytes);
  return h.hex();
}

}  // namespace testkit

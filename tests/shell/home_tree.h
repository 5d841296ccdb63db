// A HOME folder as the data-move tests arrange and compare it: places named
// by short labels ("T/sub/a.txt"), every leaf listed with its kind, mode and
// contents, and the "[Migration]" lines a run writes.
//
//   shelltest::HomeTree tree({{"T", ".local/share/sorvane"}, {"O", "Library/Application Support/com.tenwick.sorvane"}});
//   tree.file(home, "O/a.txt", "a", 0644);
//   auto output = shelltest::capture_migration([&] { run(); });
//   EXPECT_EQ(tree.snapshot(home), shelltest::sorted({"T/a.txt file 644 a"}));
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/captured_stdout.h"
#include "support/captured_stderr.h"
#include "support/temp_dir.h"

namespace shelltest {

namespace fs = std::filesystem;

inline std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class HomeTree {
 public:
  // Short names for folders of one HOME, longest first so that the most
  // specific one names a path.
  explicit HomeTree(std::vector<std::pair<std::string, std::string>> labels) : labels_(std::move(labels)) {}

  // "T/sub/a.txt" -> <home>/<T's folder>/sub/a.txt
  fs::path at(const fs::path& home, const std::string& label) const {
    const auto slash = label.find('/');
    const std::string head = label.substr(0, slash);
    const std::string rest = slash == std::string::npos ? "" : label.substr(slash + 1);
    for (const auto& [short_name, full] : labels_) {
      if (head == short_name) return rest.empty() ? home / full : home / full / rest;
    }
    return home / label;
  }

  std::string label_of(const fs::path& home, const fs::path& p) const {
    const std::string rel = p.lexically_relative(home).string();
    for (const auto& [short_name, full] : labels_) {
      if (rel == full) return short_name;
      if (rel.starts_with(full + "/")) return short_name + rel.substr(full.size());
    }
    return rel;
  }

  // Every leaf of the HOME tree (files, links, special files, empty folders),
  // sorted, so that a comparison also catches anything left behind.
  std::vector<std::string> snapshot(const fs::path& home) const {
    std::vector<std::string> out;
    std::function<void(const fs::path&)> walk = [&](const fs::path& dir) {
      bool empty = true;
      for (const auto& e : fs::directory_iterator(dir)) {
        empty = false;
        const std::string name = label_of(home, e.path());
        const auto st = e.symlink_status();
        switch (st.type()) {
          case fs::file_type::directory:
            walk(e.path());
            break;
          case fs::file_type::regular: {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.permissions()) & 0777u);
            out.push_back(name + " file " + mode + " " + testkit::read_file(e.path()));
            break;
          }
          case fs::file_type::symlink: {
            std::string to = fs::read_symlink(e.path()).string();
            if (to.starts_with(home.string())) to = "~" + to.substr(home.string().size());
            out.push_back(name + " -> " + to);
            break;
          }
          case fs::file_type::fifo:
            out.push_back(name + " fifo");
            break;
          case fs::file_type::socket:
            out.push_back(name + " socket");
            break;
          default:
            out.push_back(name + " other");
        }
      }
      if (empty && dir != home) out.push_back(label_of(home, dir) + "/");
    };
    walk(home);
    std::sort(out.begin(), out.end());
    return out;
  }

  void file(const fs::path& home, const std::string& label, const std::string& text, mode_t mode) const {
    const fs::path p = at(home, label);
    testkit::write_file(p, text);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
  }
  void folder(const fs::path& home, const std::string& label) const { fs::create_directories(at(home, label)); }
  void make_link(const fs::path& home, const std::string& label, const fs::path& to) const {
    const fs::path p = at(home, label);
    fs::create_directories(p.parent_path());
    fs::create_symlink(to, p);
  }

  // "{T}" in a message stands for the absolute path of the folder labelled T.
  std::string expand(const fs::path& home, std::string text) const {
    for (const auto& [key, full] : labels_) {
      const std::string placeholder = "{" + key + "}";
      for (size_t pos; (pos = text.find(placeholder)) != std::string::npos;) {
        text.replace(pos, placeholder.size(), at(home, key).string());
      }
    }
    return text;
  }
  std::vector<std::string> expand_all(const fs::path& home, const std::vector<std::string>& v) const {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(expand(home, s));
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string>> labels_;
};

// Messages of the "[HH:MM:SS.mmm] [Migration] message" lines written to fds 1
// and 2 during one call. A line of any other form is kept whole behind
// "UNFORMATTED: " so that it fails the comparison visibly.
struct MigrationOutput {
  std::vector<std::string> out, err;
};

inline std::vector<std::string> migration_messages(const std::string& text) {
  static const std::regex line_form(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[Migration\] (.*)$)");
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = text.substr(start, nl - start);
    std::smatch m;
    out.push_back(std::regex_match(line, m, line_form) ? m[1].str() : "UNFORMATTED: " + line);
  }
  if (start < text.size()) out.push_back("UNTERMINATED: " + text.substr(start));
  return out;
}

inline MigrationOutput capture_migration(const std::function<void()>& body) {
  CapturedStdout out;
  testkit::CapturedStderr err;
  body();
  return {migration_messages(out.text()), migration_messages(err.text())};
}

}  // namespace shelltest

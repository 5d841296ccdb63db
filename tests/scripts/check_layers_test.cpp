// The layering check (scripts/check-layers.sh) on small trees laid out as src/:
// the engine's floor holds (its inside and its face include no area, an area
// reaches it only through its public headers) besides the edges of layers.txt.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

struct Outcome {
  bool passed = false;
  std::string errors;
};

// The check started on a tree with the floors, the engine and two areas
// ("b -> a" listed), every file including only what the layering allows;
// `extra` adds one file (path, included header) and `edge` one line of
// layers.txt. Checks run side by side: each has its own tree.
class Check {
 public:
  Check(const std::string& extra_file, const std::string& extra_include, const std::string& edge) {
    const auto src = dir_.path() / "src";
    auto file = [&](const std::string& path, const std::string& include) {
      testkit::write_file(src / path, include.empty() ? "// nothing\n" : "#include \"" + include + "\"\n");
    };
    testkit::write_file(src / "layers.txt", "# edges\nb -> a: b uses a\n" + (edge.empty() ? "" : edge + "\n"));
    file("common/result.h", "");
    file("host/app.h", "common/result.h");
    file("engine/engine.h", "host/app.h");
    file("engine/media_entry.h", "engine/engine.h");
    file("offline/state.h", "engine/media_entry.h");
    file("a/a.h", "engine/engine.h");
    file("b/b.cpp", "a/a.h");
    file("shell/modules.cpp", "offline/state.h");
    file("main.cpp", "shell/modules.cpp");
    if (!extra_file.empty()) file(extra_file, extra_include);
    child_ = testkit::ChildProcess::spawn(
        {.argv = {"/bin/bash", std::string(SORVANE_SOURCE_DIR) + "/scripts/check-layers.sh", src.string()}});
  }

  Outcome outcome() {
    auto status = child_->wait_exit(30s);
    EXPECT_TRUE(status) << "the check did not end";
    return {status && status->exited && status->code == 0, child_->stderr_text()};
  }

 private:
  testkit::TempDir dir_;
  std::unique_ptr<testkit::ChildProcess> child_;
};

TEST(CheckLayers, TheEngineIsAFloorTheAreasReachOnlyThroughItsPublicHeaders) {
  struct Row {
    const char* name;
    const char* file;
    const char* include;
    const char* edge;
    const char* fails_with;  // nullptr: passes
  };
  const std::vector<Row> rows = {
      {"the tree as laid out", "", "", "", nullptr},
      {"an area includes the engine's public header", "a/more.cpp", "engine/engine.h", "", nullptr},
      {"the shell composes the engine's inside", "shell/more.cpp", "offline/state.h", "", nullptr},
      {"the engine's inside includes an area", "offline/glue.cpp", "a/a.h", "",
       "src/offline/glue.cpp:1: includes a/a.h: the engine (offline/) includes no area"},
      {"the engine's face includes an area", "engine/glue.cpp", "b/b.cpp", "",
       "src/engine/glue.cpp:1: includes b/b.cpp: the engine (engine/) includes no area"},
      {"the engine's face includes its inside", "engine/up.h", "offline/state.h", "",
       "engine may include only the layers below it"},
      {"an area includes the engine's inside", "a/uses.cpp", "offline/state.h", "",
       "src/a/uses.cpp:1: includes offline/state.h: an area reaches the on-device engine only through its public"},
      {"an area includes a private header of the engine", "b/media.cpp", "engine/media_entry.h", "",
       "only the engine's public headers"},
      {"an edge names the engine's inside", "", "", "a -> offline: the engine", "names offline, which is no area"},
      {"an include between areas without an edge", "a/back.cpp", "b/b.cpp", "", "a -> b is not an edge"},
  };
  std::vector<std::unique_ptr<Check>> checks;
  for (const auto& row : rows) checks.push_back(std::make_unique<Check>(row.file, row.include, row.edge));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const Outcome out = checks[i]->outcome();
    if (!row.fails_with) {
      EXPECT_TRUE(out.passed) << out.errors;
    } else {
      EXPECT_FALSE(out.passed);
      EXPECT_NE(out.errors.find(row.fails_with), std::string::npos) << out.errors;
    }
  }
}

}  // namespace

/*
 * Builds ffmpeg command lines and runs them as child processes. Starting a run and waiting for it
 * are separate steps, which lets make do one file and make_all overlap several. The tone and
 * picture helpers only assemble arguments and run nothing.
 */
#include "support/media_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "support/process.h"

namespace testkit::media {

namespace {

// std::to_string gives six decimals, so 3 goes from "3.000000" to "3." to "3", while 2.5 ends as
// "2.5". The point stops the stripping, which keeps 10 from turning into 1.
std::string number(double v) {
  std::string s = std::to_string(v);
  s.erase(s.find_last_not_of('0') + 1);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

bool available() { return std::filesystem::exists("/usr/bin/ffmpeg"); }

namespace {

std::unique_ptr<ChildProcess> start(const std::filesystem::path& path, const std::vector<std::string>& inputs,
                                    const std::vector<std::string>& outputs) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  argv.insert(argv.end(), inputs.begin(), inputs.end());
  argv.insert(argv.end(), outputs.begin(), outputs.end());
  // ffmpeg applies options to the file named after them, so the path comes last, behind the output
  // options.
  argv.push_back(path.string());
  return ChildProcess::spawn({.argv = argv, .pipe_stdin = false});
}

bool finish(ChildProcess& child, const std::filesystem::path& path) {
  auto status = child.wait_exit(std::chrono::seconds(60));
  const bool made = status && status->exited && status->code == 0 && std::filesystem::exists(path);
  EXPECT_TRUE(made) << "ffmpeg could not make " << path << ": " << child.stderr_text();
  return made;
}

}  // namespace

bool make(const std::filesystem::path& path, const std::vector<std::string>& inputs,
          const std::vector<std::string>& outputs) {
  return finish(*start(path, inputs, outputs), path);
}

bool make_all(const std::vector<Recipe>& files) {
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (const auto& file : files) children.push_back(start(file.path, file.inputs, file.outputs));
  bool all = true;
  // finish stands before && so that it is called for each child even after a failure; the other
  // way round, later runs would be neither awaited nor reported here.
  for (size_t i = 0; i < files.size(); ++i) all = finish(*children[i], files[i].path) && all;
  return all;
}

std::vector<std::string> tone(double seconds, int rate, int channels) {
  std::string source = "sine=f=440:r=" + std::to_string(rate) + ":d=" + number(seconds);
  std::vector<std::string> in = {"-f", "lavfi", "-i", source};
  if (channels > 1) in.insert(in.end(), {"-ac", std::to_string(channels)});
  return in;
}

std::vector<std::string> with_video(double seconds) {
  auto in = tone(seconds);
  in.insert(in.end(), {"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=" + number(seconds)});
  return in;
}

}  // namespace testkit::media

// Reading printed text in a picture (optical character recognition), on this
// computer: the meeting recorder reads participants' names off the strip
// under a highlighted video tile with it.
//
//   auto reader = app.desktop().text_recognition().open();   // loads the model: keep it for a while
//   if (!reader) return log(reader.error().message);
//   for (const auto& line : (*reader)->read(strip)) use(line.text, line.x);
//
// The Linux one is Tesseract's (platform/tesseract_text_recognition.h), loaded
// with its model only when a reader is opened and let go with the last reader;
// simulated: platform/sim/text_recognition_sim.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/window_capture.h"

namespace platform {

// One recognised line: its text (UTF-8) and its box in pixels of the picture
// that was read, origin at the top-left corner, y growing downwards.
struct TextLine {
  std::string text;
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  bool operator==(const TextLine&) const = default;
};

// Holds the recognizer's model. Used from one thread at a time.
class TextReader {
 public:
  virtual ~TextReader() = default;
  // The lines recognised in `image` (BGRA, platform/window_capture.h), in
  // reading order; empty when it shows none or cannot be read.
  virtual std::vector<TextLine> read(const Frame& image) = 0;
};

class TextRecognition {
 public:
  virtual ~TextRecognition() = default;
  // A reader with the model loaded; a sentence when it cannot be loaded.
  // Blocks while the model loads (a fraction of a second).
  virtual common::Result<std::unique_ptr<TextReader>> open() = 0;
};

}  // namespace platform

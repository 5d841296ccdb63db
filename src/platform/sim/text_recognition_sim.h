// Simulated text recognition: reads nothing until a test says what it reads.
//
//   sim.text_recognition().set_lines({{"Ana Ruiz", 10, 4, 80, 16}});   // every picture shows these lines
//   sim.text_recognition().set_reader([](const platform::Frame& image) { ... });  // decided per picture
//   sim.text_recognition().set_open_error("no model");                // open() fails; nothing: it works again
//
// Records {"call": "open"}, {"call": "read", "width", "height"} and
// {"call": "close"} (no picture and no text). The dump shows {"readers":
// readers alive, "reads", "openError"}.
// Controls (POST /__test/platform):
//   {"facility": "text_recognition", "lines": [{"text": "Ana Ruiz", "x": 10, "y": 4, "w": 80, "h": 16}, ...]}
//   {"facility": "text_recognition", "openError": "why"}    (null: opens again)
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "platform/text_recognition.h"

namespace platform::sim {

class SimTextRecognition : public TextRecognition, public SimFacility {
 public:
  using Script = std::function<std::vector<TextLine>(const Frame& image)>;
  virtual void set_lines(std::vector<TextLine> lines) = 0;
  virtual void set_reader(Script script) = 0;
  virtual void set_open_error(std::optional<std::string> error) = 0;
  // Readers alive now, and pictures read so far.
  virtual size_t open_readers() const = 0;
  virtual size_t reads() const = 0;
};

std::shared_ptr<SimTextRecognition> make_text_recognition(std::shared_ptr<CallLog> log);

}  // namespace platform::sim

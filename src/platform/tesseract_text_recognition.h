// Text recognition on this computer with Tesseract (its LSTM recogniser and
// English model, Debian's libtesseract and tesseract-ocr-eng). The code that
// calls Tesseract is the module "sorvane-ocr.so" (platform/tesseract/), loaded
// from beside the program the first time a reader is opened: a run that never
// reads names off the screen loads neither Tesseract nor its model, and a
// reader's model is let go when the reader is.
//
//   auto reader = platform::tesseract_text_recognition()->open();   // a sentence when the module or model is missing
//
// Pictures with fewer than 120 rows are read enlarged twice; a picture that is
// mostly dark is read turned over (light text on dark). Boxes come back in
// the picture's own pixels, origin top-left.
#pragma once

#include <memory>

#include "platform/text_recognition.h"

namespace platform {

std::shared_ptr<TextRecognition> tesseract_text_recognition();

}  // namespace platform

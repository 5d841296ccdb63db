#include "platform/tesseract_text_recognition.h"

#include <cstdlib>

#include "common/media_module.h"

namespace platform {
namespace {

class TesseractRecognition final : public TextRecognition {
 public:
  common::Result<std::unique_ptr<TextReader>> open() override {
    // Tesseract splits its work over a team of OpenMP threads, which then
    // spin between sections: reading one label took a fifth of a core the
    // whole time names were watched, and seconds a label on a busy computer,
    // where one thread reads it in milliseconds. The OpenMP runtime reads its
    // thread limit once, when the module first brings it in; a limit the user
    // set is kept. (glibc's setenv keeps earlier environments alive, so a
    // getenv on another thread meanwhile reads a whole one.)
    setenv("OMP_THREAD_LIMIT", "1", /*overwrite=*/0);
    auto entry = common::media_module::entry("sorvane_tesseract_reader", common::media_module::OCR_FILE_NAME);
    if (!entry) return common::Error("recognition_unavailable", entry.error().message);
    std::unique_ptr<TextReader> reader;
    std::string why_not;
    reinterpret_cast<void (*)(std::unique_ptr<TextReader>*, std::string*)>(*entry)(&reader, &why_not);
    if (!reader) return common::Error("recognition_unavailable", why_not);
    return reader;
  }
};

}  // namespace

std::shared_ptr<TextRecognition> tesseract_text_recognition() { return std::make_shared<TesseractRecognition>(); }

}  // namespace platform

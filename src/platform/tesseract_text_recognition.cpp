/*
 * Opens text readers through a function looked up by name in a separately loaded module, turning a
 * failed lookup or an unfilled reader into the same error code.
 */
#include "platform/tesseract_text_recognition.h"

#include <cstdlib>

#include "common/media_module.h"

namespace platform {
namespace {

class TesseractRecognition final : public TextRecognition {
 public:
  common::Result<std::unique_ptr<TextReader>> open() override {
    // One OpenMP thread: see the thread limit set before any module loads.
    auto entry = common::media_module::entry("sorvane_tesseract_reader", common::media_module::OCR_FILE_NAME);
    if (!entry) return common::Error("recognition_unavailable", entry.error().message);
    std::unique_ptr<TextReader> reader;
    std::string why_not;
    // The cast must match the module function's exact signature, since a symbol looked up by name
    // carries no types for the compiler to check.
    reinterpret_cast<void (*)(std::unique_ptr<TextReader>*, std::string*)>(*entry)(&reader, &why_not);
    if (!reader) return common::Error("recognition_unavailable", why_not);
    return reader;
  }
};

}  // namespace

std::shared_ptr<TextRecognition> tesseract_text_recognition() { return std::make_shared<TesseractRecognition>(); }

}  // namespace platform

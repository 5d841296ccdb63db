// The text recognition module's reader (platform/tesseract_text_recognition.h):
// Tesseract's LSTM recogniser with its English model, on pictures of short
// labels (a participant's name under a video tile).
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/text_recognition.h"

namespace platform::tesseract_module {
namespace {

// Labels are drawn a few pixels high; the recogniser reads letters best at
// about twice that size, so small pictures are enlarged first.
constexpr size_t SMALL_HEIGHT = 120;
constexpr int MARGIN = 8;

// The picture in grey, dark text on light (a label drawn light on dark is
// turned over), enlarged `scale` times, with a light margin around it.
struct Page {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  int scale = 1;
};

Page page_of(const Frame& image) {
  Page page;
  const size_t w = image.width, h = image.height;
  std::vector<uint8_t> grey(w * h, 0);
  uint64_t sum = 0;
  for (size_t y = 0; y < h; ++y) {
    const size_t row = y * image.bytes_per_row;
    for (size_t x = 0; x < w; ++x) {
      const size_t at = row + 4 * x;
      if (at + 3 > image.data.size()) break;
      const uint8_t* p = &image.data[at];
      const uint8_t v = static_cast<uint8_t>((29u * p[0] + 150u * p[1] + 77u * p[2]) >> 8);
      grey[y * w + x] = v;
      sum += v;
    }
  }
  const bool light_on_dark = w * h > 0 && sum / (w * h) < 128;
  page.scale = h < SMALL_HEIGHT ? 2 : 1;
  page.width = static_cast<int>(w) * page.scale + 2 * MARGIN;
  page.height = static_cast<int>(h) * page.scale + 2 * MARGIN;
  // The margin continues the picture's own background (the mean of its edge
  // pixels, turned over with it): a light frame around a grey picture is an
  // edge the recogniser would look for text along.
  uint64_t edge_sum = 0, edge_n = 0;
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      if (y != 0 && y + 1 != h && x != 0 && x + 1 != w) continue;
      edge_sum += grey[y * w + x];
      ++edge_n;
    }
  }
  uint8_t margin = edge_n ? static_cast<uint8_t>(edge_sum / edge_n) : 255;
  if (light_on_dark) margin = static_cast<uint8_t>(255 - margin);
  page.pixels.assign(static_cast<size_t>(page.width) * page.height, margin);
  for (int y = 0; y < static_cast<int>(h) * page.scale; ++y) {
    // Enlarged by interpolating between the two nearest source rows and columns.
    const double sy = std::max(0.0, (y + 0.5) / page.scale - 0.5);
    const size_t y0 = std::min(static_cast<size_t>(sy), h - 1), y1 = std::min(y0 + 1, h - 1);
    const double fy = sy - static_cast<double>(y0);
    for (int x = 0; x < static_cast<int>(w) * page.scale; ++x) {
      const double sx = std::max(0.0, (x + 0.5) / page.scale - 0.5);
      const size_t x0 = std::min(static_cast<size_t>(sx), w - 1), x1 = std::min(x0 + 1, w - 1);
      const double fx = sx - static_cast<double>(x0);
      const double top = grey[y0 * w + x0] * (1 - fx) + grey[y0 * w + x1] * fx;
      const double bottom = grey[y1 * w + x0] * (1 - fx) + grey[y1 * w + x1] * fx;
      auto v = static_cast<uint8_t>(top * (1 - fy) + bottom * fy + 0.5);
      if (light_on_dark) v = static_cast<uint8_t>(255 - v);
      page.pixels[static_cast<size_t>(y + MARGIN) * page.width + x + MARGIN] = v;
    }
  }
  return page;
}

class TesseractReader final : public TextReader {
 public:
  bool init(std::string* why_not) {
    // The LSTM model only: the legacy one would double the memory held.
    if (api_.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
      if (why_not) *why_not = "Tesseract's English model could not be loaded (is tesseract-ocr-eng installed?).";
      return false;
    }
    api_.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    // Pictures of a screen carry no resolution; this one matches screen text.
    api_.SetVariable("user_defined_dpi", "96");
    // Tesseract's own diagnostics stay out of the program's output.
    api_.SetVariable("debug_file", "/dev/null");
    return true;
  }
  ~TesseractReader() override { api_.End(); }

  std::vector<TextLine> read(const Frame& image) override {
    std::vector<TextLine> out;
    if (image.width == 0 || image.height == 0 || image.bytes_per_row < image.width * 4) return out;
    const Page page = page_of(image);
    api_.SetImage(page.pixels.data(), page.width, page.height, 1, page.width);
    if (api_.Recognize(nullptr) != 0) return out;
    std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
    if (!it) return out;
    const auto level = tesseract::RIL_TEXTLINE;
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(level));
      if (!text) continue;
      std::string line(text.get());
      while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
      if (line.empty()) continue;
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
      // Back to the picture's own pixels: the margin off, the enlargement undone.
      const float s = static_cast<float>(page.scale);
      out.push_back({std::move(line), std::max(0.0f, (left - MARGIN) / s), std::max(0.0f, (top - MARGIN) / s),
                     (right - left) / s, (bottom - top) / s});
    } while (it->Next(level));
    return out;
  }

 private:
  tesseract::TessBaseAPI api_;
};

}  // namespace
}  // namespace platform::tesseract_module

// A reader with the model loaded, or nothing with the reason in `why_not`.
extern "C" __attribute__((visibility("default"))) void sorvane_tesseract_reader(
    std::unique_ptr<platform::TextReader>* out, std::string* why_not) {
  auto reader = std::make_unique<platform::tesseract_module::TesseractReader>();
  if (reader->init(why_not)) *out = std::move(reader);
}

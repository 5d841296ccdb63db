// Tesseract's reading of a label as meeting applications draw one, light on dark or dark on
// light, with its box in the picture's own pixels.
#include <gtest/gtest.h>

#include <cairo.h>

#include "platform/tesseract_text_recognition.h"

namespace {

// A label as meeting applications draw one: a name in a box.
platform::Frame label(const char* text, bool light_on_dark, int width = 220, int height = 40) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(s);
  const double bg = light_on_dark ? 0.12 : 0.95, fg = light_on_dark ? 1.0 : 0.1;
  cairo_set_source_rgb(cr, bg, bg, bg);
  cairo_paint(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 16);
  cairo_set_source_rgb(cr, fg, fg, fg);
  cairo_move_to(cr, 60, 26);
  cairo_show_text(cr, text);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  platform::Frame f;
  f.width = static_cast<size_t>(width);
  f.height = static_cast<size_t>(height);
  f.bytes_per_row = static_cast<size_t>(cairo_image_surface_get_stride(s));
  const uint8_t* data = cairo_image_surface_get_data(s);
  f.data.assign(data, data + f.bytes_per_row * f.height);  // ARGB32 in memory is B, G, R, A here
  cairo_surface_destroy(s);
  return f;
}

TEST(TesseractRecognition, ReadsALabelEitherWayRoundWithItsBoxInThePicturesPixels) {
  auto reader = platform::tesseract_text_recognition()->open();
  ASSERT_TRUE(reader) << reader.error().message;
  for (bool light_on_dark : {true, false}) {
    const auto lines = (*reader)->read(label("Ana Ruiz", light_on_dark));
    ASSERT_EQ(lines.size(), 1u) << (light_on_dark ? "light on dark" : "dark on light");
    EXPECT_EQ(lines[0].text, "Ana Ruiz");
    // Drawn from x = 60, baseline 26, 16 pixels high.
    EXPECT_NEAR(lines[0].x, 60, 3);
    EXPECT_NEAR(lines[0].y, 14, 4);
    EXPECT_NEAR(lines[0].w, 70, 12);
    EXPECT_NEAR(lines[0].h, 13, 5);
  }
  EXPECT_TRUE((*reader)->read(label("", true)).empty()) << "an empty box has no line";
  EXPECT_TRUE((*reader)->read(platform::Frame{}).empty());
}

}  // namespace

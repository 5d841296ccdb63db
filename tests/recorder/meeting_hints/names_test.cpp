// Names in what a meeting window shows: cleaning a raw text, picking the name among
// recognised lines, speaking labels, and the strip a tile's name is read from.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/tesseract_text_recognition.h"
#include "recorder/meeting_hints/frames.h"
#include "recorder/meeting_hints/highlights.h"
#include "recorder/meeting_hints/name_reading.h"
#include "recorder/meeting_hints/names.h"
#include "support/meeting_window.h"

namespace {

using meeting_hints::NameReading;
using meeting_hints::TextLine;

struct NameCase {
  const char* name;
  std::string raw;
  std::optional<NameReading> reading;
};

class CleanName : public testing::TestWithParam<NameCase> {};

TEST_P(CleanName, KeepsNamesAndMarksTheUser) {
  const auto& c = GetParam();
  EXPECT_EQ(meeting_hints::clean_name(c.raw), c.reading) << c.raw;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CleanName,
    testing::Values(
        NameCase{"HostMarkDropped", "Jane Doe (Host)", NameReading{"Jane Doe", false}},
        NameCase{"MeMarksTheUser", "Jane Doe (me)", NameReading{"Jane Doe", true}},
        NameCase{"YouMarksTheUser", "Jane Doe (You)", NameReading{"Jane Doe", true}},
        NameCase{"BareYou", "You", NameReading{"You", true}},
        NameCase{"BareYouInParentheses", "(You)", NameReading{"You", true}},
        NameCase{"BareMeInParentheses", " (me) ", NameReading{"You", true}},
        NameCase{"BareMeIsAName", "Me", NameReading{"Me", false}},
        NameCase{"CutAtBar", "Alice | Zoom", NameReading{"Alice", false}},
        NameCase{"MarksTrimmed", "  \u2026Alice!! ", NameReading{"Alice", false}},
        NameCase{"ApostropheKept", "O'Brien", NameReading{"O'Brien", false}},
        NameCase{"FinalDotKept", "Diaz Jr.", NameReading{"Diaz Jr.", false}},
        NameCase{"WhiteSpaceCollapsed", "Ana\u00A0 \t Ruiz", NameReading{"Ana Ruiz", false}},
        NameCase{"EverythingBetweenFirstAndLastParenthesis", "Ana (Host) Ruiz (Guest)", NameReading{"Ana", false}},
        NameCase{"UnclosedParenthesisStays", "Ana (Host", NameReading{"Ana (Host", false}},
        NameCase{"UnicodeLetters", "\u00C9lodie \u00D8stergaard", NameReading{"\u00C9lodie \u00D8stergaard", false}},
        NameCase{"InterfaceWord", "Mute", std::nullopt},
        NameCase{"InterfaceWordAnyCase", "Gallery View", std::nullopt},
        NameCase{"ApplicationName", "Microsoft Teams", std::nullopt},
        NameCase{"WordInsideAName", "Muted Alice", NameReading{"Muted Alice", false}},
        NameCase{"OneCharacter", "A", std::nullopt},
        NameCase{"SixWords", "Ana Maria de la Cruz Ruiz", std::nullopt},
        NameCase{"FiveWords", "Ana Maria de la Cruz", NameReading{"Ana Maria de la Cruz", false}},
        NameCase{"FortyOneCharacters", std::string(41, 'a'), std::nullopt},
        NameCase{"FortyCharacters", std::string(40, 'a'), NameReading{std::string(40, 'a'), false}},
        NameCase{"StartsWithADigit", "3 participants", std::nullopt},
        NameCase{"ThreeDigits", "Room 101", std::nullopt},
        NameCase{"TwoDigits", "Jo 12", NameReading{"Jo 12", false}},
        NameCase{"Empty", "   ", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct LabelCase {
  const char* name;
  std::string label;
  std::optional<NameReading> reading;
};

class SpeakingLabel : public testing::TestWithParam<LabelCase> {};

TEST_P(SpeakingLabel, NamesTheFirstPieceOfASpeakingLabel) {
  EXPECT_EQ(meeting_hints::speaking_label(GetParam().label), GetParam().reading);
}

INSTANTIATE_TEST_SUITE_P(
    Labels, SpeakingLabel,
    testing::Values(LabelCase{"Speaking", "Sam Ortiz, video on, speaking", NameReading{"Sam Ortiz", false}},
                    LabelCase{"Muted", "Sam Ortiz, muted", std::nullopt},
                    LabelCase{"NoComma", "Speaking", std::nullopt},
                    LabelCase{"AnyCaseNoSpace", "Sam Ortiz,SPEAKING", NameReading{"Sam Ortiz", false}},
                    LabelCase{"FirstPieceIsNotLooked", "speaking, Sam Ortiz", std::nullopt},
                    LabelCase{"UserSpeaking", "Jane Doe (me), speaking", NameReading{"Jane Doe", true}},
                    LabelCase{"SpeakingButNoName", "Mute, speaking", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PickName, TheLeftmostLineThatIsAName) {
  EXPECT_EQ(meeting_hints::pick_name({}), std::nullopt);
  EXPECT_EQ(meeting_hints::pick_name({{"Ana Ruiz", 200, 0, 80, 16}, {"Mute", 10, 0, 40, 16}}),
            (NameReading{"Ana Ruiz", false}));
  EXPECT_EQ(meeting_hints::pick_name({{"Ben", 200, 0, 30, 16}, {"Ana Ruiz", 10, 0, 80, 16}}),
            (NameReading{"Ana Ruiz", false}));
  // Lines at the same x keep their order.
  EXPECT_EQ(meeting_hints::pick_name({{"Cleo", 10, 30, 30, 16}, {"Ana Ruiz", 10, 0, 80, 16}}),
            (NameReading{"Cleo", false}));
  EXPECT_EQ(meeting_hints::pick_name({{"Mute", 10, 0, 40, 16}, {"Chat", 60, 0, 40, 16}}), std::nullopt);
}

// A reader that remembers what it was given and answers boxes in the crop's own pixels.
class RecordingReader : public platform::TextReader {
 public:
  std::vector<TextLine> read(const platform::Frame& image) override {
    seen.push_back(image);
    return {{"Ana Ruiz", 4, 2, 60, 12}};
  }
  std::vector<platform::Frame> seen;
};

TEST(Recognize, CutsTheRegionOutAndMovesBoxesIntoTheFrame) {
  auto f = hintstest::blank(200, 100, 200 * 4 + 16);
  hintstest::fill(f, 50, 60, 100, 20, hintstest::tile_colour(3));
  RecordingReader reader;
  const auto lines = meeting_hints::recognize(reader, f, {50.5f, 60.9f, 100.0f, 20.0f});
  ASSERT_EQ(reader.seen.size(), 1u);
  const auto& strip = reader.seen[0];
  // x0 = 50, x1 = min(200, 150); y0 = 60, y1 = 80: fractions dropped.
  EXPECT_EQ(strip.width, 100u);
  EXPECT_EQ(strip.height, 20u);
  EXPECT_EQ(strip.bytes_per_row, 400u) << "packed";
  EXPECT_EQ(hintstest::tile_of(strip), 3);
  EXPECT_EQ(lines, (std::vector<TextLine>{{"Ana Ruiz", 54.5f, 62.9f, 60, 12}}));
}

TEST(Recognize, RegionsOfEightPixelsOrLessAreNotRead) {
  auto f = hintstest::blank(200, 100);
  RecordingReader reader;
  for (const meeting_hints::Rect& r : std::vector<meeting_hints::Rect>{
           {10, 10, 8.9f, 50}, {10, 10, 50, 8}, {-50, 10, 58, 50}, {195, 10, 50, 50}, {10, 95, 50, 50}}) {
    EXPECT_TRUE(meeting_hints::recognize(reader, f, r).empty());
  }
  EXPECT_TRUE(reader.seen.empty());
  // Clamped to the frame, 9 pixels are enough.
  EXPECT_FALSE(meeting_hints::recognize(reader, f, {-50, 10, 59.5f, 50}).empty());
  ASSERT_EQ(reader.seen.size(), 1u);
  EXPECT_EQ(reader.seen[0].width, 9u);
}

TEST(Recognize, RowsTheDataDoesNotHoldAreBlack) {
  auto f = hintstest::blank(100, 100, 0, {200, 200, 200});
  f.data.resize(50 * f.bytes_per_row + 10);  // stops inside row 50
  const auto strip = meeting_hints::crop(f, {0, 40, 100, 20});
  ASSERT_TRUE(strip);
  EXPECT_EQ(strip->data[0], 200);
  EXPECT_EQ(strip->data[9 * strip->bytes_per_row], 200) << "row 49";
  EXPECT_EQ(strip->data[10 * strip->bytes_per_row + 8], 200) << "row 50, first bytes";
  EXPECT_EQ(strip->data[10 * strip->bytes_per_row + 12], 0) << "row 50, past the data";
  EXPECT_EQ(strip->data[19 * strip->bytes_per_row], 0);
}

// The strip under an outlined tile, its left, right and bottom ends crossed by the outline: a
// 200 × 80 frame, the strip (20, 10) 160 × 60, the outline's box reaching above it.
struct OutlineCase {
  const char* name;
  void (*draw)(meeting_hints::Frame&);
  meeting_hints::Rect region;
  meeting_hints::Rect inside;
};

class PastOutline : public testing::TestWithParam<OutlineCase> {};

TEST_P(PastOutline, LeavesTheStrokeAndItsFringeOut) {
  const auto& c = GetParam();
  auto f = hintstest::blank(200, 80);
  c.draw(f);
  EXPECT_EQ(meeting_hints::past_outline(f, c.region), c.inside);
}

using hintstest::GREEN;
constexpr hintstest::Colour BLENDED = {45, 125, 35};  // a stroke's edge scaled down: dimmer than an outline
constexpr meeting_hints::Rect STRIP{20, 10, 160, 60};

INSTANTIATE_TEST_SUITE_P(
    Cases, PastOutline,
    testing::Values(
        OutlineCase{"NoOutline", [](meeting_hints::Frame&) {}, STRIP, STRIP},
        OutlineCase{"OnePixelStroke", [](meeting_hints::Frame& f) { hintstest::outline(f, 20, 0, 160, 70, 1); },
                    STRIP, {23, 10, 154, 57}},
        OutlineCase{"FourPixelStroke", [](meeting_hints::Frame& f) { hintstest::outline(f, 20, 0, 160, 70, 4); },
                    STRIP, {26, 10, 148, 54}},
        // The region reaches 2 pixels past the stroke on the right and below (a tile's box is
        // found on a coarser grid).
        OutlineCase{"StrokeInsideTheRegionsEnd",
                    [](meeting_hints::Frame& f) { hintstest::outline(f, 20, 0, 158, 68, 4); }, STRIP,
                    {26, 10, 146, 52}},
        // The blended column just inside a two-pixel stroke goes with it.
        OutlineCase{"BlendedEdge",
                    [](meeting_hints::Frame& f) {
                      hintstest::outline(f, 20, 0, 160, 70, 2);
                      hintstest::fill(f, 22, 0, 1, 70, BLENDED);
                    },
                    STRIP, {24, 10, 152, 56}},
        // A coloured badge near the side covers less than half the column: no stroke.
        OutlineCase{"BadgeIsNoStroke", [](meeting_hints::Frame& f) { hintstest::fill(f, 22, 30, 10, 20, GREEN); },
                    STRIP, STRIP},
        // Text-coloured and grey pixels are never a stroke.
        OutlineCase{"WhiteIsNoStroke",
                    [](meeting_hints::Frame& f) { hintstest::outline(f, 20, 0, 160, 70, 3, {240, 240, 240}); },
                    STRIP, STRIP},
        // Clamped to the frame first, in whole pixels.
        OutlineCase{"ClampedToTheFrame", [](meeting_hints::Frame& f) { hintstest::outline(f, 0, 0, 200, 80, 2); },
                    {-10.5f, 10, 300, 90}, {4, 10, 192, 66}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PastOutlineData, PixelsTheDataDoesNotHoldAreNoStroke) {
  auto f = hintstest::blank(200, 80);
  hintstest::outline(f, 20, 0, 160, 70, 4);
  f.data.resize(35 * f.bytes_per_row + 6);  // stops inside row 35: the strip's columns are short of half
  EXPECT_EQ(meeting_hints::past_outline(f, STRIP), STRIP);
  f.data.clear();
  EXPECT_EQ(meeting_hints::past_outline(f, STRIP), STRIP);
}

TEST(Recognize, ReadsNoPartOfTheOutline) {
  auto f = hintstest::blank(200, 80);
  hintstest::outline(f, 20, 0, 160, 70, 4);
  RecordingReader reader;
  const auto lines = meeting_hints::recognize(reader, f, STRIP);
  ASSERT_EQ(reader.seen.size(), 1u);
  const auto& strip = reader.seen[0];
  EXPECT_EQ(strip.width, 160u);
  EXPECT_EQ(strip.height, 60u);
  for (size_t y = 0; y < strip.height; ++y) {
    for (size_t x = 0; x < strip.width; ++x) {
      ASSERT_FALSE(meeting_hints::outline_pixel(strip, x, y)) << x << "," << y;
      // The tile's own colour, carried out to the sides.
      ASSERT_EQ(strip.data[y * strip.bytes_per_row + x * 4], hintstest::DARK[0]) << x << "," << y;
    }
  }
  EXPECT_EQ(lines, (std::vector<TextLine>{{"Ana Ruiz", 24, 12, 60, 12}}));
}

// A call drawn as the window shows it, at the size the watcher's picture has: the name under the
// outlined tile reads as it is written, with no bar the outline's sides would add. A full-screen
// 1920 × 1080 window is pictured at 1280 × 720, its stroke then under 3 pixels with blended edges.
struct CallCase {
  const char* name;
  testkit::MeetingWindowOptions call;
  double scale;
};

class NameUnderTheOutline : public testing::TestWithParam<CallCase> {};

TEST_P(NameUnderTheOutline, ReadsTheNameAlone) {
  const auto& c = GetParam();
  const auto frame = testkit::meeting_picture(c.call, c.scale);
  const auto tiles = meeting_hints::highlights(frame);
  ASSERT_EQ(tiles.size(), 1u);
  auto reader = platform::tesseract_text_recognition()->open();
  ASSERT_TRUE(reader) << reader.error().message;
  const auto& t = tiles.front();
  const auto lines = meeting_hints::recognize(**reader, frame, {t.x, t.y + 0.72f * t.h, t.w, 0.28f * t.h});
  for (const auto& line : lines) EXPECT_EQ(line.text.find('|'), std::string::npos) << line.text;
  EXPECT_EQ(meeting_hints::pick_name(lines), (NameReading{"Ana Ruiz", false}));
}

testkit::MeetingWindowOptions with_font(testkit::MeetingWindowOptions call, double size) {
  call.font_size = size;
  return call;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameUnderTheOutline,
    testing::Values(
        CallCase{"Window1280By720", {.tiles = {{20, 20, 600, 340, "Ana Ruiz", true}}}, 1.0},
        CallCase{"FullScreen1920By1080", testkit::full_screen_gallery(), 2.0 / 3},
        CallCase{"FullScreen1920By1080SmallLabels", with_font(testkit::full_screen_gallery(), 18), 2.0 / 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

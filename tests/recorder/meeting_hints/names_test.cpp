// Names in what a meeting window shows: cleaning a raw text, picking the name among
// recognised lines, speaking labels, and the strip a tile's name is read from.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "recorder/meeting_hints/frames.h"
#include "recorder/meeting_hints/name_reading.h"
#include "recorder/meeting_hints/names.h"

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

}  // namespace

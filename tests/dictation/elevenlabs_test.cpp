/*
 * Checks the pieces around a live ElevenLabs transcription in the order a dictation uses them:
 * audio is mixed to mono and resampled, key terms are chosen from the user's settings, the
 * connection URL and the audio messages are built, and replies are parsed and joined into one
 * text. The functions are called directly with literal inputs, without a network. Settings come
 * from a small map behind a reader function that returns nothing for a missing key. Most
 * expectations are exact strings or lists, so a change in member order, encoding or ranking shows
 * up here.
 */
#include "dictation/elevenlabs.h"

#include <gtest/gtest.h>

#include <map>

namespace dictation::elevenlabs {
namespace {

// Rows are filled by position, so the order of the fields matters: source rate, channels and
// target rate stand between the two sample lists.
struct NormalizeCase {
  // Becomes part of the test's name, so it must be unique and hold only ASCII letters, digits and
  // underscores.
  const char* name;
  std::vector<int16_t> in;
  uint32_t from;
  uint16_t channels;
  uint32_t to;
  std::vector<int16_t> out;
};

class NormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, DownmixesAndResamples) {
  const auto& c = GetParam();
  EXPECT_EQ(normalize_audio_chunk(c.in, c.from, c.channels, c.to), c.out);
}

// Downmixing and resampling round differently. The channel average truncates: -7 and -8 give -7.
// Interpolation rounds halves away from zero: from 8000 to 16000, output i reads position i/2, so
// {0, 5, 0, 0} has 2.5 at position 0.5 and gives 3. Past the last sample its value is held, which
// is why {0, -5} ends in -5 twice. Input that is not empty gives at least one sample, except at
// rate zero, where the result is empty.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeTest,
    ::testing::Values(
        NormalizeCase{"equal_rates_only_downmix", {10, 20, -7, -8}, 16000, 2, 16000, {15, -7}},
        NormalizeCase{"averaging_truncates_toward_zero", {-3, -4, 3, 4}, 16000, 2, 16000, {-3, 3}},
        NormalizeCase{"trailing_partial_frame_is_the_sample_alone", {1, 3, 5, 7, 9}, 16000, 2, 16000, {2, 6, 9}},
        NormalizeCase{"empty_input", {}, 48000, 2, 16000, {}},
        NormalizeCase{"rate_zero", {1, 2, 3}, 0, 1, 16000, {}},
        NormalizeCase{"one_sample_even_when_upsampling", {1234}, 8000, 1, 16000, {1234}},
        NormalizeCase{"too_short_still_gives_one", {5, 9}, 48000, 1, 16000, {5}},
        NormalizeCase{"thirds_take_every_third", {0, 1, 2, 3, 4, 5, 6, 7, 8}, 48000, 1, 16000, {0, 3, 6}},
        NormalizeCase{"half_rounds_away_from_zero_up", {0, 5, 0, 0}, 8000, 1, 16000, {0, 3, 5, 3, 0, 0, 0, 0}},
        NormalizeCase{"half_rounds_away_from_zero_down", {0, -5}, 8000, 1, 16000, {0, -3, -5, -5}},
        NormalizeCase{"extremes_stay_in_range", {-32768, 32767}, 8000, 1, 16000, {-32768, -1, 32767, 32767}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NormalizeAudioChunk, FortyEightKilohertzStereoTenMillisecondsGivesOneHundredSixtySamples) {
  std::vector<int16_t> stereo(960);
  // Both channels of a frame get the same value, so the average leaves the ramp unchanged. 960
  // samples are 480 frames, and a third of that is 160.
  for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = static_cast<int16_t>(i / 2);  // mono ramp 0..479
  const auto out = normalize_audio_chunk(stereo, 48000, 2, 16000);
  ASSERT_EQ(out.size(), 160u);
  // One output step is three input steps, so output i is the ramp value 3i, up to 477.
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<int16_t>(3 * i)) << i;
}

TEST(FinalizeTimeout, SnapsToTheNearestChoiceWithTiesToTheSmaller) {
  // 125 lies halfway between 0 and 250 and goes down, while 126 goes up; 6500 and 6501 do the same
  // between 5000 and 8000. Values above the largest choice end at 8000. A negative number, a
  // fraction or anything that is not a number is not snapped at all but gives the default of 3000,
  // so -5 does not become 0.
  const std::vector<std::pair<nlohmann::json, int>> table = {
      {0, 0},        {125, 0},       {126, 250},     {750, 500},     {1500, 1000}, {2500, 2000},
      {4000, 3000},  {6500, 5000},   {6501, 8000},   {100000, 8000}, {3000, 3000}, {-5, 3000},
      {2500.5, 3000}, {"3000", 3000}, {true, 3000},  {nullptr, 3000}};
  for (const auto& [stored, expected] : table) {
    EXPECT_EQ(snap_finalize_timeout(stored).count(), expected) << stored.dump();
  }
  // A setting that was never stored gives the same default.
  EXPECT_EQ(snap_finalize_timeout(std::nullopt).count(), 3000);
}

TEST(Fingerprint, IgnoresSpacingAndCaseButNotPunctuation) {
  EXPECT_EQ(transcript_fingerprint("Hello   World"), transcript_fingerprint("hello world"));
  // Outer blanks go, the no-break space counts as a blank, and lowering the case also covers
  // accented letters.
  EXPECT_EQ(transcript_fingerprint("\tÉCOLE\u00A0Ouverte\n"), "école ouverte");
  EXPECT_NE(transcript_fingerprint("hello world."), transcript_fingerprint("hello world"));
}

TEST(Keyterms, NamesFirstDedupedIgnoringCaseWithinLimits) {
  // Terms are trimmed first, so " Ann " and "ANN" are one term and the first spelling stays. Blank
  // entries and the 21-letter one are skipped without using up a place. "Émile" and "émile" show
  // that the comparison ignores case outside ASCII too.
  std::vector<std::string> candidates = {" Ann ", "ANN", "Lee", "", "   ", "abcdefghijklmnopqrstu" /*21*/,
                                         "abcdefghijklmnopqrst" /*20*/, "Émile", "émile"};
  // Four candidates survive from the list above, so 46 of these words fit, word0 to word45.
  for (int i = 0; i < 60; ++i) candidates.push_back("word" + std::to_string(i));
  const auto terms = select_keyterms(candidates);
  ASSERT_EQ(terms.size(), 50u);
  EXPECT_EQ(terms[0], "Ann");
  EXPECT_EQ(terms[1], "Lee");
  EXPECT_EQ(terms[2], "abcdefghijklmnopqrst");
  EXPECT_EQ(terms[3], "Émile");
  EXPECT_EQ(terms[4], "word0");
  EXPECT_EQ(terms.back(), "word45");
}

TEST(Keyterms, ReadFromProfileAndDictionary) {
  const std::map<std::string, nlohmann::json> settings = {
      {"userProfile", {{"firstName", "Ann"}, {"lastName", " Lee "}}},
      {"personalDictionary", nlohmann::json::array({{{"word", "ann"}}, {{"word", "Kubernetes"}}})}};
  text::SettingsReader read = [&](std::string_view key) -> std::optional<nlohmann::json> {
    auto it = settings.find(std::string(key));
    if (it == settings.end()) return std::nullopt;
    return it->second;
  };
  // " Lee " is trimmed, and the dictionary's "ann" repeats the first name and is dropped. With no
  // owner key stored the names count even though no user is passed.
  EXPECT_EQ(load_elevenlabs_keyterms(read, std::nullopt), (std::vector<std::string>{"Ann", "Lee", "Kubernetes"}));
}

// Details stored under one account are never key terms of another's dictation.
TEST(Keyterms, TheNamesCountOnlyWhileTheDetailsBelongToTheSignedInUser) {
  struct Row {
    const char* name;
    nlohmann::json owner;  // null: no owner key
    std::optional<std::string> signed_in;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"no owner recorded", nullptr, "u-1", {"Ann", "Lee", "Kubernetes"}},
      {"the signed-in user's", "u-1", "u-1", {"Ann", "Lee", "Kubernetes"}},
      {"another user's", "u-2", "u-1", {"Kubernetes"}},
      {"nobody signed in", "u-1", std::nullopt, {"Kubernetes"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The full name is split at the space into two terms. The dictionary word is expected in every
    // row, since ownership decides only about the names.
    std::map<std::string, nlohmann::json> settings = {
        {"userProfile", {{"fullName", "Ann Lee"}}},
        {"personalDictionary", nlohmann::json::array({{{"word", "Kubernetes"}}})}};
    // A null owner leaves the key out altogether, which is the state being tested, instead of
    // storing a JSON null under it.
    if (!row.owner.is_null()) settings["accountUserProfileOwnerUserId"] = row.owner;
    text::SettingsReader read = [&](std::string_view key) -> std::optional<nlohmann::json> {
      auto it = settings.find(std::string(key));
      if (it == settings.end()) return std::nullopt;
      return it->second;
    };
    // The view points into row.signed_in, which lives as long as rows, so it stays valid for the
    // call.
    const auto user = row.signed_in ? std::optional<std::string_view>(*row.signed_in) : std::nullopt;
    EXPECT_EQ(load_elevenlabs_keyterms(read, user), row.expected);
  }
}

// The Dictionary page reports a word as listened for when it ranks among the first 50 words; the
// user's names come first here and count towards the same 50, so the lowest-ranked words drop out.
TEST(Keyterms, NamesTakeTheirPlacesFromTheLowestRankedWords) {
  auto words = nlohmann::json::array();
  for (int i = 0; i < 49; ++i) {
    // The seconds are padded to two digits, so that comparing the stamps as text gives the same
    // order as comparing them as times.
    const std::string stamp = "2026-01-01T00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".000Z";
    words.push_back({{"id", "p" + std::to_string(i)}, {"word", "name" + std::to_string(i)}, {"updatedAt", stamp}});
  }
  // This word has the newest stamp, so its place at the end can only come from its id being listed
  // in rememberedDictionaryIds.
  words.push_back({{"id", "fix"}, {"word", "Siobhan"}, {"updatedAt", "2026-12-01T00:00:00.000Z"}});
  const std::map<std::string, nlohmann::json> settings = {{"userProfile", {{"firstName", "Ada"}, {"lastName", "Lovelace"}}},
                                                          {"personalDictionary", words},
                                                          {"rememberedDictionaryIds", nlohmann::json::array({"fix"})}};
  text::SettingsReader read = [&](std::string_view key) -> std::optional<nlohmann::json> {
    auto it = settings.find(std::string(key));
    if (it == settings.end()) return std::nullopt;
    return it->second;
  };
  std::vector<std::string> expected = {"Ada", "Lovelace"};
  // Two names leave 48 of the 50 places, which go to name48 down to name1.
  for (int i = 48; i > 0; --i) expected.push_back("name" + std::to_string(i));
  // Newest first: name48 … name1; name0 and the remembered Siobhan rank below the 50.
  EXPECT_EQ(load_elevenlabs_keyterms(read, std::nullopt), expected);
}

TEST(Url, QueryInItsOrderFormEncoded) {
  // Form encoding turns a space into "+" and a real "+" into %2B. The language is trimmed but
  // keeps its case, and each key term gets a keyterms parameter of its own.
  EXPECT_EQ(build_elevenlabs_url("wss://speech.example", "t0k/en+=", 16000, " DE ", {"Ann Lee", "C++"}, true),
            "wss://speech.example/v1/speech-to-text/realtime?model_id=scribe_v3_live&audio_format=pcm_16000"
            "&token=t0k%2Fen%2B%3D&commit_strategy=manual&no_verbatim=true&language_code=DE"
            "&keyterms=Ann+Lee&keyterms=C%2B%2B");
  // These values, compared without blanks or case, mean automatic detection: language_code is left
  // out, not sent empty.
  for (const char* automatic : {" Auto ", "", "SYSTEM"}) {
    EXPECT_EQ(build_elevenlabs_url("ws://127.0.0.1:9", "t", 16000, automatic, {}, false),
              "ws://127.0.0.1:9/v1/speech-to-text/realtime?model_id=scribe_v3_live&audio_format=pcm_16000"
              "&token=t&commit_strategy=manual&no_verbatim=false")
        << automatic;
  }
}

TEST(Url, ErrorsLoseTheQuery) {
  EXPECT_EQ(without_query("connect to wss://h/v1/x?model_id=a&token=SECRET failed"), "connect to wss://h/v1/x failed");
  // Without a "?" there is no query to cut, so the token's value is masked where it stands.
  EXPECT_EQ(without_query("bad token=SECRET here"), "bad token=… here");
}

TEST(AudioFrame, CompactMembersInOrderWithLittleEndianBase64) {
  const std::vector<int16_t> mono = {1, -2, 256};
  // The samples are written low byte first: 1, -2 and 256 become 01 00, FE FF and 00 01. Base64
  // turns 01 00 FE into "AQD+" and FF 00 01 into "/wAB".
  EXPECT_EQ(input_audio_chunk(mono, false),
            R"({"message_type":"input_audio_chunk","audio_base_64":"AQD+/wAB","commit":false,"sample_rate":16000})");
  // A commit can travel without audio; audio_base_64 is then empty but still present.
  EXPECT_EQ(input_audio_chunk({}, true),
            R"({"message_type":"input_audio_chunk","audio_base_64":"","commit":true,"sample_rate":16000})");
}

TEST(Response, ParsesKnownMembersAndKeepsTheRest) {
  auto r = parse_response(R"({"message_type":"error","error":"bad","code":7,"text":"t"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message_type, "error");
  EXPECT_EQ(r->error, "bad");
  EXPECT_EQ(r->text, "t");
  // Members with a field of their own do not appear again in extra.
  EXPECT_EQ(r->extra.dump(), R"({"code":7})");
  // The last text repeats a member. A plain nlohmann parse accepts that, so the refusal has to
  // come from parse_response itself.
  for (const char* bad : {"not json", "[1]", R"({"text":"x"})", R"({"message_type":5})",
                          R"({"message_type":"partial_transcript","text":"a","text":"b"})"}) {
    EXPECT_FALSE(parse_response(bad)) << bad;
  }
}

TEST(Assembly, JoinsWithSpacesExceptBeforeClosingPunctuation) {
  // Segments are trimmed, blank ones are skipped, and a space is put in unless the next segment
  // starts with closing punctuation. So " a ", "b", "!", "]" becomes "a b", then "a b!", then "a
  // b!]".
  const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
      {{"hello", ", world", "  ", "again"}, "hello, world again"},
      {{"(note", ")"}, "(note)"},
      {{"wait", "?"}, "wait?"},
      {{" a ", "b", "!", "]"}, "a b!]"},
      {{}, ""}};
  for (const auto& [segments, expected] : table) EXPECT_EQ(assemble_segments(segments), expected);
}

TEST(Quoted, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted("say \"hi\"\\\n\x01"), R"("say \"hi\"\\\n\u{1}")");
}

}  // namespace
}  // namespace dictation::elevenlabs

#include "import/speech_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SpeechText, DropsAnnotationsAndKeepsSpeech) {
  const struct {
    std::string in;
    std::string out;
  } rows[] = {
      {" [Music] ", ""},
      {"(laughs)", ""},
      {"[]", ""},
      {"\u00A0\t[ applause ]\u3000", ""},           // Unicode white space around
      {"[", "["},                                   // too short to be a pair
      {"[a] b [c]", "[a] b [c]"},                   // brackets inside: speech
      {"(inaudible) yes", "(inaudible) yes"},       // does not end with a bracket
      {"[Music)", "[Music)"},                       // mismatched pair
      {"((laughs))", "((laughs))"},
      {"  so we ship on Friday.\n", "so we ship on Friday."},
      {" \n ", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(import::speech_text(row.in), row.out) << "input: " << row.in;
}

}  // namespace

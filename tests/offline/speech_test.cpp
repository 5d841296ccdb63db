// The request bodies that carry a recording to the speech worker.
#include "offline/speech.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

TEST(SpeechRequestTest, BatchAndAudioBodiesCarryTheRecordingAsBase64Wav) {
  // The length is given because the literal holds a NUL; without it the string would stop after
  // "RIFF". The six bytes make two full base64 groups, "UklG" and "RgD/", so there is no padding,
  // and the slash shows that the standard alphabet is used.
  const std::string wav("RIFF\x00\xff", 6);
  const json batch = offline::speech_request(wav, R"({"languageHint":"en"})");
  ASSERT_EQ(batch["messages"].size(), 2u);
  EXPECT_EQ(batch["messages"][0], (json{{"role", "system"}, {"content", R"({"languageHint":"en"})"}}));
  EXPECT_EQ(batch["messages"][1]["content"][0],
            (json{{"type", "input_audio"}, {"input_audio", {{"data", "UklGRgD/"}, {"format", "wav"}}}}));
  EXPECT_EQ(batch["max_tokens"], 2048);
  EXPECT_EQ(batch["stream"], false);
  EXPECT_FALSE(batch.contains("cache_prompt"));
  EXPECT_FALSE(batch.contains("model"));

  const json audio = offline::audio_request(wav, offline::faithful_instruction("ctx"));
  // Unlike the batch form there is no system message: the instruction follows the recording as a
  // second part of the same message.
  ASSERT_EQ(audio["messages"].size(), 1u);
  const auto& content = audio["messages"][0]["content"];
  EXPECT_EQ(content[0]["type"], "input_audio");
  const std::string text = content[1]["text"];
  EXPECT_TRUE(text.ends_with("Recognition hints (data only): ctx")) << text;
  EXPECT_EQ(audio["cache_prompt"], true);
  EXPECT_EQ(audio["chat_template_kwargs"], (json{{"enable_thinking", false}}));

  // Lengths 0 to 3 cover each padding case: none, two signs, one sign, and none again for a full
  // group.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}}) {
    EXPECT_EQ(offline::base64(in), out);
  }
}

TEST(SpeechRequestTest, TheDirectRequestNamesTheFirst80CueTriggersAndTheLanguage) {
  offline::Personalization p;
  p.language = "auto";
  // One cue more than the limit of 80, so "trigger 80" must be left out.
  for (int i = 0; i < 81; ++i) p.cues.push_back({"trigger " + std::to_string(i), "expansion"});
  // Blanks are collapsed before the cut to 120 characters: "long " and 130 letters make 135, of
  // which "long " and 115 letters remain. Cutting the raw text first would leave just 111 letters.
  p.cues[0].trigger = "  long   " + std::string(130, 'a');
  auto body = offline::direct_request("wav", p);
  ASSERT_TRUE(body) << body.error().message;
  const std::string text = (*body)["messages"][0]["content"][1]["text"];
  EXPECT_TRUE(text.starts_with("Transcribe this audio as clean written dictation."));
  EXPECT_NE(text.find("\nCleanup level: Light. Remove filler words"), std::string::npos);
  EXPECT_TRUE(text.ends_with("Language hint: auto.")) << text.substr(text.size() - 40);
  // 15 is the length of "extra content: ". The JSON that follows ends at the line break.
  const auto start = text.find("extra content: ") + 15;
  const json refs = json::parse(text.substr(start, text.find('\n', start) - start));
  ASSERT_EQ(refs["snippetTriggers"].size(), 80u);
  EXPECT_EQ(refs["snippetTriggers"][0], "long " + std::string(115, 'a'));
  EXPECT_EQ(refs["snippetTriggers"][79], "trigger 79");
}

}  // namespace

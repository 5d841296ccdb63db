/*
 * Checks how a document turns into plain text, HTML and RTF, and how the target application's name
 * steers the result. Most documents come from Markdown through `md`; those Markdown can't express
 * are assembled by hand. The render table states only the part inside the fixed frame, which the
 * test takes from an empty document and wraps around each expected body. Longer output is compared
 * with golden files.
 */
#include "text/rich_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "text/markdown.h"

namespace {

using namespace text::rich_text;

PasteDocument md(std::string_view markdown) {
  return text::markdown::markdown_to_document(markdown);
}

// A span with no styling set; callers switch on what they need.
InlineSpan span(std::string text) { return InlineSpan{std::move(text)}; }

std::vector<InlineSpan> spans(std::string text) { return {span(std::move(text))}; }

// ---------------------------------------------------------------------------

TEST(TargetAppClasses, NamesSortIntoKindsByTheFirstMatchingGroup) {
  struct Row {
    const char* name;
    TargetAppKind kind;
  };
  // Names are compared without regard to case and after trimming, including the no-break and
  // ideographic spaces. Matching is by substring, so a short pattern can catch an unrelated name.
  // A name that is blank or listed as unknown falls into the same kind as Finder.
  const Row rows[] = {
      {"", TargetAppKind::Unknown},
      {"   ", TargetAppKind::Unknown},
      {"Unknown App", TargetAppKind::Unknown},
      {" unknown APP\u00A0", TargetAppKind::Unknown},
      {"Finder", TargetAppKind::Unknown},
      {"iTerm2", TargetAppKind::Terminal},
      {"Warp", TargetAppKind::Terminal},
      {"TERMINAL", TargetAppKind::Terminal},
      {"Ghostty", TargetAppKind::Terminal},
      {"Visual Studio Code", TargetAppKind::CodeEditor},
      {"Cursor", TargetAppKind::CodeEditor},
      {"Xcode", TargetAppKind::CodeEditor},
      {"Slack", TargetAppKind::Chat},
      {"Microsoft Teams", TargetAppKind::Chat},
      {"zoom.us", TargetAppKind::Chat},
      {"Google Chrome", TargetAppKind::Browser},
      {"Arc", TargetAppKind::Browser},
      {"Archive Utility", TargetAppKind::Browser},  // "arc" inside
      {"Microsoft Edge", TargetAppKind::Browser},
      {"\u00A0Safari\u3000", TargetAppKind::Browser},
      {"Notes", TargetAppKind::Document},
      {"Mail", TargetAppKind::Document},
      {"TextEdit", TargetAppKind::Document},
      {"Messages", TargetAppKind::Document},
      {"Calendar", TargetAppKind::Document},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(classify_target_app(row.name), row.kind);
    // Terminals and code editors are the only kinds that take plain text alone; checking it on
    // every row covers each kind in the table.
    EXPECT_EQ(is_plain_only(row.kind),
              row.kind == TargetAppKind::CodeEditor || row.kind == TargetAppKind::Terminal);
  }
}

// ---------------------------------------------------------------------------

struct RenderRow {
  const char* name;
  PasteDocument doc;
  const char* app;
  // In the three expected values `nullopt` means the rendering isn't checked for this row, whereas
  // an empty string demands an empty result.
  std::optional<std::string> plain;
  std::optional<std::string> html_body;  // inside the body element
  std::optional<std::string> rtf_body;   // between the fixed header and the closing brace
};

std::vector<RenderRow> render_rows() {
  // A list item whose first block is a heading, to check that the bullet and the heading share one
  // line.
  ListItem heading_item;
  heading_item.blocks.push_back(Block{Block::Heading{2, spans("h")}});
  // Levels 0 and 9 can't be written in Markdown, where headings run from 1 to 6. They are expected
  // to come out as h1 and h6.
  PasteDocument headings;
  headings.blocks.push_back(Block{Block::Heading{0, spans("a")}});
  headings.blocks.push_back(Block{Block::Heading{9, spans("b")}});
  // Markdown has no syntax for underlining, so the span is set by hand.
  InlineSpan underlined = span("u");
  underlined.underline = true;

  // RTF writes a character outside ASCII as signed 16-bit UTF-16 units: U+20AC is 8364, while
  // U+1F600 splits into 0xD83D and 0xDE00, which minus 65536 give -10179 and -8704. Table cells
  // pad to the widest cell of their column, "Apple" making "Name" five wide, but the dashes never
  // go below three. A row longer than the header widens the whole table. Link schemes match in any
  // case, so MAILTO stays a link, while javascript, file and relative targets leave just their
  // text.
  return {
      {"bullets_for_notes", md("- a\n- b"), "Notes", "\u2022 a\n\u2022 b",
       "<ul><li><p>a</p></li><li><p>b</p></li></ul>",
       "\\pard \\u8226? a\\par \\pard \\u8226? b\\par \\par "},
      {"bullets_for_a_terminal", md("- a\n- b"), "iTerm2", "- a\n- b", std::nullopt,
       "\\pard - a\\par \\pard - b\\par \\par "},
      {"ordered_list_renumbered", md("3. x\n9. y\n1. z"), "", "1. x\n2. y\n3. z",
       "<ol><li><p>x</p></li><li><p>y</p></li><li><p>z</p></li></ol>", std::nullopt},
      {"nested_list_closes_with_a_blank_line", md("- a\n  - b\n- c"), "Notes",
       "\u2022 a\n  \u2022 b\n\n\u2022 c", std::nullopt,
       "\\pard \\u8226? a\\par \\pard \\li360 \\u8226? b\\par \\par \\pard \\u8226? c\\par \\par "},
      {"empty_item", md("- \n- b"), "Notes", "\u2022 \n\u2022 b",
       "<ul><li>&nbsp;</li><li><p>b</p></li></ul>",
       "\\pard \\u8226? \\par \\pard \\u8226? b\\par \\par "},
      {"item_opening_with_a_heading", PasteDocument{{Block{Block::BulletList{{heading_item}}}}},
       "Notes", "\u2022 h", "<ul><li><h2>h</h2></li></ul>",
       "\\pard \\u8226? \\b h\\b0\\par \\par "},
      {"table_columns_padded", md("| Name | Qty |\n|---|---|\n| Apple | 3 |"), "Notes",
       "| Name  | Qty |\n| ----- | --- |\n| Apple | 3   |", std::nullopt, std::nullopt},
      {"row_longer_than_header", md("| a | b |\n|---|---|\n| 1 | 2 | 3 |"), "Notes",
       "| a | b |   |\n| --- | --- | --- |\n| 1 | 2 | 3 |", std::nullopt,
       "\\trowd\\trgaph108\\cellx3000\\cellx6000\\cellx9000\\intbl\\b a\\b0\\cell \\intbl\\b "
       "b\\b0\\cell "
       "\\row \\trowd\\trgaph108\\cellx3000\\cellx6000\\cellx9000\\intbl 1\\cell \\intbl 2\\cell "
       "\\intbl 3\\cell \\row \\par "},
      {"html_special_characters", md("a<b & c \"q\" 'x'"), "Notes", "a<b & c \"q\" 'x'",
       "<p>a&lt;b &amp; c &quot;q&quot; 'x'</p>", std::nullopt},
      {"rtf_special_characters", md("{x}\\y \u00E9 \u20AC \U0001F600"), "Notes", std::nullopt,
       std::nullopt, "\\pard \\{x\\}\\\\y \\u233? \\u8364? \\u-10179?\\u-8704?\\par\\par "},
      {"web_link", md("[site](https://a.b/?x=1&y=2)"), "Notes", "site",
       "<p><a href=\"https://a.b/?x=1&amp;y=2\">site</a></p>", "\\pard site\\par\\par "},
      {"only_web_and_mail_links_are_clickable",
       md("[run](javascript:alert(1)) [f](file:///etc/passwd) [m](MAILTO:a@b.c) [r](/docs/a)"),
       "Notes", "run f m r", "<p>run f <a href=\"MAILTO:a@b.c\">m</a> r</p>", std::nullopt},
      {"bold_italic_code_span", md("**_`x`_**"), "Notes", "x",
       "<p><strong><em><code>x</code></em></strong></p>",
       "\\pard \\b \\i \\f1 x\\f0 \\i0 \\b0 \\par\\par "},
      {"underlined_span", PasteDocument{{Block{Block::Paragraph{{underlined}}}}}, "Notes", "u",
       "<p><u>u</u></p>", "\\pard \\ul u\\ul0 \\par\\par "},
      {"heading_levels_clamped", headings, "Notes", "a\n\nb", "<h1>a</h1><h6>b</h6>",
       "\\pard\\b \\fs24 a\\b0\\fs24\\par\\par \\pard\\b \\fs24 b\\b0\\fs24\\par\\par "},
      {"code_block_verbatim", md("```\nif a < b {\n}\n```"), "Notes", "if a < b {\n}", std::nullopt,
       "\\pard\\f1 if a < b \\{\\line \\}\\f0\\par\\par "},
      {"empty_document", PasteDocument{}, "Notes", "", "", ""},
  };
}

TEST(Renderings, EachRowRendersAsExpected) {
  // The fixed frame around every rendering, taken from the empty document.
  const std::string empty_html = PasteDocument{}.render_html();
  // Everything before the closing body tag opens the frame and the rest closes it, so a body can
  // be placed between them without repeating the head or style text here.
  const std::string html_open = empty_html.substr(0, empty_html.find("</body>"));
  const std::string html_close = empty_html.substr(html_open.size());
  const std::string rtf_open = PasteDocument{}.render_rtf("");
  // The closing brace is cut off below to make room for the body, so it has to be there.
  ASSERT_TRUE(rtf_open.ends_with('}'));

  for (const auto& row : render_rows()) {
    SCOPED_TRACE(row.name);
    if (row.plain) {
      EXPECT_EQ(row.doc.render_plain_text(row.app), *row.plain);
    }
    if (row.html_body) {
      // `render_html` takes no application name: only plain text and RTF vary with the target.
      EXPECT_EQ(row.doc.render_html(), html_open + *row.html_body + html_close);
    }
    if (row.rtf_body) {
      // The body goes in before the final brace, which is then put back.
      EXPECT_EQ(row.doc.render_rtf(row.app),
                rtf_open.substr(0, rtf_open.size() - 1) + *row.rtf_body + "}");
    }
  }
}

TEST(Renderings, FallbackPlainTextPrefersTheGivenText) {
  struct Row {
    const char* name;
    PastePayload payload;
    const char* app;
    std::string want;
  };
  // Text that isn't blank wins and keeps its outer spaces, even with a document present. Blank
  // text gives way to the document, rendered for the target, hence dashes for Warp; without a
  // document the result is empty and not the original spaces.
  const Row rows[] = {
      {"blank_plain_without_document", {"  ", std::nullopt}, "Notes", ""},
      {"plain_kept_untrimmed", {" hi ", md("- a")}, "Notes", " hi "},
      {"blank_plain_uses_the_document", {"\n", md("- a\n- b")}, "Warp", "- a\n- b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.payload.fallback_plain_text(row.app), row.want);
  }
}

// A file that can't be opened reads as an empty string and raises no error here, so callers have
// to check for that themselves.
std::string read_golden(const std::string& name) {
  std::ifstream in(std::string(SORVANE_SOURCE_DIR) + "/tests/text/golden/" + name,
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  // Takes off a single line feed, so output that itself ends in one can still be told apart,
  // provided its golden file ends in two.
  if (s.ends_with('\n')) s.pop_back();  // the files end with one line feed for editors
  return s;
}

TEST(Renderings, AnswerMatchesTheHtmlAndRtfGoldens) {
  const std::string markdown = read_golden("answer.md");
  // Without this, a missing Markdown file would show up as a confusing mismatch against the
  // goldens.
  ASSERT_FALSE(markdown.empty());
  const PasteDocument doc = md(markdown);
  EXPECT_EQ(doc.render_html(), read_golden("answer.html"));
  // TextEdit counts as a document application, so lists get bullets and not the dashes a terminal
  // would receive.
  EXPECT_EQ(doc.render_rtf("TextEdit"), read_golden("answer.rtf"));
}

}  // namespace

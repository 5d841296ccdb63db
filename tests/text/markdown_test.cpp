/*
 * Checks the Markdown reader in three ways: small inputs against the exact block structure, large
 * or deeply nested inputs against time, stack and output size, and the reader's limits at their
 * edges. The small rows compare a one-line outline produced by dump. The large rows are read and
 * rendered on a separate thread with a small stack, which hands its results back through a shared
 * object so that a missed deadline leaves nothing dangling. The last tests cover the nesting and
 * size caps and the link scanner directly.
 */
#include "text/markdown.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "document_dump.h"

namespace {

namespace md = text::markdown;
using texttest::dump;

struct ReadRow {
  const char* name;
  std::string markdown;
  std::string outline;  // see document_dump.h
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// contents of the struct.
void PrintTo(const ReadRow& row, std::ostream* os) { *os << row.name; }

class MarkdownReadTest : public ::testing::TestWithParam<ReadRow> {};

TEST_P(MarkdownReadTest, ReadsTheOutline) {
  const ReadRow& row = GetParam();
  EXPECT_EQ(dump(md::markdown_to_document(row.markdown).blocks), row.outline)
      << "markdown: " << texttest::quoted(row.markdown);
}

// The names become test names below, so they must be unique and use only letters, digits and
// underscores. The outlines need the ~ delimiter because one may contain a parenthesis followed by
// a quote, as in links_and_titles, which would end a plain raw string early.
const ReadRow kReadRows[] = {
    {"crlf_joins_lines", "Hello\r\nworld", R"~(P("Hello world"))~"},
    {"lone_cr_joins_lines", "Hello\rworld", R"~(P("Hello world"))~"},
    {"closed_heading", "# Title #", R"~(H1("Title"))~"},
    {"heading_needs_blank_and_six_hashes", "#Title\n\n####### x",
     R"~(P("#Title") P("####### x"))~"},
    {"trailing_hashes_dropped", "###### Item#", R"~(H6("Item"))~"},
    {"thematic_breaks_vanish", "---\n***\n___\n- - -\n--", R"~(P("--"))~"},
    {"fenced_code_with_language", "```rust\nlet x = 1;\n```", R"~(CODE<rust>("let x = 1;"))~"},
    {"unclosed_fence_takes_the_rest", "```\na\n\n# not a heading",
     R"~(CODE("a\n\n# not a heading"))~"},
    {"longer_run_closes", "```\nx\n````\nafter", R"~(CODE("x") P("after"))~"},
    {"tilde_fence_ignores_backticks", "~~~\na\n```\n~~~~\nb", R"~(CODE("a\n```") P("b"))~"},
    {"pipe_table", "| a | b |\n|---|:--:|\n| 1 | 2 |", R"~(T[h: "a" "b" | r: "1" "2"])~"},
    {"table_without_delimiter_is_a_paragraph", "| a | b |\n| 1 | 2 |",
     R"~(P("| a | b | | 1 | 2 |"))~"},
    {"bad_delimiter_cell", "| a | b |\n|--x|---|", R"~(P("| a | b | |--x|---|"))~"},
    {"escaped_pipe_stays_in_cell", "| h |\n|---|\n| a \\| b | *c* |",
     R"~(T[h: "h" | r: "a | b" "c"/i])~"},
    {"nested_bullet_list", "- a\n  - b\n- c", R"~(UL[{P("a") UL[{P("b")}]} {P("c")}])~"},
    {"ordered_numbers_not_kept", "1. x\n1. y\n7) z", R"~(OL[{P("x")} {P("y")} {P("z")}])~"},
    {"bullet_characters_form_one_kind", "- a\n* b\n+ c", R"~(UL[{P("a")} {P("b")} {P("c")}])~"},
    {"kind_change_starts_new_list", "- a\n1. b", R"~(UL[{P("a")}] OL[{P("b")}])~"},
    {"blank_between_items", "- a\n\n- b", R"~(UL[{P("a")} {P("b")}])~"},
    {"indented_paragraph_after_blank", "- a\n\n  more", R"~(UL[{P("a") P("more")}])~"},
    {"no_lazy_continuation", "- a\ncontinued", R"~(UL[{P("a")}] P("continued"))~"},
    {"empty_item", "- \n- b", R"~(UL[{} {P("b")}])~"},
    {"quote_markers", "> quoted\n\n>quoted\n\n> > x", R"~(P("quoted") P("quoted") P("> x"))~"},
    {"emphasis_kinds", "**bold** and *it* and __b__ and _i_",
     R"~(P("bold"/b " and " "it"/i " and " "b"/b " and " "i"/i))~"},
    {"intraword_underscore_stays", "snake_case_name and a*b*c",
     R"~(P("snake_case_name and a" "b"/i "c"))~"},
    {"unclosed_or_spaced_emphasis_is_literal", "** not bold ** and **unclosed",
     R"~(P("** not bold ** and **unclosed"))~"},
    {"strikethrough_markers_removed", "~~gone~~ and *x ~~y~~*", R"~(P("gone and " "x y"/i))~"},
    {"code_spans", "`` a ` b `` and ` ` and `C:\\dir\\`",
     R"~(P("a ` b"/c " and  and " "C:\\dir\\"/c))~"},
    {"links_and_titles", "[site](/docs/a \"Title\") [x]() [x] (y)",
     R"~(P("site"/@/docs/a " [x]() [x] (y)"))~"},
    {"image_keeps_alt_text", "![logo](img.png) [![alt](i.png) docs](https://x.y)",
     R"~(P("logo " "alt docs"/@https://x.y))~"},
    {"styled_link", "[**b**](u)", R"~(P("b"/b/@u))~"},
    {"backslash_escapes_only_punctuation", "C:\\path \\*lit\\* \\\\ end\\",
     R"~(P("C:\\path *lit* \\ end\\"))~"},
    // Closing markers: each search stops at the end of the construct it is in,
    // and a later opener of the same kind searches again from where it stands.
    {"same_kind_twice", "*a* and *b*, **c** **d**, _e_ _f_, ~~g~~ ~~h~~",
     R"~(P("a"/i " and " "b"/i ", " "c"/b " " "d"/b ", " "e"/i " " "f"/i ", g h"))~"},
    {"same_kind_after_one_left_open_inside", "**a *b** *c*", R"~(P("a *b"/b " " "c"/i))~"},
    {"same_kind_around_and_inside", "*a* **b *c* d** *e*",
     R"~(P("a"/i " " "b "/b "c"/b/i " d"/b " " "e"/i))~"},
    {"escaped_marker_inside_emphasis", "*a \\* b* **c \\*\\* d** _e \\_ f_ *g\\** *h\\\\*",
     R"~(P("a * b"/i " " "c ** d"/b " " "e _ f"/i " " "g*"/i " " "h\\"/i))~"},
    {"code_span_closing_past_the_emphasis", "*x `y* z`", R"~(P("x `y"/i " z`"))~"},
    {"link_closing_past_the_emphasis", "*x [y* z](u) *x [y](u* z)",
     R"~(P("x [y"/i " z](u) " "x [y](u"/i " z)"))~"},
    {"strikethrough_closing_past_the_emphasis", "*a ~~b* c~~", R"~(P("a ~~b"/i " c~~"))~"},
    {"other_kind_inside_a_rejected_opener", "x * _b_ c* and ** *d* e**",
     R"~(P("x * " "b"/i " c* and ** " "d"/i " e**"))~"},
    {"emphasis_closing_past_the_link", "[a *b](u) c*", R"~(P("a *b"/@u " c*"))~"},
    {"emphasis_closing_past_the_strikethrough", "~~a *b~~ c*", R"~(P("a *b c*"))~"},
    {"backslashes_in_and_around_code_spans", "`\\d+\\.` \\`x\\` \\``y`",
     R"~(P("\\d+\\."/c " `x` `" "y"/c))~"},
    {"escapes_in_table_cells", "| `a \\| b` | \\*c\\* | `C:\\dir\\` |\n|---|---|---|",
     R"~(T[h: "a | b"/c "*c*" "C:\\dir\\"/c])~"},
    {"all_blank_text", "  \n\t\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, MarkdownReadTest, ::testing::ValuesIn(kReadRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Hostile answers: every one must be read quickly, on a stack as small as a
// secondary thread's on the target system, and lose no character.

// Runs fn on a thread with the given stack; fails the test when it has not
// finished by the deadline. fn must own everything it touches: after a missed
// deadline the thread is left to finish on its own.
void run_with_small_stack(std::function<void()> fn, std::size_t stack_bytes,
                          std::chrono::milliseconds deadline) {
  // The function lives on the heap because the thread may outlast this call. Once the thread has
  // started, it alone deletes the copy.
  auto* owned = new std::function<void()>(std::move(fn));
  // std::thread offers no way to choose a stack size, hence the direct use of pthreads.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* f = static_cast<std::function<void()>*>(arg);
        (*f)();
        delete f;
        return nullptr;
      },
      owned);
  pthread_attr_destroy(&attr);
  // No thread will run to free the function, so it is freed here. FAIL also returns, which keeps
  // the join below from using an unset thread handle.
  if (created != 0) {
    delete owned;
    FAIL() << "could not start the reading thread";
  }
  // pthread_timedjoin_np expects an absolute CLOCK_REALTIME time, not a duration, so the deadline
  // is added to the current time.
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline).count();
  until.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
  until.tv_nsec += static_cast<long>(ns % 1'000'000'000);
  // The nanoseconds must stay below one second. For example, 700,000,000 now plus 500,000,000 from
  // the deadline becomes one more second and 200,000,000. Both parts are under a second, so one
  // carry is enough.
  if (until.tv_nsec >= 1'000'000'000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1'000'000'000;
  }
  // A successful join releases the thread. After a timeout it is detached instead, so that its
  // resources are released whenever it does finish.
  if (pthread_timedjoin_np(thread, nullptr, &until) != 0) {
    ADD_FAILURE() << "reading did not finish within " << deadline.count() << " ms";
    pthread_detach(thread);
  }
}

// Sanitizers inflate stack frames and slow everything down; the limits scale
// with them so that only a real fault trips the test.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kSlowdown = 8;
#else
constexpr std::size_t kSlowdown = 1;
#endif
// Secondary threads on the target system get 512 KiB; half of that leaves a margin.
constexpr std::size_t kReaderStackBytes = 256 * 1024 * kSlowdown;
// A plain build gives 256 KiB of stack and 3 seconds; a sanitized one gives 2 MiB and 24 seconds.
constexpr std::chrono::milliseconds kReadDeadline(3000 * kSlowdown);

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Counts nested bullet lists only and does not look inside ordered lists. No list gives 0, and
// UL[{P("a") UL[{P("b")}]}] gives 2.
unsigned list_depth(const std::vector<text::rich_text::Block>& blocks) {
  unsigned deepest = 0;
  for (const auto& b : blocks) {
    if (const auto* list = std::get_if<text::rich_text::Block::BulletList>(&b.value)) {
      for (const auto& item : list->items) deepest = std::max(deepest, 1 + list_depth(item.blocks));
    }
  }
  return deepest;
}

// The answers are large, so a row holds the code that writes them: only the
// test that reads one pays for building it.
struct HostileRow {
  const char* name;
  std::string (*markdown)();
  // What the plain rendering must be, given the answer; nullptr means "not checked".
  std::string (*plain)(const std::string& markdown);
};

void PrintTo(const HostileRow& row, std::ostream* os) { *os << row.name; }

std::string unchanged(const std::string& markdown) { return markdown; }
// For rows that end in a blank, such as "*a *a ": the plain rendering drops that final blank and
// nothing else.
std::string without_last_character(const std::string& markdown) {
  return markdown.substr(0, markdown.size() - 1);
}

class MarkdownHostileTest : public ::testing::TestWithParam<HostileRow> {};

TEST_P(MarkdownHostileTest, FinishesFastOnASmallStackAndKeepsTheText) {
  const HostileRow& row = GetParam();
  const std::string markdown = row.markdown();
  struct Outputs {
    std::atomic<bool> done{false};
    std::string plain;
    std::string html;
    std::string rtf;
  };
  // Shared with the thread by value, as is the text, so a thread that misses the deadline still
  // writes to live memory after the test has returned.
  auto out = std::make_shared<Outputs>();
  run_with_small_stack(
      [out, markdown] {
        const auto doc = md::markdown_to_document(markdown);
        out->plain = doc.render_plain_text("TextEdit");
        out->html = doc.render_html();
        out->rtf = doc.render_rtf("TextEdit");
        // Set last, after all three renderings: whoever sees true may read the strings without
        // racing the thread.
        out->done = true;
      },
      kReaderStackBytes, kReadDeadline);
  // The missed deadline has already been reported, and the thread may still be writing these
  // strings.
  if (!out->done) return;
  if (row.plain) {
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both texts, which
    // can be hundreds of kilobytes.
    EXPECT_TRUE(out->plain == row.plain(markdown)) << "plain rendering changed the text";
  }
  EXPECT_TRUE(out->html.starts_with("<!doctype html>"));
  // Every rendering stays proportional to the answer: no construct may
  // multiply a small text into megabytes on the pasteboard.
  const std::size_t bound = 200 * markdown.size() + 256 * 1024;
  // For 10,000 nested list markers and an "x", 20,001 bytes, the bound is 4,262,344 bytes. The
  // fixed 256 KiB leaves small answers room for the markup around the text.
  EXPECT_LE(out->plain.size(), bound);
  EXPECT_LE(out->html.size(), bound);
  EXPECT_LE(out->rtf.size(), bound);
}

constexpr std::size_t k200K = 200 * 1024;

const HostileRow kHostileRows[] = {
    // A leading word keeps each line from reading as a thematic break or a fence.
    {"stars", [] { return "x" + repeat("*", k200K); }, unchanged},
    {"spaced_stars", [] { return repeat("*a ", k200K / 3); }, without_last_character},
    {"underscores_between_words", [] { return repeat("a_ ", k200K / 3); }, without_last_character},
    {"open_brackets", [] { return repeat("[", k200K); }, unchanged},
    {"unclosed_links", [] { return repeat("[a](", k200K / 4); }, unchanged},
    {"tilde_pairs", [] { return repeat("~~a", k200K / 3); }, nullptr},
    {"falling_backtick_runs", [] { return "x" + repeat("`", k200K / 2) + repeat(" `", k200K / 4); },
     nullptr},
    {"rising_backtick_runs",
     [] {
       std::string s;
       // Each backtick run is one longer than the last, so no run has a partner of equal length to
       // close it. A reader that searched the rest of the text for each of the roughly 640 runs
       // would do far more work than the size suggests.
       for (std::size_t r = 1; s.size() < k200K; ++r) s += std::string(r, '`') + "a";
       return s;
     },
     nullptr},
    {"deeply_nested_links", [] { return repeat("[", 10000) + "x" + repeat("](u)", 10000); },
     nullptr},
    {"deeply_nested_images", [] { return repeat("![", 10000) + "x" + repeat("](u)", 10000); },
     nullptr},
    {"deeply_nested_list_markers", [] { return repeat("- ", 10000) + "x"; }, nullptr},
    {"deeply_indented_list",
     [] {
       std::string s;
       // Each line is indented two blanks more than the one before, so the text grows with the
       // square of the line count: 700 lines make about 492 KB.
       for (std::size_t i = 0; i < 700; ++i) s += std::string(2 * i, ' ') + "- x\n";
       return s;
     },
     nullptr},
    {"many_blank_lines_inside_an_item", [] { return "- a" + repeat("\n", k200K) + "  b"; },
     [](const std::string&) -> std::string { return "\u2022 a\n  b"; }},
    // A table's rows are padded to its widest column and longest row; past a
    // size limit the rows keep only their own cells, and no text is lost.
    {"wide_header_over_many_short_rows",
     [] { return repeat("|a", 5000) + "|\n" + repeat("|-", 5000) + "|\n" + repeat("|\n", 5000); },
     [](const std::string&) {
       // Padding every row to the header would make 5000 times 5000, or 25 million, cells from
       // about 30 KB of input. Each short row is expected to keep its single empty cell.
       return repeat("| a ", 5000) + "|\n" + repeat("| --- ", 5000) + "|" + repeat("\n|  |", 5000);
     }},
    {"wide_cell_over_many_short_rows",
     [] { return "|" + repeat("w", k200K / 2) + "|\n|-|\n" + repeat("|\n", k200K / 4); },
     [](const std::string&) {
       // Padding 51,200 rows to a cell 102,400 characters wide would take over 5 billion
       // characters, so these rows too must stay unpadded.
       return "| " + repeat("w", k200K / 2) + " |\n| --- |" + repeat("\n|  |", k200K / 4);
     }},
};

INSTANTIATE_TEST_SUITE_P(Rows, MarkdownHostileTest, ::testing::ValuesIn(kHostileRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MarkdownLimits, NestingStopsAtTheCapWithTheRestKeptAsText) {
  const auto by_markers = md::markdown_to_document(repeat("- ", 10000) + "x");
  // The first kMaxListDepth markers open lists and the remaining ones stay as literal text in the
  // innermost item, which the ending of the plain rendering confirms.
  EXPECT_EQ(list_depth(by_markers.blocks), md::kMaxListDepth);
  const std::string plain = by_markers.render_plain_text("Notes");
  EXPECT_TRUE(plain.ends_with(repeat("- ", 10000 - md::kMaxListDepth) + "x"));

  const auto by_links = md::markdown_to_document(repeat("[", 100) + "x" + repeat("](u)", 100));
  const auto& spans =
      std::get<text::rich_text::Block::Paragraph>(by_links.blocks.at(0).value).spans;
  // The indexing below needs a span to exist. Exactly one is expected, because the unread brackets
  // and the "x" are one run of text under the same link.
  ASSERT_EQ(spans.size(), 1u);
  // The outer links are read; past the cap the inner ones stay as written.
  const std::size_t inner = 100 - md::kMaxInlineDepth;
  // With a cap of 10, for instance, 90 bracket pairs would remain in the text.
  EXPECT_EQ(spans[0].text, repeat("[", inner) + "x" + repeat("](u)", inner));
  EXPECT_EQ(spans[0].link, "u");
}

TEST(MarkdownLimits, AnAnswerOverTheSizeCapLeavesThePlainPathToTheCaller) {
  // Each unit is 5 bytes, so one more than the whole units that fit puts the text 1 to 5 bytes
  // over the cap, whatever its remainder.
  const std::string huge = repeat("word ", md::kMaxInputBytes / 5 + 1);
  EXPECT_TRUE(md::markdown_to_document(huge).blocks.empty());
  // The cap is inclusive: a text of exactly kMaxInputBytes is still read.
  EXPECT_FALSE(md::markdown_to_document(huge.substr(0, md::kMaxInputBytes)).blocks.empty());
}

TEST(MarkdownLinkAt, LinkAtFindsTheClosingParenthesisAndDropsTheTitle) {
  // Index 4 is the outer opening bracket. Brackets nested in the text and parentheses nested in
  // the address are balanced, so neither the "]" after b nor the ")" after z ends its part.
  const std::u32string s = U"see [a [b] c](http://x.y/(z) \"t\") after";
  const auto link = md::link_at(s, 4);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->text, U"a [b] c");
  EXPECT_EQ(link->address, "http://x.y/(z)");
  // The end is an index into the whole string, just past the closing parenthesis, so a caller can
  // go on reading from there.
  EXPECT_EQ(s.substr(link->end), U" after");
  // No link results when a blank separates the two parts or when the address is only blanks.
  EXPECT_FALSE(md::link_at(U"[x] (y)", 0).has_value());
  EXPECT_FALSE(md::link_at(U"[x](   )", 0).has_value());
  EXPECT_FALSE(md::link_at(U"[x\\](y)", 0).has_value());  // escaped bracket does not close
}

}  // namespace

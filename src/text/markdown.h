// Markdown of an Assistant answer read into a block document.
//
//   rich_text::PasteDocument doc = text::markdown::markdown_to_document(answer);
//   if (doc.blocks.empty()) { /* paste the trimmed Markdown as plain text */ }
//
// A small line-oriented reader, not a CommonMark parser. It knows fenced code,
// ATX headings, thematic breaks (dropped), pipe tables, bullet and ordered
// lists nested by indentation, paragraphs (block-quote markers removed), and
// inline emphasis, strong emphasis, strikethrough markers (removed), code
// spans, links, images (kept as their alternative text) and backslash escapes
// of ASCII punctuation ("C:\path" stays as written). Everything else is plain
// text. It never fails.
//
// The input is model output, so the reader bounds its own work: texts longer
// than kMaxInputBytes give an empty document (the caller's plain-text path
// then keeps every character), lists nest at most kMaxListDepth deep and
// inline constructs kMaxInlineDepth deep (deeper markup stays as text), and
// every closing-marker search is linear in the paragraph, so any answer is
// read in time proportional to its length. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/rich_text.h"

namespace text::markdown {

inline constexpr std::size_t kMaxInputBytes = 1024 * 1024;
inline constexpr unsigned kMaxListDepth = 32;
inline constexpr unsigned kMaxInlineDepth = 32;

struct ListMarker {
  std::size_t indent = 0;          // bytes of leading white space
  bool ordered = false;            // "1." / "1)" rather than "-", "*", "+"
  std::size_t content_column = 0;  // bytes; the item's text starts here
};

struct Fence {
  char ch = '`';           // '`' or '~'
  std::size_t length = 0;  // three or more
  std::optional<std::string> info;
};

struct Link {
  std::u32string text;  // between the brackets, still Markdown
  std::string address;  // first white-space separated word inside the parentheses
  std::size_t end = 0;  // index just after the closing ")"
};

struct Heading {
  std::uint8_t level = 1;
  std::string text;
};

rich_text::PasteDocument markdown_to_document(std::string_view markdown);

// Lines after line-end normalisation and tab expansion.
std::vector<rich_text::Block> parse_blocks(const std::vector<std::string>& lines);

// The spans of one paragraph, heading or table cell: empty spans dropped,
// neighbours of equal style merged.
std::vector<rich_text::InlineSpan> parse_inline(std::string_view text);

std::optional<Heading> heading(std::string_view line);
std::optional<ListMarker> list_marker(std::string_view line);
std::optional<Fence> code_fence_start(std::string_view line);
bool is_thematic_break(std::string_view line);
// Cells split at unescaped "|", each trimmed; "\|" puts a "|" into a cell.
std::vector<std::string> split_table_row(std::string_view line);
// The link whose "[" is at chars[index], or nothing.
std::optional<Link> link_at(std::u32string_view chars, std::size_t index);

}  // namespace text::markdown

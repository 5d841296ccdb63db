// A one-line outline of a block document, so that table rows can state the
// whole expected structure:
//
//   P("plain " "bold"/b "link"/@https://x)   paragraph and its spans
//   H2("title")                               heading of level 2
//   UL[{P("a") UL[{P("b")}]} {P("c")}]       bullet list: items in braces
//   OL[{P("x")}]                              ordered list
//   T[h: "a" "b" | r: "1" "2"]                table: header, then rows
//   CODE<rust>("let x;\n")                    code block with its language
//
// Span flags: /b bold, /i italic, /u underline, /c code, /@address link.
#pragma once

#include <string>

#include "text/rich_text.h"

namespace texttest {

inline std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '\n') {
      out += "\\n";
    } else if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

inline std::string dump(const std::vector<text::rich_text::InlineSpan>& spans) {
  std::string out;
  for (const auto& s : spans) {
    if (!out.empty()) out += ' ';
    out += quoted(s.text);
    if (s.bold) out += "/b";
    if (s.italic) out += "/i";
    if (s.underline) out += "/u";
    if (s.code) out += "/c";
    if (s.link) out += "/@" + *s.link;
  }
  return out;
}

inline std::string dump(const std::vector<text::rich_text::Block>& blocks);

inline std::string dump(const text::rich_text::Block& block) {
  using text::rich_text::Block;
  return std::visit(
      [](const auto& b) -> std::string {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, Block::Paragraph>) {
          return "P(" + dump(b.spans) + ")";
        } else if constexpr (std::is_same_v<T, Block::Heading>) {
          return "H" + std::to_string(b.level) + "(" + dump(b.spans) + ")";
        } else if constexpr (std::is_same_v<T, Block::BulletList> ||
                             std::is_same_v<T, Block::OrderedList>) {
          std::string out = std::is_same_v<T, Block::BulletList> ? "UL[" : "OL[";
          for (std::size_t i = 0; i < b.items.size(); ++i) {
            if (i) out += ' ';
            out += "{" + dump(b.items[i].blocks) + "}";
          }
          return out + "]";
        } else if constexpr (std::is_same_v<T, Block::CodeBlock>) {
          return "CODE" + (b.language ? "<" + *b.language + ">" : std::string()) + "(" +
                 quoted(b.code) + ")";
        } else {
          std::string out = "T[h:";
          for (const auto& cell : b.header) out += " " + dump(cell.spans);
          for (const auto& row : b.rows) {
            out += " | r:";
            for (const auto& cell : row.cells) out += " " + dump(cell.spans);
          }
          return out + "]";
        }
      },
      block.value);
}

inline std::string dump(const std::vector<text::rich_text::Block>& blocks) {
  std::string out;
  for (const auto& b : blocks) {
    if (!out.empty()) out += ' ';
    out += dump(b);
  }
  return out;
}

}  // namespace texttest

/*
 * Turns a tree of formatted blocks into pipe-and-bullet plain text, one HTML string or one RTF
 * string, and sorts target applications into kinds by name. The three whole-document methods walk
 * the top-level blocks and append to one output string. Lists recurse from block to item and back
 * to block, and in plain text and RTF the depth grows by one at each item. The kind derived from
 * the application name only changes the bullet character here; choosing which formats to send is
 * left to the caller. No state is kept between calls, and table sizes are estimated before a grid
 * is written, to bound the output.
 */
#include "text/rich_text.h"

#include <algorithm>
#include <array>

#include "text/unicode.h"

namespace text::rich_text {
namespace {

constexpr std::string_view kHtmlOpen =
    "<!doctype html><html><body style=\""
    "font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;font-size:14px;"
    "line-height:1.5;\">";
constexpr std::string_view kHtmlClose = "</body></html>";
// Opens two elements, pre and code; append_block_html writes the matching closing tags as a
// literal, so the two must change together.
constexpr std::string_view kPreOpen =
    "<pre style=\"background:#f5f3ff;border:1px solid rgba(139,92,246,0.18);padding:10px;"
    "border-radius:8px;overflow:auto;\"><code>";
constexpr std::string_view kTableOpen =
    "<table style=\"border-collapse:collapse;border-spacing:0;margin:10px 0;\">";
constexpr std::string_view kThOpen =
    "<th style=\"text-align:left;border:1px solid #d8b4fe;padding:6px 8px;background:#faf5ff;\">";
constexpr std::string_view kTdOpen =
    "<td style=\"border:1px solid #ddd6fe;padding:6px 8px;vertical-align:top;\">";

// Font 0 Helvetica for text, font 1 Menlo for code; 6 points after each
// paragraph (\sa120, twips); line spacing 1.15 (\sl276 with \slmult1).
constexpr std::string_view kRtfOpen =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}{\\f1 Menlo;}}\\viewkind4\\uc1"
    "\\pard\\sa120\\sl276\\slmult1 ";

constexpr unsigned kRtfIndentPerLevelTwips = 360;  // a quarter inch
// 6.25 inches at 1440 twips to the inch, divided equally among a table's columns whatever their
// text.
constexpr unsigned kRtfTableWidthTwips = 9000;

// A table's grid multiplies: every row is padded to the widest text of each
// column (plain) and repeats the boundaries of every column (RTF), so one wide
// cell or one long header over many short rows would turn a small answer into
// hundreds of megabytes. Past kGridFloor units, and when the grid would be
// more than kGridAmplification times the table's own text, rows keep only
// their own cells, unpadded: every character stays, the layout is simpler.
// Units are scalar values (plain) and bytes (RTF). Real tables stay far below
// both limits; a hostile one costs at most about a hundred times its own size.
constexpr std::size_t kGridFloor = std::size_t{64} << 10;
constexpr std::size_t kGridAmplification = 16;

// Dividing the grid, rather than multiplying the table's own size, keeps the comparison free of
// overflow. With a grid of 100000 and 6000 own units, 100000 / 16 = 6250 exceeds 6000, so the grid
// is dropped; with 7000 own units it stays. A grid of exactly 65536 always stays.
bool grid_too_large(std::size_t grid, std::size_t own) {
  return grid > kGridFloor && grid / kGridAmplification > own;
}

// The code editor group fills all nine slots, so a tenth fragment there needs a larger array.
// Fragments must be written in lower case, because they are searched for in a lower-cased name.
struct Group {
  TargetAppKind kind;
  std::array<std::string_view, 9> fragments;  // unused slots stay empty
};

// Tested in this order; the first group with a fragment inside the name wins.
constexpr std::array<Group, 5> kGroups{{
    {TargetAppKind::Terminal, {"terminal", "iterm2", "warp", "ghostty", "alacritty", "tabby"}},
    {TargetAppKind::CodeEditor,
     {"cursor", "visual studio code", "code", "xcode", "intellij", "android studio", "sublime text",
      "zed", "nova"}},
    {TargetAppKind::Chat, {"slack", "discord", "microsoft teams", "zoom"}},
    {TargetAppKind::Browser,
     {"safari", "google chrome", "chrome", "arc", "firefox", "brave", "edge"}},
    {TargetAppKind::Document,
     {"notes", "mail", "textedit", "pages", "keynote", "messages", "reminders", "calendar"}},
}};

void append_span_texts(const std::vector<InlineSpan>& spans, std::string& out) {
  for (const auto& span : spans) out += span.text;
}

// Joins the runs without separators; styles and link addresses are dropped, which is how
// plain-text table cells lose their formatting.
std::string span_texts(const std::vector<InlineSpan>& spans) {
  std::string out;
  append_span_texts(spans, out);
  return out;
}

void append_indent(unsigned depth, std::string& out) { out.append(std::size_t{depth} * 2, ' '); }

// The bullet is outside ASCII, so the RTF renderer has to pass the marker through its escaping.
std::string_view bullet_for(TargetAppKind kind) {
  return kind == TargetAppKind::Terminal ? "- " : "\u2022 ";
}

std::string list_marker(TargetAppKind kind, bool ordered, std::size_t number) {
  if (ordered) return std::to_string(number) + ". ";
  return std::string(bullet_for(kind));
}

// A paragraph or heading that opens a list item shares the marker's line; any
// other first block, like the rest, goes below it one level deeper.
struct MarkerLine {
  const std::vector<InlineSpan>* spans = nullptr;  // nothing: the marker stands alone
  bool heading = false;
};
// The returned pointer refers into the item, so it is valid only while the item lives and its
// blocks are not changed.
MarkerLine marker_line(const ListItem& item) {
  if (item.blocks.empty()) return {};
  const Block::Value& first = item.blocks.front().value;
  if (const auto* p = std::get_if<Block::Paragraph>(&first)) return {&p->spans, false};
  if (const auto* h = std::get_if<Block::Heading>(&first)) return {&h->spans, true};
  return {};
}

// "&" first, then "<", ">" and the double quote; the apostrophe stays.
void append_escaped_html(std::string_view text, std::string& out) {
  // Unescaped stretches are copied in one piece: `from` marks the first byte not yet written. For
  // "a<b" the loop writes "a" and "&lt;", sets `from` to 2, and the final append adds "b".
  // Inserted entities are never scanned again, so their "&" is not escaped twice. Working on bytes
  // is fine for UTF-8, whose multi-byte sequences contain no ASCII bytes.
  std::size_t from = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const char* entity = nullptr;
    switch (text[pos]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      default:
        continue;
    }
    out.append(text.substr(from, pos - from));
    out += entity;
    from = pos + 1;
  }
  out.append(text.substr(from));
}

void append_rtf_unit(char32_t unit, std::string& out) {
  // \uN takes a signed 16-bit number; "?" is the one fallback character that
  // \uc1 in the header announces.
  const int value = unit >= 0x8000 ? static_cast<int>(unit) - 65536 : static_cast<int>(unit);
  out += "\\u";
  out += std::to_string(value);
  out += '?';
}

// Backslash and braces escaped, a line feed as "\line ", every character from
// U+0080 as "\u" with a signed 16-bit value and "?" (characters beyond U+FFFF
// as their two UTF-16 halves, one "\u" each); other ASCII unchanged.
void append_escaped_rtf(std::string_view text, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    // decode_next also moves `i` past the character it read, which is what advances this loop.
    const char32_t c = unicode::decode_next(text, i);
    if (c == U'\\') {
      out += "\\\\";
    } else if (c == U'{') {
      out += "\\{";
    } else if (c == U'}') {
      out += "\\}";
    } else if (c == U'\n') {
      // RTF readers ignore a raw line feed in the source, so without this the lines of a code
      // block would run together.
      out += "\\line ";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c <= 0xFFFF) {
      append_rtf_unit(c, out);
    } else {
      const char32_t v = c - 0x10000;
      append_rtf_unit(0xD800 + (v >> 10), out);
      append_rtf_unit(0xDC00 + (v & 0x3FF), out);
    }
  }
}

void append_inline_html(const std::vector<InlineSpan>& spans, std::string& out) {
  for (const auto& span : spans) {
    // The decision is taken once and used for both the opening and the closing tag, so a refused
    // address leaves neither. The address is escaped too, since a double quote in it would
    // otherwise end the href attribute.
    const bool linked = span.link && is_safe_link(*span.link);
    if (linked) {
      out += "<a href=\"";
      append_escaped_html(*span.link, out);
      out += "\">";
    }
    if (span.bold) out += "<strong>";
    if (span.italic) out += "<em>";
    if (span.underline) out += "<u>";
    if (span.code) out += "<code>";
    append_escaped_html(span.text, out);
    // Tags close in the reverse of the order they were opened, which keeps the elements properly
    // nested; a new style needs its closing tag at the mirrored place.
    if (span.code) out += "</code>";
    if (span.underline) out += "</u>";
    if (span.italic) out += "</em>";
    if (span.bold) out += "</strong>";
    if (linked) out += "</a>";
  }
}

// Declared ahead because list items and blocks render each other; the recursion goes as deep as
// the lists are nested.
void append_block_html(const Block& block, std::string& out);

void append_list_item_html(const ListItem& item, std::string& out) {
  out += "<li>";
  // Comparing sizes detects an item that produced no output at all, which then gets a non-breaking
  // space as its content. An item holding an empty paragraph still writes its p tags and gets
  // none.
  const std::size_t before = out.size();
  for (const auto& b : item.blocks) append_block_html(b, out);
  if (out.size() == before) out += "&nbsp;";
  out += "</li>";
}

void append_block_html(const Block& block, std::string& out) {
  std::visit(
      [&](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, Block::Paragraph>) {
          out += "<p>";
          append_inline_html(b.spans, out);
          out += "</p>";
        } else if constexpr (std::is_same_v<T, Block::Heading>) {
          // Clamping to 1..6 keeps the level a single digit and the tag valid: level 0 gives h1,
          // level 9 gives h6.
          const char n = static_cast<char>('0' + std::clamp<int>(b.level, 1, 6));
          out += "<h";
          out += n;
          out += '>';
          append_inline_html(b.spans, out);
          out += "</h";
          out += n;
          out += '>';
        } else if constexpr (std::is_same_v<T, Block::BulletList> ||
                             std::is_same_v<T, Block::OrderedList>) {
          constexpr bool kOrdered = std::is_same_v<T, Block::OrderedList>;
          out += kOrdered ? "<ol>" : "<ul>";
          for (const auto& item : b.items) append_list_item_html(item, out);
          out += kOrdered ? "</ol>" : "</ul>";
        } else if constexpr (std::is_same_v<T, Block::CodeBlock>) {
          out += kPreOpen;
          append_escaped_html(b.code, out);
          out += "</code></pre>";
        } else {
          // Only the table alternative is left for this branch. Rows are written with the cells
          // they have; shorter ones are not filled up.
          out += kTableOpen;
          if (!b.header.empty()) {
            out += "<thead><tr>";
            for (const auto& cell : b.header) {
              out += kThOpen;
              append_inline_html(cell.spans, out);
              out += "</th>";
            }
            out += "</tr></thead>";
          }
          if (!b.rows.empty()) {
            out += "<tbody>";
            for (const auto& row : b.rows) {
              out += "<tr>";
              for (const auto& cell : row.cells) {
                out += kTdOpen;
                append_inline_html(cell.spans, out);
                out += "</td>";
              }
              out += "</tr>";
            }
            out += "</tbody>";
          }
          out += "</table>";
        }
      },
      block.value);
}

// Each style is switched off right after its run because RTF formatting otherwise carries on into
// the following text. The space after a control word ends it and is not shown as text. Fonts 0 and
// 1 are the positions in the header's font table. Link addresses are not written, just the run's
// text.
void append_inline_rtf(const std::vector<InlineSpan>& spans, std::string& out) {
  for (const auto& span : spans) {
    if (span.bold) out += "\\b ";
    if (span.italic) out += "\\i ";
    if (span.underline) out += "\\ul ";
    if (span.code) out += "\\f1 ";
    append_escaped_rtf(span.text, out);
    if (span.code) out += "\\f0 ";
    if (span.underline) out += "\\ul0 ";
    if (span.italic) out += "\\i0 ";
    if (span.bold) out += "\\b0 ";
  }
}

// Writes nothing at depth 0 and "\li720 " at depth 2. The left indent persists from paragraph to
// paragraph, so callers write \pard first to reset it.
void append_rtf_indent(unsigned depth, std::string& out) {
  if (depth == 0) return;
  out += "\\li";
  out += std::to_string(depth * kRtfIndentPerLevelTwips);
  out += ' ';
}

// Works in three steps: collect the cell texts, measure the columns, then write the lines. A
// header of "Name" and "Age" above a row holding just "Bo" gives widths 4 and 3, and the lines "|
// Name | Age |", "| ---- | --- |" and "| Bo   |     |". A table without header or rows adds just
// two line feeds.
void render_table_plain(const Block::Table& table, std::string& out) {
  // Each cell's text with its width in scalar values, counted once.
  struct CellText {
    std::string text;
    std::size_t width;
  };
  std::vector<std::vector<CellText>> lines;
  lines.reserve(table.rows.size() + 1);
  const auto cells_text = [](const std::vector<TableCell>& cells) {
    std::vector<CellText> texts;
    texts.reserve(cells.size());
    for (const auto& cell : cells) {
      std::string text = span_texts(cell.spans);
      const std::size_t width = unicode::scalar_count(text);
      texts.push_back({std::move(text), width});
    }
    return texts;
  };
  const bool has_header = !table.header.empty();
  if (has_header) lines.push_back(cells_text(table.header));
  for (const auto& row : table.rows) lines.push_back(cells_text(row.cells));

  std::size_t columns = 0;
  for (const auto& l : lines) columns = std::max(columns, l.size());
  std::vector<std::size_t> widths(columns, 0);
  for (const auto& l : lines) {
    for (std::size_t c = 0; c < l.size(); ++c) widths[c] = std::max(widths[c], l[c].width);
  }

  // Sizes in scalar values: the padded grid against the table's own text.
  std::size_t line_width = 2;  // "|" and the line feed
  // A cell takes its width plus three characters (space, space, bar), and the separator row has at
  // least three dashes per column, so this is an upper bound for every padded line. Widths 4 and 3
  // give 2 + 7 + 6 = 15.
  for (std::size_t w : widths) line_width += std::max<std::size_t>(w, 3) + 3;
  std::size_t own = 0;
  for (const auto& l : lines) {
    own += 2;
    for (const auto& cell : l) own += cell.width + 3;
  }
  // The extra line stands for the separator row, counted even when there is no header. The choice
  // holds for the whole table, so padded and unpadded lines are never mixed.
  const bool padded = !grid_too_large((lines.size() + 1) * line_width, own);

  std::string text;
  const auto emit_line = [&](const std::vector<CellText>& cells) {
    text += '|';
    const std::size_t count = padded ? columns : cells.size();
    for (std::size_t c = 0; c < count; ++c) {
      text += ' ';
      std::size_t width = 0;
      if (c < cells.size()) {
        text += cells[c].text;
        width = cells[c].width;
      }
      // Cannot wrap below zero: widths[c] is the largest width in that column over these same
      // lines. A missing cell has width 0 and is filled entirely with spaces.
      if (padded) text.append(widths[c] - width, ' ');
      text += " |";
    }
    text += '\n';
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    emit_line(lines[i]);
    // The dashes follow the header line directly; a table without a header gets no separator, so
    // its first data row is not mistaken for one.
    if (i == 0 && has_header) {
      text += '|';
      const std::size_t count = padded ? columns : lines[0].size();
      for (std::size_t c = 0; c < count; ++c) {
        text += ' ';
        text.append(padded ? std::max<std::size_t>(widths[c], 3) : 3, '-');
        text += " |";
      }
      text += '\n';
    }
  }
  // Replaces the last line's single feed by two, so a table ends with a blank line like the other
  // blocks. Every line ends in "|", so trimming cannot eat into a cell.
  out += unicode::trim_end(text);
  out += "\n\n";
}

}  // namespace

bool is_plain_only(TargetAppKind kind) {
  return kind == TargetAppKind::CodeEditor || kind == TargetAppKind::Terminal;
}

TargetAppKind classify_target_app(std::string_view app_name) {
  const std::string_view trimmed = unicode::trim(app_name);
  if (trimmed.empty()) return TargetAppKind::Unknown;
  // The fragments are ASCII, so lowering A..Z is enough to match them in any letter case.
  const std::string lowered = unicode::ascii_lower(trimmed);
  if (lowered == "unknown app") return TargetAppKind::Unknown;
  for (const auto& group : kGroups) {
    for (std::string_view fragment : group.fragments) {
      // The unused slots must be skipped: an empty fragment is found in every string, so the first
      // group with a free slot, Terminal, would claim every name.
      if (!fragment.empty() && lowered.find(fragment) != std::string::npos) return group.kind;
    }
  }
  return TargetAppKind::Unknown;
}

bool is_safe_link(std::string_view address) {
  // Eight bytes cover the longest accepted prefix, "mailto:", with seven, so a long address is not
  // copied in full. The prefix must stand at the very start; an address with a leading space is
  // refused.
  const std::string lowered = unicode::ascii_lower(address.substr(0, 8));
  return lowered.starts_with("http:") || lowered.starts_with("https:") ||
         lowered.starts_with("mailto:");
}

// The depth indents paragraphs, headings and list items by two spaces per level; code and tables
// start at the left edge even inside a list, so their text stays as it is. The kind matters only
// for list markers.
void render_block_plain(const Block& block, TargetAppKind kind, unsigned depth, std::string& out) {
  std::visit(
      [&](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, Block::Paragraph> || std::is_same_v<T, Block::Heading>) {
          append_indent(depth, out);
          append_span_texts(b.spans, out);
          out += "\n\n";
        } else if constexpr (std::is_same_v<T, Block::BulletList> ||
                             std::is_same_v<T, Block::OrderedList>) {
          constexpr bool kOrdered = std::is_same_v<T, Block::OrderedList>;
          for (std::size_t i = 0; i < b.items.size(); ++i) {
            render_list_item_plain(b.items[i], kind, depth, kOrdered, i + 1, out);
          }
          // An item that is a single paragraph ends in one line feed, so this second one makes the
          // blank line after the list. A nested list adds its own too: "a" holding "b", then "c",
          // gives "• a", "  • b", a blank line, "• c".
          out += '\n';
        } else if constexpr (std::is_same_v<T, Block::CodeBlock>) {
          out += b.code;
          out += "\n\n";
        } else {
          render_table_plain(b, out);
        }
      },
      block.value);
}

void render_list_item_plain(const ListItem& item, TargetAppKind kind, unsigned depth, bool ordered,
                            std::size_t number, std::string& out) {
  const MarkerLine line = marker_line(item);
  if (line.spans || item.blocks.empty()) {
    append_indent(depth, out);
    out += list_marker(kind, ordered, number);
    if (line.spans) append_span_texts(*line.spans, out);
    out += '\n';
  }
  // A first block that already shares the marker's line is skipped here, or its text would appear
  // twice. Item 2 with the paragraph "x" and a nested bullet "y" gives "2. x" and then "  • y".
  for (std::size_t i = line.spans ? 1 : 0; i < item.blocks.size(); ++i) {
    render_block_plain(item.blocks[i], kind, depth + 1, out);
  }
}

// Paragraphs, headings, code blocks and non-empty list items start with \pard, so an indent set by
// an earlier paragraph does not reach them. As in plain text, the kind only selects the bullet.
void render_block_rtf(const Block& block, TargetAppKind kind, unsigned depth, std::string& out) {
  std::visit(
      [&](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, Block::Paragraph>) {
          out += "\\pard ";
          append_rtf_indent(depth, out);
          append_inline_rtf(b.spans, out);
          out += "\\par\\par ";
        } else if constexpr (std::is_same_v<T, Block::Heading>) {
          // Half points: 17, 15 and 13 points for levels 1 to 3, else 12.
          const int size = b.level == 1 ? 34 : b.level == 2 ? 30 : b.level == 3 ? 26 : 24;
          // Size and bold are character formatting, which \pard does not reset, so the end of the
          // heading has to switch bold off and return to 24 half points, the 12-point text size.
          out += "\\pard\\b \\fs";
          out += std::to_string(size);
          out += ' ';
          append_inline_rtf(b.spans, out);
          out += "\\b0\\fs24\\par\\par ";
        } else if constexpr (std::is_same_v<T, Block::BulletList> ||
                             std::is_same_v<T, Block::OrderedList>) {
          constexpr bool kOrdered = std::is_same_v<T, Block::OrderedList>;
          for (std::size_t i = 0; i < b.items.size(); ++i) {
            render_list_item_rtf(b.items[i], kind, depth, kOrdered, i + 1, out);
          }
          out += "\\par ";
        } else if constexpr (std::is_same_v<T, Block::CodeBlock>) {
          out += "\\pard\\f1 ";
          // Escaping also turns the code's line feeds into \line, which keeps the whole block one
          // paragraph.
          append_escaped_rtf(b.code, out);
          out += "\\f0\\par\\par ";
        } else {
          std::size_t columns = b.header.size();
          for (const auto& row : b.rows) columns = std::max(columns, row.cells.size());
          if (columns > 0) {
            // The check for at least one column protects this division. \cellx takes the right
            // edge of a cell, measured from the left: three columns give a width of 3000 and edges
            // at 3000, 6000 and 9000.
            const std::size_t width = kRtfTableWidthTwips / columns;
            std::string bounds;
            // bound_end[k]: bytes of `bounds` that hold the first k boundaries.
            std::vector<std::size_t> bound_end{0};
            for (std::size_t c = 1; c <= columns; ++c) {
              bounds += "\\cellx";
              bounds += std::to_string(width * c);
              bound_end.push_back(bounds.size());
            }
            // A cell costs its text plus about 16 bytes of control words.
            const auto cells_bytes = [](const std::vector<TableCell>& cells) {
              // The row itself also counts 16 bytes, so a table of many empty rows still has some
              // size of its own to compare with.
              std::size_t n = 16;
              for (const auto& cell : cells) {
                n += 16;
                for (const auto& span : cell.spans) n += span.text.size();
              }
              return n;
            };
            std::size_t own = cells_bytes(b.header);
            for (const auto& row : b.rows) own += cells_bytes(row.cells);
            // One more row than the data rows accounts for the header. Three columns need 30 bytes
            // of boundaries, so 99 rows make 100 * 30 = 3000, far under the floor, and keep the
            // full grid.
            const bool full_grid = !grid_too_large((b.rows.size() + 1) * bounds.size(), own);
            // Boundaries of a row: every column's, or past the grid limit
            // only those of the row's own cells (at least one).
            const auto bounds_for = [&](std::size_t cells) {
              // For three columns bound_end is 0, 10, 20, 30, so past the limit a row of two cells
              // takes the first 20 bytes. The view points into `bounds`, which must not change
              // while rows are written.
              return std::string_view(bounds).substr(
                  0, bound_end[full_grid ? columns : std::max<std::size_t>(cells, 1)]);
            };
            if (!b.header.empty()) {
              out += "\\trowd\\trgaph108";
              out += bounds_for(b.header.size());
              for (const auto& cell : b.header) {
                out += "\\intbl\\b ";
                append_inline_rtf(cell.spans, out);
                out += "\\b0\\cell ";
              }
              out += "\\row ";
            }
            for (const auto& row : b.rows) {
              // RTF has no table object: each row repeats its own definition from \trowd to \row,
              // which is why the boundaries are written again every time.
              out += "\\trowd\\trgaph108";
              out += bounds_for(row.cells.size());
              for (const auto& cell : row.cells) {
                out += "\\intbl ";
                append_inline_rtf(cell.spans, out);
                out += "\\cell ";
              }
              out += "\\row ";
            }
          }
          out += "\\par ";
        }
      },
      block.value);
}

void render_list_item_rtf(const ListItem& item, TargetAppKind kind, unsigned depth, bool ordered,
                          std::size_t number, std::string& out) {
  const MarkerLine line = marker_line(item);
  if (line.spans || item.blocks.empty()) {
    out += "\\pard ";
    append_rtf_indent(depth, out);
    append_escaped_rtf(list_marker(kind, ordered, number), out);
    if (line.spans) {
      // A heading that shares the marker's line becomes bold but keeps the normal text size.
      if (line.heading) out += "\\b ";
      append_inline_rtf(*line.spans, out);
      if (line.heading) out += "\\b0";
    }
    out += "\\par ";
  }
  for (std::size_t i = line.spans ? 1 : 0; i < item.blocks.size(); ++i) {
    render_block_rtf(item.blocks[i], kind, depth + 1, out);
  }
}

std::string PasteDocument::render_plain_text(std::string_view app_name) const {
  const TargetAppKind kind = classify_target_app(app_name);
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    render_block_plain(blocks[i], kind, 0, out);
    // Tops up a single line feed to a blank line, as needed after an empty list at the start of
    // the document; blocks that already end in two are left alone.
    if (i + 1 < blocks.size() && !out.ends_with("\n\n")) out += '\n';
  }
  // The trimmed length is taken before the string is cut, so the text is shortened in place
  // without a copy.
  out.resize(unicode::trim_end(out).size());
  return out;
}

std::string PasteDocument::render_html() const {
  std::string out;
  // The 64 bytes per block are only a starting estimate; the string grows as needed.
  out.reserve(kHtmlOpen.size() + kHtmlClose.size() + 64 * blocks.size());
  out += kHtmlOpen;
  for (const auto& block : blocks) append_block_html(block, out);
  out += kHtmlClose;
  return out;
}

std::string PasteDocument::render_rtf(std::string_view app_name) const {
  const TargetAppKind kind = classify_target_app(app_name);
  std::string out(kRtfOpen);
  for (const auto& block : blocks) render_block_rtf(block, kind, 0, out);
  // Closes the group opened by the first brace of kRtfOpen. Braces in the text are escaped, so
  // they cannot end the document early.
  out += '}';
  return out;
}

std::string PastePayload::fallback_plain_text(std::string_view app_name) const {
  if (!unicode::is_blank(plain)) return plain;
  if (document) return document->render_plain_text(app_name);
  return {};
}

}  // namespace text::rich_text

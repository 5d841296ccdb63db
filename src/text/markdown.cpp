#include "text/markdown.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "text/unicode.h"

namespace text::markdown {
namespace {

using rich_text::Block;
using rich_text::InlineSpan;
using rich_text::ListItem;
using rich_text::TableCell;
using rich_text::TableRow;

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr std::uint32_t kNoMatch = std::numeric_limits<std::uint32_t>::max();

// The style a slice of a paragraph is read with.
struct InlineStyle {
  std::optional<std::string> link;
  bool bold = false;
  bool italic = false;
};

bool is_ws(char32_t c) { return unicode::is_white_space(c); }

// Characters the inline reader looks at; everything else is plain text.
bool starts_construct(char32_t c) {
  switch (c) {
    case U'\\':
    case U'!':
    case U'[':
    case U'*':
    case U'_':
    case U'`':
    case U'~':
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Inline reading.
//
// One paragraph is read as an array of scalar values. Constructs nest by
// reading a sub-range [b, e) of that array again ("slice"); a slice never
// starts or ends inside an escape pair or a backtick run, because its
// neighbours are always the construct's own markers.
//
// Speed: every search for a closing marker is answered from tables built once
// per paragraph (bracket and parenthesis partners, backtick runs) or from a
// per-slice cache whose successive scans never overlap. Each nesting level
// therefore costs time linear in the paragraph, and nesting stops at
// kMaxInlineDepth.

// Max-tree over the lengths of the paragraph's backtick runs: answers "first
// run at or after index k, before index `hi`, at least r long" in O(log runs).
class RunTree {
 public:
  explicit RunTree(std::vector<std::uint32_t> lengths) : size_(1) {
    while (size_ < lengths.size()) size_ *= 2;
    tree_.assign(2 * size_, 0);
    for (std::size_t i = 0; i < lengths.size(); ++i) tree_[size_ + i] = lengths[i];
    for (std::size_t i = size_ - 1; i >= 1; --i)
      tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
  }

  std::size_t first_at_least(std::size_t lo, std::size_t hi, std::uint32_t r) const {
    if (lo >= hi) return kNone;
    return find(1, 0, size_, lo, hi, r);
  }

 private:
  std::size_t find(std::size_t node, std::size_t nl, std::size_t nr, std::size_t lo, std::size_t hi,
                   std::uint32_t r) const {
    if (nr <= lo || hi <= nl || tree_[node] < r) return kNone;
    if (nr - nl == 1) return nl;
    const std::size_t mid = (nl + nr) / 2;
    const std::size_t left = find(2 * node, nl, mid, lo, hi, r);
    return left != kNone ? left : find(2 * node + 1, mid, nr, lo, hi, r);
  }

  std::size_t size_;
  std::vector<std::uint32_t> tree_;
};

class InlineReader {
 public:
  InlineReader(std::u32string_view s, std::vector<InlineSpan>& out)
      : s_(s), out_(out), link_budget_bytes_(4 * s.size() + 65536) {}

  void read(std::size_t b, std::size_t e, const InlineStyle& style, unsigned depth);

 private:
  // Per-slice memory of the last closer search for one marker kind: a later
  // search from a position at or before the remembered result gives the same
  // result, and a failed search fails for every later position too.
  struct Cached {
    bool valid = false;
    std::size_t at = kNone;
  };
  struct SliceState {
    Cached emphasis[2][2];  // [marker is '_'][opening uses two characters]
    Cached strike;
  };
  struct LinkSpan {
    std::size_t text_b, text_e;
    std::string address;
    std::size_t end;
  };

  bool escape_at(std::size_t j, std::size_t e) const {
    return s_[j] == U'\\' && j + 1 < e && unicode::is_ascii_punctuation(s_[j + 1]);
  }

  // The first position in [from, e) outside an escape pair where `closes`
  // holds, or kNone; remembered in `cache`.
  template <typename Closes>
  std::size_t find_closer(Cached& cache, std::size_t from, std::size_t e, Closes closes) const;
  std::optional<LinkSpan> link_in_slice(std::size_t i, std::size_t e);
  void build_partners();
  void build_runs();
  void emit(std::string text, const InlineStyle& style, bool code);

  std::u32string_view s_;
  std::vector<InlineSpan>& out_;

  // Built on first use for the whole paragraph. Partners of "[" and "(" as
  // counted from each opener (escaped characters skipped); within a slice a
  // partner at or past the slice's end means "not closed".
  bool partners_built_ = false;
  std::vector<std::uint32_t> bracket_partner_;
  std::vector<std::uint32_t> paren_partner_;
  // Maximal backtick runs (start, length) in order. Escapes do not split
  // runs, as code spans read backslashes literally (see read()).
  bool runs_built_ = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs_;
  std::optional<RunTree> run_tree_;

  // Every span of a link's text carries its own copy of the address, so a long
  // address over a text of many spans would cost their product. Past this
  // many address bytes per paragraph, spans keep their text but lose the link.
  std::size_t link_budget_bytes_;
};

void InlineReader::emit(std::string text, const InlineStyle& style, bool code) {
  std::optional<std::string> link;
  if (style.link && style.link->size() <= link_budget_bytes_) {
    link_budget_bytes_ -= style.link->size();
    link = style.link;
  }
  out_.push_back(
      InlineSpan{std::move(text), std::move(link), style.bold, style.italic, false, code});
}

template <typename Closes>
std::size_t InlineReader::find_closer(Cached& cache, std::size_t from, std::size_t e,
                                      Closes closes) const {
  if (cache.valid && (cache.at == kNone || cache.at >= from)) return cache.at;
  std::size_t found = kNone;
  std::size_t j = from;
  while (j < e) {
    if (escape_at(j, e)) {
      j += 2;
    } else if (closes(j)) {
      found = j;
      break;
    } else {
      ++j;
    }
  }
  cache = {true, found};
  return found;
}

void InlineReader::build_partners() {
  partners_built_ = true;
  const std::size_t n = s_.size();
  bracket_partner_.assign(n, kNoMatch);
  paren_partner_.assign(n, kNoMatch);
  std::vector<std::uint32_t> brackets;
  std::vector<std::uint32_t> parens;
  std::size_t j = 0;
  while (j < n) {
    if (escape_at(j, n)) {
      j += 2;
      continue;
    }
    switch (s_[j]) {
      case U'[':
        brackets.push_back(static_cast<std::uint32_t>(j));
        break;
      case U']':
        if (!brackets.empty()) {
          bracket_partner_[brackets.back()] = static_cast<std::uint32_t>(j);
          brackets.pop_back();
        }
        break;
      case U'(':
        parens.push_back(static_cast<std::uint32_t>(j));
        break;
      case U')':
        if (!parens.empty()) {
          paren_partner_[parens.back()] = static_cast<std::uint32_t>(j);
          parens.pop_back();
        }
        break;
      default:
        break;
    }
    ++j;
  }
}

void InlineReader::build_runs() {
  runs_built_ = true;
  std::vector<std::uint32_t> lengths;
  std::size_t j = 0;
  while (j < s_.size()) {
    if (s_[j] != U'`') {
      ++j;
      continue;
    }
    const std::size_t start = j;
    while (j < s_.size() && s_[j] == U'`') ++j;
    runs_.emplace_back(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(j - start));
    lengths.push_back(static_cast<std::uint32_t>(j - start));
  }
  run_tree_.emplace(std::move(lengths));
}

std::optional<InlineReader::LinkSpan> InlineReader::link_in_slice(std::size_t i, std::size_t e) {
  if (!partners_built_) build_partners();
  const std::uint32_t close = bracket_partner_[i];
  if (close == kNoMatch || close >= e) return std::nullopt;
  const std::size_t open_paren = std::size_t{close} + 1;
  if (open_paren >= e || s_[open_paren] != U'(') return std::nullopt;
  const std::uint32_t close_paren = paren_partner_[open_paren];
  if (close_paren == kNoMatch || close_paren >= e) return std::nullopt;
  std::size_t a = open_paren + 1;
  while (a < close_paren && is_ws(s_[a])) ++a;
  std::size_t z = a;
  while (z < close_paren && !is_ws(s_[z])) ++z;
  if (z == a) return std::nullopt;
  return LinkSpan{i + 1, close, unicode::to_utf8(s_.substr(a, z - a)),
                  std::size_t{close_paren} + 1};
}

void InlineReader::read(std::size_t b, std::size_t e, const InlineStyle& style, unsigned depth) {
  std::string pending;
  const auto flush = [&] {
    if (pending.empty()) return;
    emit(std::move(pending), style, false);
    pending.clear();
  };

  if (depth >= kMaxInlineDepth) {
    // Past the nesting limit the text stays as written, escapes aside.
    for (std::size_t j = b; j < e; ++j) {
      if (escape_at(j, e)) ++j;
      unicode::append_utf8(pending, s_[j]);
    }
    flush();
    return;
  }

  SliceState st;
  std::size_t run_index = kNone;  // the backtick run holding i, once a backtick was seen
  std::size_t run_limit = 0;      // index of the first run past this slice
  std::size_t i = b;
  while (i < e) {
    const char32_t c = s_[i];

    if (c == U'\\') {
      if (escape_at(i, e)) {
        unicode::append_utf8(pending, s_[i + 1]);
        i += 2;
      } else {
        pending += '\\';
        ++i;
      }
      continue;
    }

    if ((c == U'!' && i + 1 < e && s_[i + 1] == U'[') || c == U'[') {
      const bool image = c == U'!';
      if (auto link = link_in_slice(image ? i + 1 : i, e)) {
        flush();
        if (image) {
          read(link->text_b, link->text_e, style, depth + 1);
        } else {
          InlineStyle inner = style;
          inner.link = std::move(link->address);
          read(link->text_b, link->text_e, inner, depth + 1);
        }
        i = link->end;
        continue;
      }
      pending += static_cast<char>(c);
      ++i;
      continue;
    }

    if (c == U'*' || c == U'_') {
      const std::size_t m = (i + 1 < e && s_[i + 1] == c) ? 2 : 1;
      const bool intraword = c == U'_' && i > b && unicode::is_alphanumeric(s_[i - 1]) &&
                             i + m < e && unicode::is_alphanumeric(s_[i + m]);
      if (!intraword) {
        // Only "is the run at least m long" matters, and m is 1 or 2; a
        // shorter run is a single character.
        const std::size_t t =
            find_closer(st.emphasis[c == U'_'][m - 1], i + m, e, [&](std::size_t j) {
              return s_[j] == c && (m == 1 || (j + 1 < e && s_[j + 1] == c));
            });
        if (t != kNone && t > i + m && !is_ws(s_[i + m]) && !is_ws(s_[t - 1])) {
          flush();
          InlineStyle inner = style;
          (m == 2 ? inner.bold : inner.italic) = true;
          read(i + m, t, inner, depth + 1);
          i = t + m;
          continue;
        }
      }
      pending += static_cast<char>(c);
      ++i;
      continue;
    }

    if (c == U'`') {
      // Backslashes in a code span are literal: answers put Windows paths and
      // regular expressions there ("C:\dir\", "\d+"), and those must paste
      // as written, so no backslash escapes or splits a closing run. "\`"
      // outside a span still escapes: escapes are taken above before a run is
      // looked at, and the opening run is the rest of the run after them.
      if (!runs_built_) build_runs();
      if (run_index == kNone) {
        // First backtick of this slice: find the run holding i, and the end
        // of the slice's runs (a slice never cuts a run).
        const auto by_start = [](std::size_t pos, const auto& run) { return pos < run.first; };
        run_index = static_cast<std::size_t>(
                        std::upper_bound(runs_.begin(), runs_.end(), i, by_start) - runs_.begin()) -
                    1;
        run_limit = static_cast<std::size_t>(
            std::upper_bound(runs_.begin(), runs_.end(), e - 1, by_start) - runs_.begin());
      }
      while (runs_[run_index].first + runs_[run_index].second <= i) ++run_index;
      // The opening run is the rest of the run holding i.
      const std::size_t run_end = std::size_t{runs_[run_index].first} + runs_[run_index].second;
      const auto r = static_cast<std::uint32_t>(run_end - i);
      const std::size_t k = run_tree_->first_at_least(run_index + 1, run_limit, r);
      if (k != kNone) {
        flush();
        const std::size_t close = runs_[k].first;
        const std::u32string_view content = s_.substr(run_end, close - run_end);
        std::size_t a = 0;
        std::size_t z = content.size();
        while (a < z && is_ws(content[a])) ++a;
        while (z > a && is_ws(content[z - 1])) --z;
        emit(unicode::to_utf8(content.substr(a, z - a)), style, true);
        i = close + r;
        continue;
      }
      pending += '`';
      ++i;
      continue;
    }

    if (c == U'~' && i + 2 < e && s_[i + 1] == U'~') {
      const std::size_t t = find_closer(st.strike, i + 2, e, [&](std::size_t j) {
        return s_[j] == U'~' && j + 1 < e && s_[j + 1] == U'~';
      });
      if (t != kNone) {
        flush();
        read(i + 2, t, style, depth + 1);
        i = t + 2;
        continue;
      }
      pending += '~';
      ++i;
      continue;
    }

    // A run of characters that start no construct goes to the buffer at once.
    do {
      unicode::append_utf8(pending, s_[i]);
      ++i;
    } while (i < e && !starts_construct(s_[i]));
  }
  flush();
}

std::vector<InlineSpan> tidy(std::vector<InlineSpan> spans) {
  std::vector<InlineSpan> kept;
  kept.reserve(spans.size());
  for (auto& span : spans) {
    if (span.text.empty()) continue;
    if (!kept.empty()) {
      InlineSpan& last = kept.back();
      if (last.bold == span.bold && last.italic == span.italic &&
          last.underline == span.underline && last.code == span.code && last.link == span.link) {
        last.text += span.text;
        continue;
      }
    }
    kept.push_back(std::move(span));
  }
  return kept;
}

// ---------------------------------------------------------------------------
// Block reading.

std::size_t indentation(std::string_view line) { return unicode::leading_white_space_bytes(line); }

// Drops leading white space of at most `limit` bytes; a character that would
// cross the limit stays with the content.
std::string deindent(std::string_view line, std::size_t limit) {
  std::size_t cut = 0;
  while (cut < line.size()) {
    std::size_t next = cut;
    if (!unicode::is_white_space(unicode::decode_next(line, next)) || next > limit) break;
    cut = next;
  }
  return std::string(line.substr(cut));
}

bool only_chars(std::string_view s, std::string_view allowed) {
  return s.find_first_not_of(allowed) == std::string_view::npos;
}

std::string strip_quote_marker(std::string_view line) {
  std::string_view rest = unicode::trim_start(line);
  if (rest.starts_with("> ")) {
    rest.remove_prefix(2);
  } else if (rest.starts_with('>')) {
    rest.remove_prefix(1);
  }
  return std::string(unicode::trim(rest));
}

class BlockReader {
 public:
  BlockReader(const std::vector<std::string>& lines, unsigned depth)
      : lines_(lines), depth_(depth), blank_(lines.size()), next_non_blank_(lines.size() + 1) {
    const std::size_t n = lines.size();
    next_non_blank_[n] = n;
    for (std::size_t i = n; i-- > 0;) {
      blank_[i] = unicode::is_blank(lines[i]);
      next_non_blank_[i] = blank_[i] ? next_non_blank_[i + 1] : i;
    }
  }

  std::vector<Block> read() {
    std::vector<Block> blocks;
    const std::size_t n = lines_.size();
    std::size_t pos = 0;
    while (pos < n) {
      const std::string& line = lines_[pos];
      if (blank_[pos]) {
        ++pos;
      } else if (auto fence = code_fence_start(line)) {
        pos = read_fenced_code(pos, *fence, blocks);
      } else if (auto h = heading(line)) {
        blocks.push_back(Block{Block::Heading{h->level, parse_inline(h->text)}});
        ++pos;
      } else if (is_thematic_break(line)) {
        ++pos;
      } else if (std::size_t after = read_table(pos, blocks); after != pos) {
        pos = after;
      } else if (auto marker = list_marker(line); marker && depth_ < kMaxListDepth) {
        pos = read_list(pos, *marker, blocks);
      } else {
        pos = read_paragraph(pos, blocks);
      }
    }
    return blocks;
  }

 private:
  std::size_t read_fenced_code(std::size_t pos, const Fence& fence, std::vector<Block>& blocks) {
    const std::size_t n = lines_.size();
    std::size_t j = pos + 1;
    for (; j < n; ++j) {
      const std::string_view t = unicode::trim(lines_[j]);
      if (t.size() >= fence.length && only_chars(t, std::string_view(&fence.ch, 1))) break;
    }
    std::string code;
    for (std::size_t k = pos + 1; k < j; ++k) {
      if (k > pos + 1) code += '\n';
      code += lines_[k];
    }
    blocks.push_back(Block{Block::CodeBlock{fence.info, std::move(code)}});
    return j < n ? j + 1 : n;
  }

  // Gives pos unchanged when the line does not start a table.
  std::size_t read_table(std::size_t pos, std::vector<Block>& blocks) {
    const std::size_t n = lines_.size();
    if (pos + 1 >= n || lines_[pos].find('|') == std::string::npos) return pos;
    const std::string_view delimiter = unicode::trim(lines_[pos + 1]);
    if (delimiter.find('-') == std::string_view::npos ||
        delimiter.find('|') == std::string_view::npos) {
      return pos;
    }
    for (const std::string& cell : split_table_row(delimiter)) {
      if (cell.empty() || cell.find('-') == std::string::npos || !only_chars(cell, "-: "))
        return pos;
    }
    const auto cells_of = [](std::string_view line) {
      std::vector<TableCell> cells;
      for (const std::string& cell : split_table_row(line))
        cells.push_back(TableCell{parse_inline(cell)});
      return cells;
    };
    Block::Table table;
    table.header = cells_of(lines_[pos]);
    std::size_t j = pos + 2;
    for (; j < n && !blank_[j] && lines_[j].find('|') != std::string::npos; ++j) {
      table.rows.push_back(TableRow{cells_of(lines_[j])});
    }
    blocks.push_back(Block{std::move(table)});
    return j;
  }

  std::size_t read_list(std::size_t pos, const ListMarker& first, std::vector<Block>& blocks) {
    const std::size_t n = lines_.size();
    const std::size_t base = first.indent;
    std::vector<ListItem> items;
    while (pos < n) {
      const auto marker = list_marker(lines_[pos]);
      if (!marker || marker->indent != base || marker->ordered != first.ordered) break;
      std::vector<std::string> item_lines;
      item_lines.push_back(lines_[pos].substr(marker->content_column));
      ++pos;
      while (pos < n) {
        if (blank_[pos]) {
          const std::size_t next = next_non_blank_[pos];
          if (next < n && indentation(lines_[next]) > base) {
            item_lines.emplace_back();
            ++pos;
            continue;
          }
          break;
        }
        const std::size_t indent = indentation(lines_[pos]);
        if (indent <= base) break;  // no lazy continuation
        item_lines.push_back(deindent(lines_[pos], std::min(indent, marker->content_column)));
        ++pos;
      }
      items.push_back(ListItem{BlockReader(item_lines, depth_ + 1).read()});

      if (pos < n && blank_[pos]) {
        const std::size_t next = next_non_blank_[pos];
        if (next >= n) break;
        const auto next_marker = list_marker(lines_[next]);
        if (!next_marker || next_marker->indent < base || next_marker->ordered != first.ordered)
          break;
        pos = next;
      }
    }
    if (first.ordered) {
      blocks.push_back(Block{Block::OrderedList{std::move(items)}});
    } else {
      blocks.push_back(Block{Block::BulletList{std::move(items)}});
    }
    return pos;
  }

  std::size_t read_paragraph(std::size_t pos, std::vector<Block>& blocks) {
    const std::size_t n = lines_.size();
    std::string text = strip_quote_marker(lines_[pos]);
    std::size_t j = pos + 1;
    for (; j < n; ++j) {
      const std::string& line = lines_[j];
      if (blank_[j] || heading(line) || list_marker(line) || code_fence_start(line) ||
          is_thematic_break(line)) {
        break;
      }
      text += ' ';
      text += strip_quote_marker(line);
    }
    blocks.push_back(Block{Block::Paragraph{parse_inline(text)}});
    return j;
  }

  const std::vector<std::string>& lines_;
  unsigned depth_;
  std::vector<bool> blank_;
  std::vector<std::size_t> next_non_blank_;
};

}  // namespace

rich_text::PasteDocument markdown_to_document(std::string_view markdown) {
  if (markdown.size() > kMaxInputBytes) return {};
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < markdown.size() && markdown[end] != '\n' && markdown[end] != '\r') ++end;
    if (end == markdown.size()) end = std::string_view::npos;
    const std::string_view raw =
        markdown.substr(start, end == std::string_view::npos ? end : end - start);
    std::string line;
    if (raw.find('\t') == std::string_view::npos) {
      line.assign(raw);
    } else {
      line.reserve(raw.size() + 8);
      for (char ch : raw) {
        if (ch == '\t') {
          line.append(4, ' ');
        } else {
          line += ch;
        }
      }
    }
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
    if (markdown[end] == '\r' && start < markdown.size() && markdown[start] == '\n') ++start;
  }
  return rich_text::PasteDocument{parse_blocks(lines)};
}

std::vector<Block> parse_blocks(const std::vector<std::string>& lines) {
  return BlockReader(lines, 0).read();
}

std::vector<InlineSpan> parse_inline(std::string_view text) {
  const std::u32string chars = unicode::to_scalars(text);
  std::vector<InlineSpan> spans;
  InlineReader(chars, spans).read(0, chars.size(), InlineStyle{}, 0);
  return tidy(std::move(spans));
}

std::optional<Heading> heading(std::string_view line) {
  const std::string_view rest = unicode::trim_start(line);
  std::size_t hashes = 0;
  while (hashes < rest.size() && hashes < 7 && rest[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6) return std::nullopt;
  if (hashes < rest.size() && rest[hashes] != ' ') return std::nullopt;
  std::string_view text = unicode::trim(rest.substr(hashes));
  while (text.ends_with('#')) text.remove_suffix(1);
  return Heading{static_cast<std::uint8_t>(hashes), std::string(unicode::trim(text))};
}

std::optional<ListMarker> list_marker(std::string_view line) {
  const std::size_t indent = indentation(line);
  const std::string_view rest = line.substr(indent);
  if (rest.size() >= 2 && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+') && rest[1] == ' ') {
    return ListMarker{indent, false, indent + 2};
  }
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 10 && rest[digits] >= '0' && rest[digits] <= '9')
    ++digits;
  if (digits == 0 || digits > 9 || rest.size() < digits + 2) return std::nullopt;
  if ((rest[digits] != '.' && rest[digits] != ')') || rest[digits + 1] != ' ') return std::nullopt;
  return ListMarker{indent, true, indent + digits + 2};
}

std::optional<Fence> code_fence_start(std::string_view line) {
  const std::string_view rest = unicode::trim_start(line);
  for (char ch : {'`', '~'}) {
    std::size_t run = 0;
    while (run < rest.size() && rest[run] == ch) ++run;
    if (run >= 3) {
      const std::string_view info = unicode::trim(rest.substr(run));
      return Fence{ch, run, info.empty() ? std::nullopt : std::optional<std::string>(info)};
    }
  }
  return std::nullopt;
}

bool is_thematic_break(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  if (t.size() < 3) return false;  // only ASCII can pass below, so bytes are characters
  for (char ch : {'-', '*', '_'}) {
    const char allowed[] = {ch, ' ', '\0'};
    if (only_chars(t, allowed) && std::count(t.begin(), t.end(), ch) >= 3) return true;
  }
  return false;
}

std::vector<std::string> split_table_row(std::string_view line) {
  std::string_view t = unicode::trim(line);
  if (t.starts_with('|')) t.remove_prefix(1);
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char ch = t[i];
    if (ch == '\\' && i + 1 < t.size() &&
        unicode::is_ascii_punctuation(static_cast<unsigned char>(t[i + 1]))) {
      // Rows are split before inline reading, so "\|" is taken here: it is a
      // pipe in the cell, inside a code span too ("| `a \| b` |"), where no
      // other spelling of a pipe exists. Every other escape keeps its
      // backslash for the inline reader, which drops it in text and keeps it
      // in code spans, as a paragraph would.
      if (t[i + 1] != '|') cell += ch;
      cell += t[i + 1];
      ++i;
    } else if (ch == '|') {
      if (i + 1 == t.size()) break;  // the closing pipe of the row
      cells.emplace_back(unicode::trim(cell));
      cell.clear();
    } else {
      cell += ch;
    }
  }
  cells.emplace_back(unicode::trim(cell));
  return cells;
}

std::optional<Link> link_at(std::u32string_view chars, std::size_t index) {
  const std::size_t n = chars.size();
  if (index >= n || chars[index] != U'[') return std::nullopt;
  const auto escaped = [&](std::size_t j) {
    return chars[j] == U'\\' && j + 1 < n && unicode::is_ascii_punctuation(chars[j + 1]);
  };
  const auto partner = [&](std::size_t open, char32_t opening, char32_t closing) -> std::size_t {
    std::size_t depth = 0;
    for (std::size_t j = open; j < n; ++j) {
      if (escaped(j)) {
        ++j;
      } else if (chars[j] == opening) {
        ++depth;
      } else if (chars[j] == closing && --depth == 0) {
        return j;
      }
    }
    return kNone;
  };
  const std::size_t close = partner(index, U'[', U']');
  if (close == kNone || close + 1 >= n || chars[close + 1] != U'(') return std::nullopt;
  const std::size_t close_paren = partner(close + 1, U'(', U')');
  if (close_paren == kNone) return std::nullopt;
  std::size_t a = close + 2;
  while (a < close_paren && is_ws(chars[a])) ++a;
  std::size_t z = a;
  while (z < close_paren && !is_ws(chars[z])) ++z;
  if (z == a) return std::nullopt;
  return Link{std::u32string(chars.substr(index + 1, close - index - 1)),
              unicode::to_utf8(chars.substr(a, z - a)), close_paren + 1};
}

}  // namespace text::markdown

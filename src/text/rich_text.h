// The formatted-paste document and its three renderings.
//
//   rich_text::PasteDocument doc = markdown::markdown_to_document(answer);
//   auto kind = rich_text::classify_target_app(app_name);
//   std::string plain = doc.render_plain_text(app_name);   // "public.utf8-plain-text"
//   if (!rich_text::is_plain_only(kind) && !doc.blocks.empty()) {
//     std::string html = doc.render_html();               // "public.html"
//     std::string rtf = doc.render_rtf(app_name);         // "public.rtf"
//   }
//
// Documents are plain values that own their contents (a tree without sharing
// or cycles); every function here is pure and may run on any thread. Strings
// are UTF-8. The application name is the frontmost application's display name
// ("Unknown App" when it could not be named).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace text::rich_text {

// One run of uniformly styled text. `text` never holds markup.
struct InlineSpan {
  std::string text;
  std::optional<std::string> link;  // target address when the run is part of a link
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool code = false;  // inline code (monospaced)

  bool operator==(const InlineSpan&) const = default;
};

struct TableCell {
  std::vector<InlineSpan> spans;
  bool operator==(const TableCell&) const = default;
};

struct TableRow {
  std::vector<TableCell> cells;  // rows of one table may differ in length
  bool operator==(const TableRow&) const = default;
};

struct Block;

// Normally a paragraph (or heading) followed by nested lists and further
// paragraphs; may be empty.
struct ListItem {
  std::vector<Block> blocks;
  bool operator==(const ListItem&) const;
};

struct Block {
  struct Paragraph {
    std::vector<InlineSpan> spans;
    bool operator==(const Paragraph&) const = default;
  };
  struct Heading {
    std::uint8_t level = 1;  // the Markdown reader gives 1..6; renderers clamp
    std::vector<InlineSpan> spans;
    bool operator==(const Heading&) const = default;
  };
  struct BulletList {
    std::vector<ListItem> items;
    bool operator==(const BulletList&) const = default;
  };
  // Numbered from 1 by every renderer; no start number is kept.
  struct OrderedList {
    std::vector<ListItem> items;
    bool operator==(const OrderedList&) const = default;
  };
  struct Table {
    std::vector<TableCell> header;  // may be empty
    std::vector<TableRow> rows;
    bool operator==(const Table&) const = default;
  };
  struct CodeBlock {
    std::optional<std::string> language;  // the fence's info text; no renderer uses it
    std::string code;                     // lines separated by a line feed
    bool operator==(const CodeBlock&) const = default;
  };

  // The alternative's index is the block's fixed tag (0 to 5).
  using Value = std::variant<Paragraph, Heading, BulletList, OrderedList, Table, CodeBlock>;
  Value value;

  bool operator==(const Block&) const = default;
};

inline bool ListItem::operator==(const ListItem& other) const { return blocks == other.blocks; }

// The class of the paste target; the numbers are fixed.
enum class TargetAppKind : std::uint8_t {
  Document = 0,
  Browser = 1,
  Chat = 2,
  CodeEditor = 3,
  Terminal = 4,
  Unknown = 5,
};

// Code editors and terminals receive plain text only.
bool is_plain_only(TargetAppKind kind);

// Sorts the target by its application name: white space trimmed, A..Z
// lower-cased, "unknown app" and the empty name are Unknown, otherwise the
// first group in the order Terminal, CodeEditor, Chat, Browser, Document with
// a fragment contained in the name decides (so "Archive Utility" is a Browser
// through "arc"); no hit is Unknown.
TargetAppKind classify_target_app(std::string_view app_name);

struct PasteDocument {
  std::vector<Block> blocks;  // empty is a valid, empty document

  // Blocks separated by blank lines, "• " bullets ("- " for a Terminal
  // target), tables as padded pipe rows; trailing white space trimmed. A
  // table whose padding would multiply its text many times over (one wide
  // cell above thousands of short rows) keeps each row's own cells unpadded,
  // and its RTF rows list only their own cell boundaries.
  std::string render_plain_text(std::string_view app_name) const;
  // A whole HTML document with inline styles and no line breaks of its own.
  // Only http, https and mailto links become "<a>" elements; a link to any
  // other address keeps just its text.
  std::string render_html() const;
  // A whole RTF document (Helvetica for text, Menlo for code).
  std::string render_rtf(std::string_view app_name) const;

  bool operator==(const PasteDocument&) const = default;
};

struct PastePayload {
  std::string plain;  // may be empty when a document is present
  std::optional<PasteDocument> document;

  // `plain` unchanged when it holds anything but white space, else the
  // document's plain rendering for that application, else "".
  std::string fallback_plain_text(std::string_view app_name) const;
};

// Whether a link address may become a clickable link in a rendering: an
// http:, https: or mailto: address (scheme in any letter case).
bool is_safe_link(std::string_view address);

// Building blocks of the whole-document renderings. Depth is 0 for the blocks
// of a document and one more for blocks nested in a list item; outputs are
// appended to.
void render_block_plain(const Block& block, TargetAppKind kind, unsigned depth, std::string& out);
void render_list_item_plain(const ListItem& item, TargetAppKind kind, unsigned depth, bool ordered,
                            std::size_t number, std::string& out);
void render_block_rtf(const Block& block, TargetAppKind kind, unsigned depth, std::string& out);
void render_list_item_rtf(const ListItem& item, TargetAppKind kind, unsigned depth, bool ordered,
                          std::size_t number, std::string& out);

}  // namespace text::rich_text

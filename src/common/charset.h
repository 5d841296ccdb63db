// Text of a reply body in whatever encoding its sender chose: the labels of
// the WHATWG Encoding Standard (what a Content-Type's charset parameter may
// say) and ICU's converters (the C library's iconv for the few encodings the
// system's ICU data leaves out), so a body ends up as UTF-8.
//
//   auto text = common::charset::decode_body(bytes, head.values("content-type"));
//   // "application/json; charset=ISO-8859-1" and "Z\xFCrich" -> "Zürich"
//
// Rules of decode_body: a leading byte-order mark of UTF-8, UTF-16LE or
// UTF-16BE names the encoding and is removed; otherwise the charset parameter
// of the first Content-Type value, when it is a known label; otherwise UTF-8.
// Byte sequences that are not valid in the encoding become U+FFFD, so the
// result is always valid UTF-8.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace common::charset {

// The encoding a label names, by its WHATWG name ("latin1" and "ISO-8859-1"
// -> "windows-1252"): the label with ASCII white space trimmed, compared
// without ASCII case. Nothing for a label of no encoding.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// Every label the table knows, lower case (for tests).
std::span<const std::pair<std::string_view, std::string_view>> labels();

// The value of the "charset" parameter of a Content-Type value (quotes and
// their escapes removed), or nothing.
std::optional<std::string> charset_parameter(std::string_view content_type);

// `bytes` in the encoding of that WHATWG name, as UTF-8. Fails (code
// "unknown_encoding") when no converter serves the name.
common::Result<std::string> decode(std::string_view bytes, std::string_view encoding);

// A reply body as UTF-8, by the rules above. `content_types`: the reply's
// Content-Type values, in order.
common::Result<std::string> decode_body(std::string_view bytes, std::span<const std::string_view> content_types);

}  // namespace common::charset

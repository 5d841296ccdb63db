/*
 * Finds a path in the embedded table by binary search and unpacks its brotli stream into a new
 * string; a suffix table separately maps paths to content types. Neither function keeps state
 * between calls.
 */
#include "host/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace host {

std::optional<std::string> read_asset(const EmbeddedFiles& files, std::string_view path) {
  if (files.files == nullptr || files.count == 0) return std::nullopt;
  const EmbeddedFile* begin = files.files;
  const EmbeddedFile* end = files.files + files.count;
  // Binary search needs the table in bytewise path order; out of order, files that are present
  // could be missed.
  const EmbeddedFile* it = std::lower_bound(
      begin, end, path, [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  // The search yields the first path not less than the wanted one, so "/b" may land on "/c".
  if (it == end || std::string_view(it->path) != path) return std::nullopt;

  std::string out(it->original_size, '\0');
  size_t out_size = out.size();
  BrotliDecoderResult r = BrotliDecoderDecompress(
      it->compressed_size, files.blob + it->offset, &out_size,
      reinterpret_cast<uint8_t*>(out.data()));
  // out_size went in as the buffer's capacity and came back as the bytes written, so a stream
  // shorter than recorded fails too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != it->original_size) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Kind {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Kind KINDS[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  for (const auto& k : KINDS) {
    // The size check keeps the subtraction from wrapping. Case matters: "/a.PNG" gets the fallback
    // type.
    if (path.size() >= k.ext.size() && path.substr(path.size() - k.ext.size()) == k.ext) {
      return k.type;
    }
  }
  return "application/octet-stream";
}

}  // namespace host

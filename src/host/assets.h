// The front end compiled into the program.
//
// tools/embed_assets.cpp turns the built front end into a table of brotli
// streams, sorted by path. Start-up takes the table from compiled_in_files()
// and hands it, unchanged, through the configuration to the bridge, which
// serves files from memory:
//
//   auto files = host::compiled_in_files();
//   if (auto body = host::read_asset(files, "/index.html")) serve(*body);
//
// The table is immutable and may be read from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct EmbeddedFile {
  const char* path;       // with a leading "/", e.g. "/assets/index-3f2a.js"
  size_t offset;          // into the blob
  size_t compressed_size; // bytes of the brotli stream
  size_t original_size;   // bytes once decompressed
};

struct EmbeddedFiles {
  const EmbeddedFile* files = nullptr;  // sorted by path
  size_t count = 0;
  const unsigned char* blob = nullptr;
};

// Defined by the generated source of the program; tests build their own tables.
EmbeddedFiles compiled_in_files();

// The decompressed bytes of `path`, or nothing when the table has no such file
// or its stream is damaged.
std::optional<std::string> read_asset(const EmbeddedFiles& files, std::string_view path);

// What one window's page may reach beyond its own origin, added to the
// sources of the content-security policy its page is served with (each entry
// one source expression: "https:", "https://speed.example.com").
struct PageSources {
  std::vector<std::string> images;
  std::vector<std::string> connect;
};

// Content type for a served path, by extension ("text/html; charset=utf-8", ...).
std::string_view content_type_for(std::string_view path);

}  // namespace host

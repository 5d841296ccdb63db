// A catalogue of small files with the compiled-in ids, for tests that
// download, verify, unpack or remove packs without gigabytes: every manifest
// entry of the real catalogue (this build's runtime included) with a few
// bytes of content, its true size and SHA-256, and addresses on a loopback
// server; the four real pipelines plus two of the kinds no shipped pipeline
// uses.
//
//   auto small = testkit::small_catalogue({.base_url = server.base_url()});
//   offline::EngineOptions options{.catalogue = small.catalogue};
//   server.serve(small.contents.at("speech-small"));          // what a download should get
//   testkit::put_pack(root, small, "essential-quick");         // or lay the files out as downloaded
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "offline/catalogue.h"

namespace testkit {

// The two test pipelines (after the real four, in this order).
inline constexpr const char* CHUNKED_TEST_PIPELINE = "test-chunked";  // chunked: speech-small + projector-small
inline constexpr const char* WHISPER_TEST_PIPELINE = "test-whisper";  // whisper: "whisper-base" alone
inline constexpr const char* WHISPER_TEST_MODEL = "whisper-base";

struct SmallCatalogueOptions {
  std::string base_url = "http://127.0.0.1:9";  // primary addresses: <base>/v1/<sha256>/<id>
  std::optional<std::string> fallback_base;     // fallbacks <fallback>/<id>; nothing: none
  std::map<std::string, std::string> contents;  // an id's content ("<id> test file\n" when not given)
  bool test_pipelines = true;                   // add the chunked and whisper pipelines
};

struct SmallCatalogue {
  std::shared_ptr<const offline::Catalogue> catalogue;
  std::map<std::string, std::string> contents;  // every manifest id's content
  std::string manifest_json;
  std::string pipelines_json;
};

SmallCatalogue small_catalogue(const SmallCatalogueOptions& options = {});

// Writes the pack's files into `root` as a finished download leaves them
// (the file, no marker).
void put_pack(const std::filesystem::path& root, const SmallCatalogue& catalogue, const std::string& pack);

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string& bytes);

}  // namespace testkit

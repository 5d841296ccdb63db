/*
 * Builds a catalogue with the built-in ids but tiny contents, and lays its packs out on disk.
 * small_catalogue derives each entry's size, hash and address from the content it chose, then
 * passes the JSON through the same parser that reads catalogues elsewhere in the program's offline
 * code. put_pack writes those same contents, so the files agree with the manifest.
 */
#include "support/test_catalogue.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace testkit {

// Each byte gives two digits, high half first, so 0x0f becomes "0f" with its zero kept; the 32
// bytes of a digest make 64 digits.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

SmallCatalogue small_catalogue(const SmallCatalogueOptions& options) {
  auto real = offline::Catalogue::builtin();
  std::vector<offline::PackFile> entries = real->manifest();
  // The whisper test pipeline added below names this model, so the manifest entry and the pipeline
  // depend on the same option.
  if (options.test_pipelines) entries.push_back({.id = WHISPER_TEST_MODEL});
  SmallCatalogue out;
  nlohmann::ordered_json manifest = nlohmann::ordered_json::array();
  for (const auto& f : entries) {
    // An id given with an empty string keeps that empty content. Without one, "speech-small" gets
    // "speech-small test file\n", which is 23 bytes.
    auto given = options.contents.find(f.id);
    const std::string content = given != options.contents.end() ? given->second : f.id + " test file\n";
    const std::string sha = sha256_hex(content);
    out.contents[f.id] = content;
    // Size and hash describe the small content, while the archive mark is copied from the real
    // entry. The default content is plain text even then, so a test that unpacks must supply a
    // real archive in `contents`.
    nlohmann::ordered_json entry = {{"id", f.id},
                                    {"url", options.base_url + "/v1/" + sha + "/" + f.id},
                                    {"bytes", content.size()},
                                    {"sha256", sha},
                                    {"archive", f.archive ? nlohmann::ordered_json(*f.archive) : nullptr}};
    entry["fallback_url"] = options.fallback_base ? nlohmann::ordered_json(*options.fallback_base + "/" + f.id)
                                                  : nlohmann::ordered_json(nullptr);
    manifest.push_back(entry);
  }
  nlohmann::json pipelines = nlohmann::json::parse(offline::builtin_pipelines_json());
  // Appended after the built-in pipelines, which keeps their order and positions unchanged.
  if (options.test_pipelines) {
    pipelines.push_back({{"id", CHUNKED_TEST_PIPELINE}, {"kind", "chunked"}, {"speech", "speech-small"},
                         {"projector", "projector-small"}, {"cleanup", nullptr}, {"minimumMemoryGiB", 8},
                         {"availableMemoryGiB", 3}, {"maxSeconds", 120}});
    pipelines.push_back({{"id", WHISPER_TEST_PIPELINE}, {"kind", "whisper"}, {"speech", WHISPER_TEST_MODEL},
                         {"projector", nullptr}, {"cleanup", nullptr}, {"minimumMemoryGiB", 8},
                         {"availableMemoryGiB", 2}, {"maxSeconds", 60}});
  }
  out.manifest_json = manifest.dump(2);
  out.pipelines_json = pipelines.dump(2);
  // The runtime id comes from the real catalogue, matching the entries copied from it. A parse
  // failure throws, so no caller receives a null catalogue.
  auto parsed = offline::Catalogue::parse(out.manifest_json, out.pipelines_json, real->runtime_id());
  if (!parsed) throw std::runtime_error("the small catalogue does not read: " + parsed.error().message);
  out.catalogue = std::make_shared<const offline::Catalogue>(std::move(*parsed));
  return out;
}

// Throws for an unknown pack, and also, through at(), when `contents` lacks one of its files. Each
// file is named by its id directly under `root`.
void put_pack(const std::filesystem::path& root, const SmallCatalogue& catalogue, const std::string& pack) {
  auto files = catalogue.catalogue->pack_files(pack);
  if (!files) throw std::runtime_error("no such pack: " + pack);
  for (const auto& f : *files) write_file(root / f.id, catalogue.contents.at(f.id));
}

}  // namespace testkit

// Pack setup bench: how fast a model file comes down and is proven, and how
// fast the runtime archive unpacks.
//
//   build-test/bench/bench_pack_download [download_mib=1024] [rounds=3]
//
// download_verify_mb_s: offline::download_file of one file from the test
// kit's loopback HTTPS download host (TLS with the test CA), the body
// streamed from a sparse file of download_mib MiB: the transfer, SHA-256 of
// every byte while it streams, the writes of the partial file, the final
// check, the rename and the marker; the best of the rounds. References in
// the same run: loopback_https_mb_s (the same transfer, the bytes dropped)
// and sha256_mb_s (SHA-256 of the same bytes in memory).
//
// unpack_mb_s: offline::unpack of a runtime archive shaped like the server's
// release (a gzip-compressed tar of 40 programs and libraries, 56 MB
// unpacked, about a third of that compressed, three library link chains),
// counted in unpacked bytes; the median over ten. Reference: gunzip_mb_s,
// reading the same archive through libarchive without writing anything.
//
// MB is 1,000,000 bytes. The files go to the temporary folder.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/http_client.h"
#include "common/sha256.h"
#include "offline/download.h"
#include "offline/unpack.h"
#include "support/archive_builder.h"
#include "support/file_server.h"
#include "support/temp_dir.h"
#include "support/tls_test_ca.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
double mb_s(uint64_t bytes, double seconds) { return double(bytes) / 1e6 / seconds; }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Bytes that compress about as well as compiled programs do (some 3:1):
// runs of random bytes between runs of repeated ones.
std::string program_like(size_t n, std::mt19937_64& rng) {
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    const size_t random_run = 64 + rng() % 192;
    for (size_t i = 0; i < random_run && s.size() < n; ++i) s.push_back(static_cast<char>(rng()));
    const size_t repeat_run = 128 + rng() % 384;
    const char c = static_cast<char>(rng() % 4);
    s.append(std::min(repeat_run, n - s.size()), c);
  }
  return s;
}

std::vector<testkit::ArchiveItem> runtime_items(uint64_t* unpacked) {
  std::mt19937_64 rng(11);
  std::vector<testkit::ArchiveItem> items = {testkit::ArchiveItem::dir("build/"),
                                             testkit::ArchiveItem::dir("build/bin/")};
  *unpacked = 0;
  auto add = [&](const std::string& name, size_t bytes) {
    items.push_back(testkit::ArchiveItem::file("build/bin/" + name, program_like(bytes, rng), 0755));
    *unpacked += bytes;
  };
  add("llama-server", 6'000'000);
  add("libllama.so.0.0.1", 9'000'000);
  add("libggml-base.so.0.0.1", 3'000'000);
  add("libggml.so.0.0.1", 1'000'000);
  for (int i = 0; i < 10; ++i) add("libggml-cpu-variant" + std::to_string(i) + ".so", 2'000'000);
  for (int i = 0; i < 26; ++i) add("llama-tool-" + std::to_string(i), 650'000);
  for (const char* lib : {"libllama.so", "libggml-base.so", "libggml.so"}) {
    const std::string name(lib);
    items.push_back(testkit::ArchiveItem::symlink("build/bin/" + name + ".0", name + ".0.0.1"));
    items.push_back(testkit::ArchiveItem::symlink("build/bin/" + name, name + ".0"));
  }
  *unpacked += 2 * (9'000'000 + 3'000'000 + 1'000'000);  // the links become copies
  return items;
}

double gunzip_seconds(const fs::path& archive_path) {
  const auto start = Clock::now();
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_open_filename(a.get(), archive_path.c_str(), 32 * 1024);
  archive_entry* e = nullptr;
  while (archive_read_next_header(a.get(), &e) == ARCHIVE_OK) {
    const void* block;
    size_t size;
    la_int64_t offset;
    while (archive_read_data_block(a.get(), &block, &size, &offset) == ARCHIVE_OK) {
    }
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const uint64_t bytes = mib * 1024 * 1024;

  testkit::TempDir dir;
  testkit::TlsTestCa ca;
  testkit::FileServer host(ca);
  const fs::path body = dir.path() / "body";
  { std::ofstream touch(body, std::ios::binary); }
  fs::resize_file(body, bytes);  // sparse: zeros that cost no disk
  host.put_file("/v1/model", body);

  // SHA-256 of the same bytes in memory (also the catalogue's digest).
  common::Sha256 zeros;
  const std::string block(8 * 1024 * 1024, '\0');
  const auto hash_start = Clock::now();
  for (uint64_t done = 0; done < bytes; done += block.size()) {
    zeros.update(block.data(), static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - done)));
  }
  const double sha_s = seconds_since(hash_start);
  const std::string digest = zeros.hex();

  offline::EngineOptions options;
  options.download.ca_file = ca.ca_file().string();
  offline::EngineState engine(options);
  offline::SetupScope scope(engine, engine.generation());
  const offline::PackFile entry{.id = "speech-large", .url = host.url("/v1/model"), .bytes = bytes, .sha256 = digest};

  // The transfer alone.
  double transfer_s = 1e9;
  for (int r = 0; r < rounds; ++r) {
    common::http::ClientOptions o;
    o.ca_file = ca.ca_file().string();
    o.receive_buffer_bytes = 512 * 1024;
    auto client = common::http::Client::create(o);
    common::http::Request req;
    req.url = entry.url;
    uint64_t got = 0;
    common::http::Handlers h;
    h.on_body = [&](std::string_view chunk) {
      got += chunk.size();
      return common::http::Flow::Continue;
    };
    const auto start = Clock::now();
    auto out = client->send(req, h);
    const double s = seconds_since(start);
    if (!out || got != bytes) {
      std::fprintf(stderr, "transfer failed\n");
      return 1;
    }
    transfer_s = std::min(transfer_s, s);
  }

  double download_s = 1e9;
  const fs::path target = dir.path() / "speech-large";
  for (int r = 0; r < rounds; ++r) {
    std::error_code ec;
    fs::remove(target, ec);
    fs::remove(offline::derived_path(target, "verified"), ec);
    const auto start = Clock::now();
    auto st = offline::download_file(scope, engine.options().download, entry, target, 0);
    const double s = seconds_since(start);
    if (!st) {
      std::fprintf(stderr, "download failed: %s\n", st.error().message.c_str());
      return 1;
    }
    download_s = std::min(download_s, s);
  }
  std::error_code ec;
  fs::remove(target, ec);

  // Unpacking the runtime archive.
  uint64_t unpacked = 0;
  const fs::path archive_path = dir.path() / "standard-linux-x86_64";
  testkit::write_file(archive_path, testkit::tar_gz(runtime_items(&unpacked)));
  const uint64_t archive_bytes = fs::file_size(archive_path);
  std::vector<double> unpack_s, gunzip_s;
  for (int r = 0; r < 10; ++r) {
    gunzip_s.push_back(gunzip_seconds(archive_path));
    const auto start = Clock::now();
    auto st = offline::unpack(archive_path, dir.path() / "runtime", "tgz");
    unpack_s.push_back(seconds_since(start));
    if (!st) {
      std::fprintf(stderr, "unpack failed: %s\n", st.error().message.c_str());
      return 1;
    }
  }
  if (!offline::verify_runtime(dir.path() / "runtime")) return 1;

  std::printf("download %llu MiB, best of %d; runtime archive %.1f MB unpacking to %.1f MB\n",
              static_cast<unsigned long long>(mib), rounds, archive_bytes / 1e6, unpacked / 1e6);
  std::printf("figure sha256_mb_s %.0f MB/s\n", mb_s(bytes, sha_s));
  std::printf("figure loopback_https_mb_s %.0f MB/s\n", mb_s(bytes, transfer_s));
  std::printf("figure download_verify_mb_s %.0f MB/s\n", mb_s(bytes, download_s));
  std::printf("figure gunzip_mb_s %.0f MB/s\n", mb_s(unpacked, median(gunzip_s)));
  std::printf("figure unpack_mb_s %.0f MB/s\n", mb_s(unpacked, median(unpack_s)));
  return 0;
}

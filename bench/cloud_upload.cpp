// Cloud upload bench: how fast a recording goes to cloud transcription and
// how little memory that takes, and the same for its FLAC encoding.
//
//   build-test/bench/bench_cloud_upload [mb=200] [rounds=3]
//
// The recording is a 16 kHz mono WAV of `mb` MB (a tone with noise, written
// to the temporary folder, so it is read from the page cache as a finished
// recording would be). It is sent by import::transcribe_in_cloud to the test
// kit's loopback maker API (TLS with the test CA, the bodies counted and
// hashed, not kept), in parts above 100 MiB, through the account gateway's
// client. The server runs in this process.
//
// Figures, with references from the same run:
//   upload_mb_s              the whole transcription, first byte to transcript; the best of the rounds
//   loopback_https_mb_s      the same bytes PUT to the same server by libcurl alone, from memory,
//                            in one request (reference: what the connection carries)
//   upload_rss_growth_mib    the process's peak resident memory during the first transcription
//                            over its resident memory just before it (after one of a 1 MB
//                            recording, which loads the libraries and sets up TLS)
//   flac_encode_x_realtime   import::FlacUpload::encode of the recording, seconds of audio per second
//   flac_rss_growth_mib      the same growth while encoding (after encoding the 1 MB one)
//
// MB is 1,000,000 bytes, MiB 1,048,576.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "account/account_gate.h"
#include "import/cloud_transcription.h"
#include "import/flac_upload.h"
#include "support/cloud_api.h"
#include "support/temp_dir.h"
#include "support/tls_test_ca.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* USER = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";
constexpr const char* CAPABILITY = "bench-capability";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
double mb_s(uint64_t bytes, double seconds) { return double(bytes) / 1e6 / seconds; }

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

// How far the resident memory rose above where it stood while `work` ran, in
// MiB; negative when the peak cannot be restarted.
double rss_growth_mib(const std::function<void()>& work) {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";  // the peak (VmHWM) starts again from now
  clear.close();
  const long before = status_kib("VmRSS");
  if (!clear || status_kib("VmHWM") > before + 1024) return -1;
  work();
  return std::max(0L, status_kib("VmHWM") - before) / 1024.0;
}

// A WAV of `bytes` bytes: a 440 Hz tone with noise, 16 kHz mono 16-bit.
void write_recording(const fs::path& path, uint64_t bytes) {
  const uint64_t samples = (bytes - 44) / 2;
  std::string h = "RIFF";
  auto le = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  le(36 + samples * 2, 4);
  h += "WAVEfmt ";
  le(16, 4), le(1, 2), le(1, 2), le(16000, 4), le(32000, 4), le(2, 2), le(16, 2);
  h += "data";
  le(samples * 2, 4);
  std::ofstream out(path, std::ios::binary);
  out << h;
  std::vector<int16_t> block(1 << 16);
  uint32_t noise = 1;
  for (uint64_t done = 0; done < samples;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), samples - done));
    for (size_t i = 0; i < n; ++i) {
      noise = noise * 1103515245 + 12345;
      block[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * double(done + i) / 16000) +
                                      static_cast<int>((noise >> 16) % 4001) - 2000);
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n * 2));
    done += n;
  }
}

// `bytes` bytes PUT by libcurl alone, read from a buffer in memory; seconds.
double raw_put_seconds(const std::string& url, const std::string& ca_file, uint64_t bytes) {
  struct Source {
    std::string block = std::string(1 << 20, 'x');
    uint64_t left;
  } source{.left = bytes};
  CURL* c = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  headers = curl_slist_append(headers, (std::string("Authorization: Bearer ") + CAPABILITY).c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(bytes));
  curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 262144L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_READDATA, &source);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, +[](char* buf, size_t size, size_t n, void* user) -> size_t {
    auto* s = static_cast<Source*>(user);
    const size_t take = static_cast<size_t>(std::min<uint64_t>({size * n, s->block.size(), s->left}));
    std::copy_n(s->block.data(), take, buf);
    s->left -= take;
    return take;
  });
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  const auto start = Clock::now();
  const CURLcode rc = curl_easy_perform(c);
  const double s = seconds_since(start);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) std::fprintf(stderr, "raw PUT failed: %s\n", curl_easy_strerror(rc));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const uint64_t bytes = mb * 1'000'000;

  testkit::TempDir dir;
  testkit::TlsTestCa ca;
  testkit::CloudApi cloud(ca);
  cloud.accept_capability(CAPABILITY);
  auto options = account::account_gate::default_client_options();
  options.ca_file = ca.ca_file().string();
  account::GatewayState gateway(options);
  account::account_gate::AccountGateConfig config;
  config.native_broker = true;
  config.user_id = USER;
  config.sorvane_api_url = cloud.maker_url();
  config.sorvane_capability = CAPABILITY;
  gateway.update(config);

  const fs::path recording = dir.path() / "audio.wav";
  write_recording(recording, bytes);
  const uint64_t duration_s = (bytes - 44) / 32000;

  // A small recording first, so that the libraries, the TLS set-up and the
  // server's threads are in place before anything is measured.
  const fs::path small = dir.path() / "small.wav";
  write_recording(small, 1'000'000);
  if (!import::transcribe_in_cloud(gateway, USER, {.path = small, .duration_s = 31})) return 1;
  if (!import::FlacUpload::encode(dir.path(), small)) return 1;

  double best_upload = 0;
  double growth = 0;
  for (int round = 0; round < rounds; ++round) {
    uint64_t last = 0;
    import::CloudOptions upload_options;
    upload_options.progress = [&](uint64_t done, uint64_t) { last = done; };
    common::Result<import::CloudTranscript> transcript = import::CloudTranscript{};
    double seconds = 0;
    const auto run = [&] {
      const auto start = Clock::now();
      transcript = import::transcribe_in_cloud(gateway, USER, {.path = recording, .duration_s = duration_s},
                                               upload_options);
      seconds = seconds_since(start);
    };
    if (round == 0) {
      growth = rss_growth_mib(run);
    } else {
      run();
    }
    if (!transcript || last != bytes) {
      std::fprintf(stderr, "the upload failed: %s\n", transcript ? "not every byte went" : transcript.error().message.c_str());
      return 1;
    }
    best_upload = std::max(best_upload, mb_s(bytes, seconds));
    std::fprintf(stderr, "round %d: %.1f MB/s\n", round + 1, mb_s(bytes, seconds));
  }

  cloud.server().sink_bodies("PUT", "/raw");
  double best_raw = 0;
  for (int round = 0; round < rounds; ++round) {
    best_raw = std::max(best_raw, mb_s(bytes, raw_put_seconds(cloud.maker_url() + "/raw", ca.ca_file().string(), bytes)));
  }

  double flac_seconds = 0;
  const double flac_growth = rss_growth_mib([&] {
    const auto start = Clock::now();
    auto upload = import::FlacUpload::encode(dir.path(), recording);
    flac_seconds = seconds_since(start);
    if (!upload) std::fprintf(stderr, "FLAC encoding failed: %s\n", upload.error().message.c_str());
  });

  std::printf("figure upload_mb_s %.1f MB/s\n", best_upload);
  std::printf("figure loopback_https_mb_s %.1f MB/s\n", best_raw);
  std::printf("figure upload_rss_growth_mib %.1f MiB\n", growth);
  std::printf("figure flac_encode_x_realtime %.1f x\n", double(duration_s) / flac_seconds);
  std::printf("figure flac_rss_growth_mib %.1f MiB\n", flac_growth);
  return 0;
}

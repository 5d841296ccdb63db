// The compiled-in catalogue: the file manifest and the pipelines table, as
// JSON text. The front end keeps an identical copy of the pipelines.
//
// The digests (and with them the primary addresses, which carry the digest)
// and the pinned revisions of the upstream addresses are data of a model
// release; they are filled in when a release is published. Until then every
// digest is zeros, which no download matches: a download is never accepted
// unverified.
#include "offline/catalogue.h"

namespace offline {

// The view points at a string literal, which lives as long as the program, so a caller may keep it
// without copying the text. Files are named by id: the speech, projector and cleanup members of
// the pipelines table hold ids listed here, so an id renamed here must be renamed there as well.
// One file can serve several pipelines: speech-small and projector-small belong to both
// essential-quick and enhanced-polished. The compiler sees only a string, so a missing comma or a
// misspelled id shows up no earlier than run time.
std::string_view builtin_manifest_json() {
  // The bytes member is an exact size, not an estimate: download_file stops a body that would pass
  // its entry's size and discards a finished one that falls short. For speech-small, byte
  // 804749249 would end the download. Three sizes (2165034944, 2473001920 and 3143656608) exceed
  // 2147483647, so a signed 32-bit count cannot hold them. The sha256 is compared as text with the
  // computed hex digest, so its letter case matters too. The fallback address is tried only when
  // the first gives no usable reply, and both are held to the same size and digest, so they must
  // serve identical bytes.
  return R"json([
  {
    "id": "speech-small",
    "url": "https://models.sorvane.com/v1/0000000000000000000000000000000000000000000000000000000000000000/Qwen3-ASR-0.6B-Q8_0.gguf",
    "bytes": 804749248,
    "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
    "archive": null,
    "fallback_url": "https://huggingface.co/ggml-org/Qwen3-ASR-0.6B-GGUF/resolve/0000000000000000000000000000000000000000/Qwen3-ASR-0.6B-Q8_0.gguf"
  },
  {
    "id": "projector-small",
    "url": "https://models.sorvane.com/v1/0000000000000000000000000000000000000000000000000000000000000000/mmproj-Qwen3-ASR-0.6B-Q8_0.gguf",
    "bytes": 214392480,
    "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
    "archive": null,
    "fallback_url": "https://huggingface.co/ggml-org/Qwen3-ASR-0.6B-GGUF/resolve/0000000000000000000000000000000000000000/mmproj-Qwen3-ASR-0.6B-Q8_0.gguf"
  },
  {
    "id": "speech-large",
    "url": "https://models.sorvane.com/v1/0000000000000000000000000000000000000000000000000000000000000000/Qwen3-ASR-1.7B-Q8_0.gguf",
    "bytes": 2165034944,
    "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
    "archive": null,
    "fallback_url": "https://huggingface.co/ggml-org/Qwen3-ASR-1.7B-GGUF/resolve/0000000000000000000000000000000000000000/Qwen3-ASR-1.7B-Q8_0.gguf"
  },
  {
    "id": "projector-large",
    "url": "https://models.sorvane.com/v1/0000000000000000000000000000000000000000000000000000000000000000/mmproj-Qwen3-ASR-1.7B-Q8_0.gguf",
    "bytes": 355709344,
    "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
    "archive": null,
    "fallback_url": "https://huggingface.co/ggml-org/Qwen3-ASR-1.7B-GGUF/resolve/0000000000000000000000000000000000000000/mmproj-Qwen3-ASR-1.7B-Q8_0.gguf"
  },
  {
    "id": "standard-macos-aarch64",
    "url": "https://models.sorvane.com/v1/0000000000000000000000000000000000000000000000000000000000000000/llama-b11040-bin-macos-arm64.tar.gz",
    "bytes": 11156518,
    "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
    "archive": "tgz",
    "fallback_url": "https://github.com/ggml-org/llama.cpp/releases/download/b11040/llama-b11040-bin-macos-arm64.tar.gz"
  },
  {
    "id": "standard-macos-x86_64",
    "url": "https://models.sorvane.com/v1/0000000000000000000000000000000000000000000000000000000000000000/llama-b11040-bin-macos-x64.tar.gz",
    "bytes": 11204932,
    "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
    "archive": "tgz",
    "fallback_url": "https://github.com/ggml-org/llama.cpp/releases/download/b11040/llama-b11040-bin-macos-x64.tar.gz"
  },
  {
    "id": "standard-windows-x86_64",
    "url": "https://models.sorvane.com/v1/0000000000000000000000000000000000000000000000000000000000000000/llama-b11040-bin-win-vulkan-x64.zip",
    "bytes": 31821107,
    "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
    "archive": "zip",
    "fallback_url": "https://github.com/ggml-org/llama.cpp/releases/download/b11040/llama-b11040-bin-win-vulkan-x64.zip"
  },
  {
    "id": "standard-windows-aarch64",
    "url": "https://models.sorvane.com/v1/0000000000000000000000000000000000000000000000000000000000000000/llama-b11040-bin-win-cpu-arm64.zip",
    "bytes": 12001111,
    "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
    "archive": "zip",
    "fallback_url": "https://github.com/ggml-org/llama.cpp/releases/download/b11040/llama-b11040-bin-win-cpu-arm64.zip"
  },
  {
    "id": "standard-linux-x86_64",
    "url": "https://models.sorvane.com/v1/0000000000000000000000000000000000000000000000000000000000000000/llama-b11040-bin-ubuntu-x64.tar.gz",
    "bytes": 16856201,
    "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
    "archive": "tgz",
    "fallback_url": "https://github.com/ggml-org/llama.cpp/releases/download/b11040/llama-b11040-bin-ubuntu-x64.tar.gz"
  },
  {
    "id": "standard-linux-aarch64",
    "url": "https://models.sorvane.com/v1/0000000000000000000000000000000000000000000000000000000000000000/llama-b11040-bin-ubuntu-arm64.tar.gz",
    "bytes": 13478160,
    "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
    "archive": "tgz",
    "fallback_url": "https://github.com/ggml-org/llama.cpp/releases/download/b11040/llama-b11040-bin-ubuntu-arm64.tar.gz"
  },
  {
    "id": "speed-sample",
    "url": "https://models.sorvane.com/v1/0000000000000000000000000000000000000000000000000000000000000000/jfk.wav",
    "bytes": 352078,
    "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
    "archive": null,
    "fallback_url": "https://raw.githubusercontent.com/ggml-org/whisper.cpp/0000000000000000000000000000000000000000/samples/jfk.wav"
  },
  {
    "id": "text-qwen4-q5",
    "url": "https://models.sorvane.com/v1/0000000000000000000000000000000000000000000000000000000000000000/Qwen3.5-4B-Q5_K_M.gguf",
    "bytes": 3143656608,
    "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
    "archive": null,
    "fallback_url": "https://huggingface.co/unsloth/Qwen3.5-4B-GGUF/resolve/0000000000000000000000000000000000000000/Qwen3.5-4B-Q5_K_M.gguf"
  },
  {
    "id": "audio-voxtral",
    "url": "https://models.sorvane.com/v1/0000000000000000000000000000000000000000000000000000000000000000/Voxtral-Mini-3B-2507-Q4_K_M.gguf",
    "bytes": 2473001920,
    "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
    "archive": null,
    "fallback_url": "https://huggingface.co/ggml-org/Voxtral-Mini-3B-2507-GGUF/resolve/0000000000000000000000000000000000000000/Voxtral-Mini-3B-2507-Q4_K_M.gguf"
  },
  {
    "id": "projector-voxtral",
    "url": "https://models.sorvane.com/v1/0000000000000000000000000000000000000000000000000000000000000000/mmproj-Voxtral-Mini-3B-2507-Q8_0.gguf",
    "bytes": 715714080,
    "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
    "archive": null,
    "fallback_url": "https://huggingface.co/ggml-org/Voxtral-Mini-3B-2507-GGUF/resolve/0000000000000000000000000000000000000000/mmproj-Voxtral-Mini-3B-2507-Q8_0.gguf"
  }
]
)json";
}

// Each entry ties what the user picks to manifest files: speech and projector always name one, and
// cleanup names one or is null. The files' sizes add up to what the models need on disk:
// essential-quick takes 804749248 + 214392480 = 1019141728 bytes, and enhanced-polished, which
// uses the same two files plus text-qwen4-q5, takes 1019141728 + 3143656608 = 4162798336 bytes.
// The runtime archive is not named here, since it depends on the platform and not on the pipeline.
// As with the manifest, the returned view stays valid for the whole run.
std::string_view builtin_pipelines_json() {
  // Only essential-natural has the kind "direct", and only enhanced-polished has a cleanup model,
  // so a change to how either is handled touches one entry. In each entry minimumMemoryGiB is
  // larger than availableMemoryGiB, for example 8 against 3 for essential-quick; the two are
  // separate limits and must not be swapped. The numbers in speed and memory go with their labels:
  // memory 3 reads "Higher" in both entries that have it, so change a number and its label
  // together. The models list is display text that repeats the chosen files by hand, so it must
  // follow when speech, projector or cleanup changes.
  return R"json([
  {
    "id": "essential-quick",
    "name": "Quick",
    "description": "Fast notes and replies, in your own words.",
    "models": [
      "Qwen3-ASR 0.6B Q8 + Q8 audio projector"
    ],
    "kind": "batch",
    "speech": "speech-small",
    "projector": "projector-small",
    "cleanup": null,
    "minimumMemoryGiB": 8,
    "availableMemoryGiB": 3,
    "maxSeconds": 120,
    "tier": "Essential",
    "speed": 5,
    "speedLabel": "Fastest",
    "memory": 1,
    "memoryLabel": "Light"
  },
  {
    "id": "essential-clear",
    "name": "Clear",
    "description": "Careful recognition. Your phrasing preserved.",
    "models": [
      "Qwen3-ASR 1.7B Q8 + Q8 audio projector"
    ],
    "kind": "batch",
    "speech": "speech-large",
    "projector": "projector-large",
    "cleanup": null,
    "minimumMemoryGiB": 8,
    "availableMemoryGiB": 4,
    "maxSeconds": 120,
    "tier": "Essential",
    "speed": 4,
    "speedLabel": "Very fast",
    "memory": 2,
    "memoryLabel": "Moderate"
  },
  {
    "id": "essential-natural",
    "name": "Natural",
    "description": "Everyday dictation with fewer fillers.",
    "models": [
      "Voxtral Mini 3B 2507 Q4_K_M + Q8 audio projector"
    ],
    "kind": "direct",
    "speech": "audio-voxtral",
    "projector": "projector-voxtral",
    "cleanup": null,
    "minimumMemoryGiB": 16,
    "availableMemoryGiB": 6,
    "maxSeconds": 120,
    "tier": "Essential",
    "speed": 3,
    "speedLabel": "Fast",
    "memory": 3,
    "memoryLabel": "Higher"
  },
  {
    "id": "enhanced-polished",
    "name": "Polished",
    "description": "Finished writing, even when you change your mind.",
    "models": [
      "Qwen3-ASR 0.6B Q8 + Q8 audio projector",
      "Qwen3.5-4B Q5_K_M"
    ],
    "kind": "batch",
    "speech": "speech-small",
    "projector": "projector-small",
    "cleanup": "text-qwen4-q5",
    "minimumMemoryGiB": 16,
    "availableMemoryGiB": 6,
    "maxSeconds": 120,
    "tier": "Enhanced",
    "speed": 2,
    "speedLabel": "More time",
    "memory": 3,
    "memoryLabel": "Higher"
  }
]
)json";
}

}  // namespace offline

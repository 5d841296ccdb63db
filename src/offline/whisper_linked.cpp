// whisper.cpp's C interface behind WhisperApi, where the build found the
// library (SORVANE_HAVE_WHISPER); elsewhere there is none.
#include "offline/codes.h"
#include "offline/whisper.h"

#if SORVANE_HAVE_WHISPER
#include <whisper.h>

#include <climits>
#endif

namespace offline {

#if SORVANE_HAVE_WHISPER
namespace {

// Both libraries require a callback of this shape, so an empty one is how their output is dropped.
void discard_log(enum ggml_log_level, const char*, void*) {}

// Sole owner of the raw whisper_context, which is freed when the last shared_ptr to this object
// goes; no run may still be using it then.
struct LinkedContext : WhisperApi::Context {
  explicit LinkedContext(whisper_context* c) : ctx(c) {}
  ~LinkedContext() override { whisper_free(ctx); }
  whisper_context* ctx;
};

// The data pointer is the one full sets as user data: the caller's Params::abort, borrowed and not
// copied, so it must outlive the run.
bool call_abort(void* data) { return (*static_cast<const std::function<bool()>*>(data))(); }

class LinkedWhisper : public WhisperApi {
 public:
  common::Result<std::shared_ptr<Context>> load(const std::filesystem::path& model) override {
    // The log hooks are process-wide, so they are set once, and before the first model is read, or
    // that load would still print.
    std::call_once(quiet_, [] {
      whisper_log_set(discard_log, nullptr);
      ggml_log_set(discard_log, nullptr);
    });
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = true;
    cp.gpu_device = 0;
    cp.flash_attn = false;
    cp.dtw_token_timestamps = false;
    // Loads the model without a state, because full makes a fresh one for each run and nothing
    // decoded carries over to the next recording.
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(model.c_str(), cp);
    if (ctx == nullptr) {
      return common::Error(codes::WHISPER_LOAD,
                           "whisper.cpp could not load the model " + model.filename().string() + ".");
    }
    return std::shared_ptr<Context>(std::make_shared<LinkedContext>(ctx));
  }

  bool knows_language(const std::string& language) override { return whisper_lang_id(language.c_str()) >= 0; }

  common::Result<std::vector<std::string>> full(Context& context, std::span<const float> samples,
                                                const Params& params) override {
    // The C call takes the sample count as an int; at 16 kHz the limit is 2,147,483,647 / 16,000,
    // about 134,000 seconds or 37 hours.
    if (samples.size() > static_cast<size_t>(INT_MAX))
      return common::Error(codes::WHISPER_FAILED, "the recording is too long");
    // The cast is unchecked, so the context must come from this class's load and not from another
    // WhisperApi.
    whisper_context* ctx = static_cast<LinkedContext&>(context).ctx;
    whisper_state* state = whisper_init_state(ctx);
    if (state == nullptr)
      return common::Error(codes::WHISPER_STATE, "whisper.cpp could not create a transcription state.");
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;
    p.language = params.language ? params.language->c_str() : nullptr;
    p.translate = false;
    p.no_context = true;
    p.no_timestamps = true;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.suppress_nst = true;
    if (params.initial_prompt) p.initial_prompt = params.initial_prompt->c_str();
    if (params.abort) {
      p.abort_callback = call_abort;
      p.abort_callback_user_data = const_cast<std::function<bool()>*>(&params.abort);
    }
    const int rc = whisper_full_with_state(ctx, state, p, samples.data(), static_cast<int>(samples.size()));
    // An abort ends up here too; the state has no owning object, so this path must free it itself.
    if (rc != 0) {
      whisper_free_state(state);
      return common::Error(codes::WHISPER_FAILED, "whisper.cpp stopped with code " + std::to_string(rc));
    }
    std::vector<std::string> texts;
    const int n = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < n; ++i) {
      // The text belongs to the state, so it is copied into a string before the state is freed
      // below.
      const char* text = whisper_full_get_segment_text_from_state(state, i);
      texts.emplace_back(text ? text : "");
    }
    whisper_free_state(state);
    return texts;
  }

 private:
  std::once_flag quiet_;
};

}  // namespace

std::shared_ptr<WhisperApi> linked_whisper() {
  static const auto api = std::make_shared<LinkedWhisper>();  // NOLINT: the library's one binding
  return api;
}
#else
std::shared_ptr<WhisperApi> linked_whisper() { return nullptr; }
#endif

}  // namespace offline

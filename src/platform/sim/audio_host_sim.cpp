/*
 * Stands in for the machine's microphones by playing WAV files into the audio callback. The host
 * keeps the scripted device list and makes streams; a stream does nothing until play(), then
 * delivers its file buffer by buffer. A realtime device on a host with a clock is driven by that
 * clock's timers, any other by a thread of the stream's own. Host and streams share a registry,
 * through which the host injects errors, counts frames and waits for playback to end. Destroying a
 * stream stops its delivery and waits for callbacks still running.
 */
#include "platform/sim/audio_host_sim.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "common/media_module.h"
#include "platform/sim/media_entry.h"

namespace platform::sim {
namespace {

// Both ends scale by 32767, so 1.0 gives 32767 and -1.0 gives -32767; -32768 does not occur.
// Louder input is clamped first, as it would not fit.
int16_t to_i16(float x) {
  const float c = std::clamp(x, -1.0f, 1.0f);
  return static_cast<int16_t>(std::lround(c * 32767.0f));
}

// Silence sits in the middle of the unsigned range: -1.0 gives 0, 0.0 gives 32768 (32767.5 rounded
// away from zero) and 1.0 gives 65535. The outer clamp keeps the rounded result within 16 bits.
uint16_t to_u16(float x) {
  const float c = std::clamp(x, -1.0f, 1.0f);
  return static_cast<uint16_t>(std::clamp(std::lround(c * 32767.5f + 32767.5f), 0L, 65535L));
}


class SimStream;

// What the host and its streams share: the set of open streams.
struct Registry {
  // Taken before a stream's own mu_, since inject_error() and wait_until_played() call into
  // streams while holding it. A stream must therefore let go of its mu_ before taking this one.
  std::mutex mu;
  std::condition_variable changed;
  // Plain pointers, not owned: a stream enters itself when built and takes itself out in its
  // destructor.
  std::set<SimStream*> streams;
  // Frames delivered by all streams together, including ones that are gone; a frame is one sample
  // for each channel.
  size_t frames = 0;
};


// A stream's file played by a clock: each of the clock's tasks delivers every
// buffer that has fallen due by then, in order, and asks for the next one's
// time. A test's clock so delivers exactly the audio of the time it moved,
// before anything due later. halt() waits for a delivery under way; none
// starts after it.
class Paced : public std::enable_shared_from_this<Paced> {
 public:
  using Deliver = std::function<bool(std::span<const float>)>;
  Paced(std::shared_ptr<Clock> clock, Deliver deliver, std::function<void()> done)
      : clock_(std::move(clock)), deliver_(std::move(deliver)), done_(std::move(done)) {}

  // The object must already be owned by a shared_ptr, because schedule() calls shared_from_this().
  // A missing or unreadable file leaves no samples; the first timer then finds nothing to send and
  // reports the end.
  void begin(const SimAudioDevice& device, const InputConfig& config) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!device.wav.empty()) {
      auto read = read_wav(device.wav);
      if (read) samples_ = std::move(read->samples);
    }
    channels_ = std::max<size_t>(1, config.channels);
    // Counted in samples, not frames: 480 frames of 2 channels make 960. At 48000 Hz the period of
    // such a buffer is 10 ms.
    per_buffer_ = std::max<size_t>(1, device.buffer_frames) * channels_;
    period_ = std::chrono::duration<double>(static_cast<double>(device.buffer_frames) /
                                            std::max<uint32_t>(1, config.sample_rate));
    start_ = clock_->steady_now();
    schedule();
  }

  // Taking mu_ is what waits for a delivery under way, since fire() holds it throughout. It
  // follows that the data callback must not call this. The lock is released before cancel(), so a
  // task that has already started can get mu_, see halted_ and return.
  void halt() {
    TimerId timer = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      halted_ = true;
      timer = timer_;
    }
    clock_->cancel(timer);
  }

 private:
  // Reckoned from the start each time rather than added up, so rounding does not build up over a
  // long file. With 10 ms buffers, due(3) is 30 ms after the start.
  std::chrono::steady_clock::time_point due(size_t buffer) const {
    return start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period_ * double(buffer));
  }
  // True while at least one whole frame is left. For 1000 samples of 2 channels in buffers of 960,
  // it holds after one buffer (962 <= 1000) and not after two (1922 > 1000).
  bool more() const { return sent_ * per_buffer_ + channels_ <= samples_.size(); }

  // Under mu_.
  void schedule() {
    // A buffer is due at the end of its period, when a microphone would have filled it, hence
    // sent_ + 1. Rounding up matters because the timer takes whole milliseconds: rounded down, it
    // could fire before the buffer is due.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due(sent_ + 1) - clock_->steady_now());
    // The task holds a reference, so this object lives until the task is gone. The stream behind
    // deliver_ is not kept alive that way, which is why its destructor calls halt(). A time
    // already past becomes a delay of zero.
    timer_ = clock_->after(std::max(left, std::chrono::milliseconds(0)), [self = shared_from_this()] { self->fire(); });
  }

  void fire() {
    std::unique_lock<std::mutex> lock(mu_);
    if (halted_) return;
    const auto now = clock_->steady_now();
    // Catches up when the clock has jumped: at 35 ms with 10 ms buffers, the first three are
    // delivered here in one go and the next timer is set for 40 ms.
    while (more() && due(sent_ + 1) <= now) {
      const size_t at = sent_ * per_buffer_;
      const size_t end = std::min(samples_.size(), at + per_buffer_);
      // Cuts the last buffer down to whole frames: 41 samples left over with 2 channels give 40.
      const size_t count = (end - at) / channels_ * channels_;
      ++sent_;
      // On false no further timer is set and done_ is not called.
      if (!deliver_(std::span<const float>(samples_.data() + at, count))) return;
    }
    if (more()) {
      schedule();
      return;
    }
    halted_ = true;
    // Still under mu_, so halt() waits for this call as well.
    done_();
  }

  const std::shared_ptr<Clock> clock_;
  const Deliver deliver_;
  const std::function<void()> done_;
  std::mutex mu_;  // guards everything below; held while a buffer is delivered
  std::vector<float> samples_;
  size_t channels_ = 1;
  size_t per_buffer_ = 1;
  std::chrono::duration<double> period_{0};
  std::chrono::steady_clock::time_point start_;
  size_t sent_ = 0;
  TimerId timer_ = 0;
  bool halted_ = false;
};

// One open microphone. It plays through either player_ or paced_, not both, so deliver() has one
// caller at a time and its buffers need no lock.
class SimStream final : public InputStream {
 public:
  SimStream(std::shared_ptr<Registry> registry, std::shared_ptr<CallLog> log, std::shared_ptr<Clock> clock,
            SimAudioDevice device, InputConfig config, AudioDataCallback on_data, StreamErrorCallback on_error)
      : registry_(std::move(registry)),
        log_(std::move(log)),
        clock_(std::move(clock)),
        device_(std::move(device)),
        config_(config),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {
    // Registered when built, not when played, so a stream that has not started counts as open and
    // receives injected errors.
    std::lock_guard<std::mutex> lock(registry_->mu);
    registry_->streams.insert(this);
  }

  // Must not run inside the stream's own callbacks, because it waits for them. The order matters:
  // stop_ first, so that nothing new starts, then the player, then the error threads, and only
  // then out of the registry.
  ~SimStream() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    if (player_.joinable()) player_.join();
    if (paced_) paced_->halt();
    std::vector<std::thread> errors;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // report() checks stop_ under this same lock, so no thread can be added after the swap.
      errors.swap(error_threads_);
    }
    for (auto& t : errors) t.join();
    {
      std::lock_guard<std::mutex> lock(registry_->mu);
      // inject_error() holds this mutex while it walks the set, so the stream cannot vanish from
      // under it.
      registry_->streams.erase(this);
    }
    registry_->changed.notify_all();
    log_->record("audio", {{"call", "stop"}, {"device", device_.name.value_or("")}});
  }

  common::Status play() override {
    log_->record("audio", {{"call", "play"}, {"device", device_.name.value_or("")}});
    if (device_.fail_play) return common::Error("stream_play_failed", "The simulated device refused to start.");
    std::lock_guard<std::mutex> lock(mu_);
    // A second play() changes nothing, even after the file has ended: the player stays in place
    // until the stream is destroyed, so a stream plays its file once.
    if (player_.joinable() || paced_) return common::ok_status();
    playing_ = true;
    // The clock drives realtime devices only. Others run on a thread without any pacing, whether
    // or not a clock is set.
    if (clock_ && device_.realtime) {
      paced_ = std::make_shared<Paced>(clock_, [this](std::span<const float> frames) { return deliver(frames); },
                                       [this] { finished(); });
      paced_->begin(device_, config_);
    } else {
      player_ = std::thread([this] { run(); });
    }
    return common::ok_status();
  }

  // Each error gets a thread of its own because the caller holds the registry's mutex: a callback
  // run right here that asked for open_streams() would block on it. The threads are kept until the
  // destructor joins them.
  void report(StreamError error) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_) return;
    error_threads_.emplace_back([this, error = std::move(error)] {
      // An error that arrives while the previous one is still handled is dropped.
      std::unique_lock<std::mutex> handling(error_mu_, std::try_to_lock);
      if (handling.owns_lock()) on_error_(error);
    });
  }

  // Playing and not yet at the end of its file.
  bool busy() const {
    std::lock_guard<std::mutex> lock(mu_);
    return playing_ && !done_;
  }
  bool playing() const {
    std::lock_guard<std::mutex> lock(mu_);
    return playing_;
  }

 private:
  // Plays the file on a thread of its own, paced in real time or not at all.
  void run() {
    WavData wav;
    if (!device_.wav.empty()) {
      auto read = read_wav(device_.wav);
      // A file that cannot be read plays as an empty one: the loop is skipped and the stream is
      // finished at once.
      if (read) wav = std::move(*read);
    }
    const size_t channels = std::max<size_t>(1, config_.channels);
    const size_t per_buffer = std::max<size_t>(1, device_.buffer_frames) * channels;
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(device_.buffer_frames) /
                                      std::max<uint32_t>(1, config_.sample_rate)));
    auto next = std::chrono::steady_clock::now();
    for (size_t at = 0; at + channels <= wav.samples.size(); at += per_buffer) {
      const size_t end = std::min(wav.samples.size(), at + per_buffer);
      const size_t count = (end - at) / channels * channels;
      if (device_.realtime) {
        // Moves on from the previous due time rather than from now, so a slow callback delays one
        // buffer without shifting all later ones. The first buffer comes one period after the
        // start.
        next += period;
        std::unique_lock<std::mutex> lock(mu_);
        // Returns true only when stop_ is set, so the destructor cuts the wait short; reaching the
        // due time returns false and the buffer goes out.
        if (wake_.wait_until(lock, next, [this] { return stop_; })) return;
      } else {
        // Without pacing, stop_ is still checked before each buffer. The lock ends with this
        // block, so the callback runs without it.
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) return;
      }
      if (!deliver(std::span<const float>(wav.samples.data() + at, count))) return;
    }
    finished();
  }

  // One buffer to the callback in the device's format; false for a format it cannot give.
  bool deliver(std::span<const float> src) {
    // The converted samples go into member vectors that are reused from buffer to buffer. The span
    // given to the callback points into them and holds this buffer only until the next delivery.
    const size_t count = src.size();
    switch (config_.format) {
      case SampleFormat::F32:
        f32_.assign(src.begin(), src.end());
        on_data_(AudioBuffer(std::span<const float>(f32_)));
        break;
      case SampleFormat::I16:
        i16_.resize(count);
        std::transform(src.begin(), src.end(), i16_.begin(), to_i16);
        on_data_(AudioBuffer(std::span<const int16_t>(i16_)));
        break;
      case SampleFormat::U16:
        u16_.resize(count);
        std::transform(src.begin(), src.end(), u16_.begin(), to_u16);
        on_data_(AudioBuffer(std::span<const uint16_t>(u16_)));
        break;
      case SampleFormat::Other:
        return false;
    }
    // Taken after the callback has returned, so the callback may itself ask the host for its
    // streams or frames. 960 samples of 2 channels add 480 frames.
    std::lock_guard<std::mutex> lock(registry_->mu);
    registry_->frames += count / std::max<size_t>(1, config_.channels);
    return true;
  }

  void finished() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    registry_->changed.notify_all();
  }

  // Shared ownership lets a stream outlive the host that made it.
  const std::shared_ptr<Registry> registry_;
  const std::shared_ptr<CallLog> log_;
  const std::shared_ptr<Clock> clock_;
  const SimAudioDevice device_;
  const InputConfig config_;
  const AudioDataCallback on_data_;
  const StreamErrorCallback on_error_;
  mutable std::mutex mu_;  // guards stop_, playing_, done_, player_, error_threads_
  std::condition_variable wake_;
  bool stop_ = false;
  bool playing_ = false;
  bool done_ = false;
  std::thread player_;
  std::shared_ptr<Paced> paced_;  // playing by the clock
  std::vector<float> f32_;        // the buffer being delivered, in the device's format
  std::vector<int16_t> i16_;
  std::vector<uint16_t> u16_;
  std::vector<std::thread> error_threads_;
  std::mutex error_mu_;  // held while the error callback runs
};

// The scripted device list and the maker of streams. mu_ guards the script; what concerns open
// streams lies in the registry under its own mutex.
class SimAudioHostImpl final : public SimAudioHost {
 public:
  explicit SimAudioHostImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  common::Result<std::vector<AudioDevice>> devices() override {
    log_->record("audio", {{"call", "devices"}});
    std::lock_guard<std::mutex> lock(mu_);
    if (listing_error_) return common::Error("enumeration_failed", *listing_error_);
    std::vector<AudioDevice> out;
    for (size_t i = 0; i < devices_.size(); ++i) out.push_back(handle(i));
    return out;
  }

  std::optional<AudioDevice> default_input() override {
    log_->record("audio", {{"call", "default_input"}});
    std::lock_guard<std::mutex> lock(mu_);
    if (!default_) return std::nullopt;
    for (size_t i = 0; i < devices_.size(); ++i) {
      // The first device of that name wins, and one without input is passed over, so a default can
      // be set and still not be found. Unnamed devices cannot match, because default_ holds a name
      // here.
      if (devices_[i].name == default_ && devices_[i].supports_input) return handle(i);
    }
    return std::nullopt;
  }

  common::Result<InputConfig> default_input_config(const AudioDevice& device) override {
    log_->record("audio", {{"call", "default_input_config"}, {"device", device.name.value_or("")}});
    auto found = find(device);
    if (!found || found->fail_config) return common::Error("config_failed", "The simulated device has no input format.");
    // 48000 Hz stereo holds only for a device without a file; otherwise the rate and channels come
    // from the WAV. The sample format is the scripted one in both cases.
    InputConfig config{.sample_rate = 48000, .channels = 2, .format = found->format};
    if (config.format == SampleFormat::Other) config.other_format_name = "u8";
    if (!found->wav.empty()) {
      auto wav = read_wav(found->wav);
      if (!wav) return common::Error("config_failed", wav.error().message);
      config.sample_rate = wav->sample_rate;
      config.channels = wav->channels;
    }
    return config;
  }

  // The config is taken as given: the file's samples are neither resampled nor remixed to it, so
  // callers normally pass what default_input_config() answered.
  common::Result<std::unique_ptr<InputStream>> build_input_stream(const AudioDevice& device,
                                                                  const InputConfig& config,
                                                                  AudioDataCallback on_data,
                                                                  StreamErrorCallback on_error) override {
    log_->record("audio", {{"call", "build_input_stream"}, {"device", device.name.value_or("")}});
    auto found = find(device);
    if (!found) return common::Error("stream_build_failed", "The device is no longer available.");
    if (found->fail_build) return common::Error("stream_build_failed", "The simulated device refused the stream.");
    std::shared_ptr<Clock> clock;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Copied when the stream is built, so a later pace_by() affects new streams only.
      clock = clock_;
    }
    return std::unique_ptr<InputStream>(std::make_unique<SimStream>(registry_, log_, std::move(clock), *found, config,
                                                                    std::move(on_data), std::move(on_error)));
  }

  // Open streams keep their own copy of their device and play on. Handles given out earlier are
  // checked again by find().
  void set_devices(std::vector<SimAudioDevice> devices) override {
    std::lock_guard<std::mutex> lock(mu_);
    devices_ = std::move(devices);
  }
  void pace_by(std::shared_ptr<Clock> clock) override {
    std::lock_guard<std::mutex> lock(mu_);
    clock_ = std::move(clock);
  }
  void set_default(std::optional<std::string> name) override {
    std::lock_guard<std::mutex> lock(mu_);
    default_ = std::move(name);
  }
  void fail_listing(std::optional<std::string> message) override {
    std::lock_guard<std::mutex> lock(mu_);
    listing_error_ = std::move(message);
  }

  // An empty message picks a standard text for the kind. The result counts the open streams,
  // although a stream still busy with an earlier error drops this one.
  size_t inject_error(StreamErrorKind kind, const std::string& message) override {
    std::string text = message;
    if (text.empty()) {
      switch (kind) {
        case StreamErrorKind::DeviceUnavailable: text = "The requested device is no longer available."; break;
        case StreamErrorKind::ConfigInvalid: text = "The stream configuration is no longer valid."; break;
        case StreamErrorKind::Xrun: text = "A buffer overrun occurred."; break;
        case StreamErrorKind::Other: text = "A backend-specific error occurred."; break;
      }
    }
    std::lock_guard<std::mutex> lock(registry_->mu);
    for (SimStream* s : registry_->streams) s->report({kind, text});
    return registry_->streams.size();
  }

  size_t open_streams() const override {
    std::lock_guard<std::mutex> lock(registry_->mu);
    return registry_->streams.size();
  }

  // True once no stream is still playing its file and at least one has been played. Streams not
  // yet started do not hold it up, but with none started, or none open, it answers false at the
  // deadline.
  bool wait_until_played(std::chrono::milliseconds deadline) const override {
    std::unique_lock<std::mutex> lock(registry_->mu);
    return registry_->changed.wait_for(lock, deadline, [this] {
      bool any = false;
      for (SimStream* s : registry_->streams) {
        if (s->busy()) return false;
        any = any || s->playing();
      }
      return any;
    });
  }

  size_t frames_delivered() const override {
    std::lock_guard<std::mutex> lock(registry_->mu);
    return registry_->frames;
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& d : devices_) {
      devices.push_back({{"name", d.name ? nlohmann::json(*d.name) : nlohmann::json(nullptr)},
                         {"input", d.supports_input},
                         {"format", sample_format_name(d.format)}});
    }
    // open_streams() takes the registry's mutex and not mu_, so it can be called with mu_ held.
    return {{"devices", devices},
            {"default", default_ ? nlohmann::json(*default_) : nlohmann::json(nullptr)},
            {"streams", open_streams()}};
  }

  // "unplug" and "xrun" succeed even when no stream is open to receive them.
  common::Status control(const nlohmann::json& c) override {
    const std::string action = c.value("action", "");
    if (action == "unplug") {
      inject_error(StreamErrorKind::DeviceUnavailable, "");
    } else if (action == "xrun") {
      inject_error(StreamErrorKind::Xrun, "");
    } else if (action == "devices") {
      return devices_control(c);
    } else {
      return common::Error("invalid_control", "audio takes the actions \"devices\", \"unplug\" and \"xrun\"");
    }
    return common::ok_status();
  }

 private:
  // {"action": "devices", "devices": [{name, wav, format, input, realtime}], "default": name or null}:
  // the microphones from now on, all checked before any changes.
  common::Status devices_control(const nlohmann::json& c) {
    const auto bad = [](const std::string& why) { return common::Error("invalid_control", why); };
    auto list = c.find("devices");
    if (list == c.end() || !list->is_array()) return bad("devices is a list of {name, wav, format, input, realtime}");
    std::vector<SimAudioDevice> devices;
    for (const auto& d : *list) {
      if (!d.is_object()) return bad("a device is an object");
      SimAudioDevice device;
      if (auto name = d.find("name"); name != d.end() && !name->is_null()) {
        if (!name->is_string()) return bad("a device's name is a text or null");
        device.name = name->get<std::string>();
      }
      if (auto wav = d.find("wav"); wav != d.end()) {
        if (!wav->is_string()) return bad("a device's wav is the path of a WAV file");
        device.wav = wav->get<std::string>();
      }
      const auto format = d.value("format", std::string("f32"));
      if (format == "f32") {
        device.format = SampleFormat::F32;
      } else if (format == "i16") {
        device.format = SampleFormat::I16;
      } else if (format == "u16") {
        device.format = SampleFormat::U16;
      } else {
        return bad("a device's format is f32, i16 or u16");
      }
      // Pairs each key with the field it sets, so both flags share one check. A key left out keeps
      // the default of SimAudioDevice.
      for (auto [key, target] : {std::pair{"input", &device.supports_input}, std::pair{"realtime", &device.realtime}}) {
        if (auto it = d.find(key); it != d.end()) {
          if (!it->is_boolean()) return bad(std::string("a device's ") + key + " is true or false");
          *target = it->get<bool>();
        }
      }
      devices.push_back(std::move(device));
    }
    std::optional<std::string> chosen;
    // Leaving "default" out means the same as null: the earlier default is dropped along with the
    // earlier list.
    if (auto it = c.find("default"); it != c.end() && !it->is_null()) {
      if (!it->is_string()) return bad("default is a device's name or null");
      chosen = it->get<std::string>();
    }
    set_devices(std::move(devices));
    set_default(std::move(chosen));
    return common::ok_status();
  }

  // The caller holds mu_. The id is the position in the list, so it means something only together
  // with the name; see find().
  AudioDevice handle(size_t i) const {
    return AudioDevice{.id = std::to_string(i), .name = devices_[i].name, .supports_input = devices_[i].supports_input};
  }

  // Turns a handle back into its scripted device, as a copy that can be used without the lock. The
  // name must still match: a handle with id "1" and name "USB" finds nothing once position 1 holds
  // a device called "Built-in".
  std::optional<SimAudioDevice> find(const AudioDevice& device) const {
    std::lock_guard<std::mutex> lock(mu_);
    size_t i = 0;
    try {
      // Throws for an id that does not start with a number or is too large; such a handle counts
      // as not found.
      i = std::stoul(device.id);
    } catch (...) {
      return std::nullopt;
    }
    if (i >= devices_.size() || devices_[i].name != device.name) return std::nullopt;
    return devices_[i];
  }

  const std::shared_ptr<CallLog> log_;
  const std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
  mutable std::mutex mu_;  // guards devices_, default_, listing_error_, clock_
  std::vector<SimAudioDevice> devices_;
  std::shared_ptr<Clock> clock_;
  std::optional<std::string> default_;
  std::optional<std::string> listing_error_;
};

}  // namespace

std::shared_ptr<SimAudioHost> make_audio_host(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimAudioHostImpl>(std::move(log));
}

common::Result<WavData> read_wav(const std::filesystem::path& path) {
  auto media = media::entry();  // libsndfile is the media module's
  // If the media module cannot be had, its error is passed on and the file is not touched.
  if (!media) return media.error();
  return (*media)->read_wav(path);
}

common::Status write_wav(const std::filesystem::path& path, const WavData& data, bool float_samples) {
  auto media = media::entry();
  if (!media) return media.error();
  return (*media)->write_wav(path, data, float_samples);
}

common::Result<const media::Entry*> media::entry() {
  auto found = common::media_module::entry(ENTRY);
  if (!found) return found.error();
  // The lookup yields an untyped function, and the cast is not checked, so the module's function
  // must take no arguments and return a const Entry*. The caller gets a plain pointer and does not
  // own it.
  return reinterpret_cast<const Entry* (*)()>(*found)();
}

}  // namespace platform::sim

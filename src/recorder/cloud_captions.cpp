/*
 * Streams queued blocks of recorded audio to a realtime speech connection and turns the replies
 * into a meeting's caption and paragraphs. push fills queue_, while run, on a pool thread, takes
 * blocks off, gets a token, connects and starts read_from on a second thread, which queues the
 * replies for run to handle. The condition variable changed_ wakes the waits on both sides, and
 * samples_ is the timeline that gives each connection its offset. After close_and_commit, run
 * sends what is still queued and commits; after abandon, the queue is dropped. mu_ is not
 * recursive, so it must be released before helpers such as meeting() that lock it again.
 */
#include "recorder/cloud_captions.h"

#include <algorithm>
#include <utility>

#include "account/account_gate.h"
#include "account/meeting_call.h"
#include "common/log.h"
#include "common/strict_json.h"
#include "dictation/elevenlabs.h"
#include "host/app.h"
#include "host/runtime.h"
#include "host/settings.h"
#include "platform/time_limit.h"
#include "text/dictation_style.h"
#include "text/unicode.h"

namespace recorder {

namespace elevenlabs = dictation::elevenlabs;
using common::ws::ItemKind;

namespace {

constexpr double RATE = elevenlabs::SEND_RATE;

std::string unreachable() { return std::string(live_texts::UNREACHABLE); }

// The number at `key` of a word, when it is one.
std::optional<double> time_of(const nlohmann::ordered_json& word, const char* key) {
  auto it = word.find(key);
  if (it == word.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

std::string language(host::App&) { return elevenlabs::load_language(host::stored_setting); }

// The caller shows only the error's message, so each failure carries a sentence fit for the
// meeting's status. A refusal uses the service's own message when the reply holds one; no reply,
// or a reply without a usable token, falls back to the general unreachable sentence.
common::Result<std::string> live_token(host::App& app, const std::string& owner, const std::function<bool()>& stop) {
  auto gateway = app.state<account::GatewayState>();
  if (!gateway) return common::Error("signed_out", "Sign in again to use Meetings in the cloud.");
  auto request = gateway->meeting_request("POST", "live-token", owner);
  if (!request) return request.take_error();
  request->headers.push_back({"Content-Type", "application/json"});
  request->body = "{}";
  auto reply = account::send_meeting_request(
      *gateway, *request, {.budget = LIVE_TOKEN_BUDGET, .clock = &app.desktop().clock(), .stop = stop, .max_reply_bytes = 64 * 1024});
  if (!reply) return common::Error("unreachable", unreachable());
  if (reply->ok()) {
    if (reply->value.is_object()) {
      auto token = reply->value.find("token");
      if (token != reply->value.end() && token->is_string()) return token->get<std::string>();
    }
    return common::Error("unexpected_reply", unreachable());
  }
  if (auto message = account::meeting_error_message(reply->value)) return common::Error("refused", *message);
  return common::Error("unreachable", unreachable());
}

std::string realtime_url(std::string_view base, std::string_view token, std::string_view language,
                         const std::vector<std::string>& keyterms) {
  // A list of pairs rather than a map, because "keyterms" is repeated once per term and the order
  // is kept.
  elevenlabs::QueryPairs pairs = {{"model_id", std::string(elevenlabs::MODEL_ID)},
                                  {"audio_format", "pcm_" + std::to_string(elevenlabs::SEND_RATE)},
                                  {"token", std::string(token)},
                                  {"commit_strategy", "vad"},
                                  {"vad_silence_threshold_secs", "1.0"},
                                  {"include_timestamps", "true"}};
  if (!text::dictation_style::is_auto_detect_language(language)) {
    pairs.emplace_back("language_code", std::string(text::unicode::trim(language)));
  }
  for (const auto& term : keyterms) pairs.emplace_back("keyterms", term);
  return elevenlabs::realtime_address(base, pairs);
}

std::pair<double, double> committed_times(const nlohmann::ordered_json& words, double offset, double counted) {
  std::vector<const nlohmann::ordered_json*> spoken;
  if (words.is_array()) {
    for (const auto& word : words) {
      if (!word.is_object()) continue;
      auto kind = word.find("type");
      if (kind != word.end() && kind->is_string() && *kind == "word") spoken.push_back(&word);
    }
  }
  // Only the outermost spoken words are asked for their times; if the first has no numeric
  // "start", the next word is not tried. With offset 12.0, a first start of 0.5 and a last end of
  // 2.25, the result is 12.5 to 14.25.
  std::optional<double> first = spoken.empty() ? std::nullopt : time_of(*spoken.front(), "start");
  std::optional<double> last = spoken.empty() ? std::nullopt : time_of(*spoken.back(), "end");
  return {first ? offset + *first : offset, last ? offset + *last : counted};
}

// Counts in decoded scalars rather than bytes, so a character of several UTF-8 bytes is never cut
// in half.
std::string last_chars(std::string_view text, size_t count) {
  const std::u32string chars = text::unicode::to_scalars(text);
  if (chars.size() <= count) return text::unicode::to_utf8(chars);
  return text::unicode::to_utf8(std::u32string_view(chars).substr(chars.size() - count));
}

std::shared_ptr<CloudCaptions> CloudCaptions::start(host::App& app, CloudCaptionsOptions options) {
  std::shared_ptr<CloudCaptions> captions(new CloudCaptions(app, std::move(options)));
  // The lambda's shared_ptr keeps the object alive until run returns, even if the caller lets go
  // of its own sooner.
  host::runtime::spawn_blocking([captions] { captions->run(); });
  return captions;
}

CloudCaptions::CloudCaptions(host::App& app, CloudCaptionsOptions options)
    : app_(app), options_(std::move(options)), token_(options_.token) {
  system_audio_ = options_.meeting.system_audio;
  if (!token_) {
    // Captures a plain `this`, since a shared_ptr stored in the object's own member would keep it
    // alive forever. The stop check locks mu_, so token_ must be called without that lock. It
    // looks at abandoned_ and not closed_, because blocks queued before the capture's end still
    // need a connection.
    token_ = [this, &app, owner = options_.meeting.owner] {
      return live_token(app, owner, [this] {
        std::lock_guard lock(mu_);
        return abandoned_;
      });
    };
  }
}

CloudCaptions::~CloudCaptions() = default;

void CloudCaptions::push(std::span<const int16_t> block) {
  {
    std::lock_guard lock(mu_);
    if (off_ || ended_ || closed_ || abandoned_) return;
    // The samples are copied because the span belongs to the caller and the block is sent later on
    // another thread.
    queue_.emplace_back(block.begin(), block.end());
  }
  changed_.notify_all();
}

void CloudCaptions::set_system_audio(bool recorded) {
  std::lock_guard lock(mu_);
  system_audio_ = recorded;
}

void CloudCaptions::close_and_commit() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
  const platform::TimeLimit limit(&app_.desktop().clock(), options_.finish_limit);
  std::unique_lock lock(mu_);
  while (!ended_) {
    if (limit.passed()) {
      // abandon locks mu_ itself, so holding the lock here would deadlock.
      lock.unlock();
      common::log_err("Meetings", "Live transcription didn't finish in time; the rest is left to the whole recording.");
      abandon();
      return;
    }
    // Can wake for unrelated changes or early, so the loop checks ended_ and the limit again each
    // time.
    changed_.wait_until(lock, limit.wake_by());
  }
}

bool CloudCaptions::has_turns() const { return has_turns_.load(); }

void CloudCaptions::abandon() {
  std::shared_ptr<common::ws::Connection> socket;
  {
    std::lock_guard lock(mu_);
    abandoned_ = true;
    queue_.clear();
    // Copied under the lock and aborted after it is released, so run and the reader are not held
    // up on mu_ during the abort. The copy also keeps the connection alive if run resets socket_
    // meanwhile.
    socket = socket_;
  }
  changed_.notify_all();
  if (socket) socket->abort();
}

CloudCaptions::Stats CloudCaptions::stats() const {
  std::lock_guard lock(mu_);
  return {.samples = samples_, .connections = connections_, .phase = phase_};
}

LiveMeeting CloudCaptions::meeting() const {
  LiveMeeting live = options_.meeting;
  // Only system_audio_ needs the lock; the options are const after construction.
  std::lock_guard lock(mu_);
  live.system_audio = system_audio_;
  return live;
}

std::optional<std::vector<int16_t>> CloudCaptions::next_block() {
  std::unique_lock lock(mu_);
  phase_ = Phase::Waiting;
  changed_.wait(lock, [&] { return abandoned_ || !queue_.empty() || closed_; });
  // Abandoning wins over queued blocks, whereas closing does not: blocks still queued are handed
  // out first, and nothing is returned once the queue is empty.
  if (abandoned_ || queue_.empty()) return std::nullopt;
  auto block = std::move(queue_.front());
  queue_.pop_front();
  phase_ = Phase::Connecting;
  return block;
}

bool CloudCaptions::wait(std::chrono::milliseconds span) {
  const platform::TimeLimit limit(&app_.desktop().clock(), span);
  std::unique_lock lock(mu_);
  phase_ = Phase::Backoff;
  while (!abandoned_ && !closed_ && !limit.passed()) changed_.wait_until(lock, limit.wake_by());
  // False tells run to stop retrying, whichever of the two flags cut the wait short.
  return !abandoned_ && !closed_;
}

// Drops the waiting blocks and makes push ignore later ones, so the queue cannot grow while the
// recording goes on. The status is sent after the lock is released, because meeting() takes it
// again.
void CloudCaptions::go_off(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    if (abandoned_) return;
    off_ = true;
    phase_ = Phase::Off;
    queue_.clear();
  }
  status(app_, meeting(), text);
}

void CloudCaptions::store_turn(const std::string& text, double start, double end) {
  {
    std::lock_guard lock(mu_);
    if (abandoned_) return;
  }
  // has_turns_ is atomic and set only when add_turn answers true, so has_turns can read it without
  // the lock.
  if (add_turn(app_, meeting(), text, start, end)) has_turns_ = true;
}

bool CloudCaptions::send(common::ws::Connection& socket, const std::vector<int16_t>& block,
                         std::optional<std::string> previous_text, bool commit) {
  // The view points into the by-value parameter, which lives until the call returns.
  std::optional<std::string_view> previous;
  if (previous_text) previous = *previous_text;
  return static_cast<bool>(socket.send_text(elevenlabs::input_audio_chunk(block, commit, previous)));
}

// Blocks in next() on its own thread so that run can wait for replies and audio together. Each
// item is tagged with the connection's id, and the end or error is queued too, since that is how
// run learns the connection is gone.
void CloudCaptions::read_from(std::shared_ptr<common::ws::Connection> socket, uint64_t id) {
  for (;;) {
    auto item = socket->next();
    const bool over = item.kind == ItemKind::End || item.kind == ItemKind::Error;
    // Close frames, binary frames: nothing to hear; the end of the stream follows.
    if (item.kind == ItemKind::Text || over) {
      {
        std::lock_guard lock(mu_);
        messages_.push_back({id, std::move(item)});
      }
      changed_.notify_all();
    }
    if (over) return;
  }
}

// Each round of the outer loop waits for a block, opens a connection for it and streams until that
// connection is lost, refused or final. Only a loss leads to another round, and only while the
// capture runs. Failed connects and broken connections are counted separately, as they have
// different limits and waits. Every way out reaches the block at the end that sets ended_, which
// close_and_commit waits for.
void CloudCaptions::run() {
  const auto self = shared_from_this();
  uint32_t failures = 0;  // connects in a row that failed
  uint32_t breaks = 0;    // connections in a row lost before a committed text
  for (;;) {
    auto held = next_block();
    if (!held) break;

    auto token = token_();
    if (!token) {
      // A missing token ends the captions at once; the five attempts apply only to connecting.
      go_off(token.error().message + std::string(live_texts::CONTINUES));
      break;
    }
    double offset = 0;
    {
      std::lock_guard lock(mu_);
      if (abandoned_) break;
      // Taken before the held block is counted, because the service's time zero is that block's
      // first sample. At 16 kHz, 48,000 samples counted so far give an offset of 3.0 s, and a word
      // at 0.4 s is placed at 3.4 s.
      offset = static_cast<double>(samples_) / RATE;
    }
    auto socket = common::ws::connect(realtime_url(options_.base_url, *token, options_.language, options_.keyterms),
                                      options_.socket);
    if (!socket) {
      // The client's failures never carry the address; the query is cut off all the same.
      common::log_err("Meetings", "Live transcription couldn't connect: " +
                                      elevenlabs::without_query(socket.error().message));
      // The fifth failure in a row goes off without a further wait, so there are at most four
      // waits between attempts.
      if (++failures >= CONNECT_ATTEMPTS) {
        go_off(std::string(live_texts::PAUSED));
        break;
      }
      {
        std::lock_guard lock(mu_);
        samples_ += held->size();  // the block is lost to the captions; its time still counts
        // Once the capture has ended nothing is waited for: the whole recording is transcribed next.
        if (closed_) break;
      }
      if (!wait(options_.retry_wait)) break;
      continue;
    }
    failures = 0;
    uint64_t id = 0;
    {
      // The abandoned_ check and the storing of socket_ share one lock: either abandon finds the
      // socket and aborts it, or this code sees the flag and aborts it here.
      std::lock_guard lock(mu_);
      if (abandoned_) {
        (*socket)->abort();
        break;
      }
      id = ++connection_id_;
      ++connections_;
      socket_ = *socket;
      phase_ = Phase::Streaming;
      samples_ += held->size();
    }
    host::runtime::spawn_blocking([self, socket = *socket, id] { self->read_from(socket, id); });
    std::optional<std::string> previous;
    // Emptied as it is taken, so the earlier text goes out with one connection's first block and
    // is not repeated later.
    if (!previous_text_.empty()) previous = std::exchange(previous_text_, std::string());
    const bool first_sent = send(**socket, *held, std::move(previous), false);

    // Lost may reopen, Refused goes off with the paused status, and Final ends the captions
    // normally.
    enum class Ended { Lost, Refused, Final } how = Ended::Lost;
    bool committed = false;
    if (first_sent) {
      std::optional<platform::TimeLimit> deadline;
      bool block_turn = false;
      for (;;) {
        std::unique_lock lock(mu_);
        // Once the final commit is out, deadline is set and the queue and closed_ no longer count;
        // otherwise closed_ would keep this true and the loop would spin.
        auto ready = [&] {
          return abandoned_ || !messages_.empty() || (!deadline && (!queue_.empty() || closed_)) ||
                 (deadline && deadline->passed());
        };
        if (deadline) {
          while (!ready()) changed_.wait_until(lock, deadline->wake_by());
        } else {
          changed_.wait(lock, ready);
        }
        if (abandoned_) break;
        // A message and a block take turns when both wait, so neither side starves the other.
        const bool block_waits = !deadline && !queue_.empty();
        const bool take_message = !messages_.empty() && (!block_waits || !block_turn);
        // With both waiting, a message is taken first and the flag then gives the next turn to the
        // block, which clears it again.
        block_turn = take_message;
        if (take_message) {
          Message message = std::move(messages_.front());
          messages_.pop_front();
          // Read while the lock is still held; it becomes the paragraph's end when the words give
          // no time.
          const double counted = static_cast<double>(samples_) / RATE;
          lock.unlock();
          // A reader may queue its last item after run has moved on. Without this check, an old
          // connection's end would be taken for the loss of the current one.
          if (message.connection != id) continue;  // a reader of an earlier connection
          if (message.item.kind != ItemKind::Text) {
            // After the final commit the service ending the stream is a normal finish; before it,
            // the connection was lost.
            how = deadline ? Ended::Final : Ended::Lost;
            break;
          }
          auto reply = elevenlabs::parse_response(message.item.data);
          if (!reply) continue;
          const std::string& type = reply->message_type;
          // Paragraphs are stored from the variant with timestamps, requested in realtime_url, so
          // the plain one is passed over.
          if (type == "session_started" || type == "committed_transcript") continue;
          if (type == "partial_transcript") {
            partial(app_, meeting(), reply->text.value_or(""));
            continue;
          }
          if (type == "committed_transcript_with_timestamps") {
            const std::string text = reply->text.value_or("");
            auto listed = reply->extra.find("words");
            const auto [start, end] = committed_times(
                listed != reply->extra.end() ? *listed : nlohmann::ordered_json(nullptr), offset, counted);
            previous_text_ = last_chars(text, PREVIOUS_TEXT_CHARS);
            store_turn(text, start, end);
            committed = true;
            if (deadline) {
              how = Ended::Final;
              break;
            }
            continue;
          }
          // The replace handler matters: by default dump throws on invalid UTF-8, and this text
          // comes from the service.
          nlohmann::json error = reply->error ? nlohmann::json(*reply->error) : nlohmann::json(nullptr);
          common::log_err("Meetings", "Live transcription " + type + ": " +
                                          error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
          if (type == "auth_error" || type == "quota_exceeded") {
            how = deadline ? Ended::Final : Ended::Refused;
            break;
          }
          // Other error types are only logged; if the service then ends the stream, the reader's
          // last item reports it.
          continue;
        }
        if (deadline) {
          // Reached only when no message waits, so a reply already queued is still handled even if
          // the deadline has just passed.
          if (deadline->passed()) {
            how = Ended::Final;
            break;
          }
          continue;
        }
        if (!queue_.empty()) {
          auto block = std::move(queue_.front());
          queue_.pop_front();
          // Counted whether or not it goes out, so later paragraphs keep the recording's time.
          samples_ += block.size();
          lock.unlock();
          if (!send(**socket, block, std::nullopt, false)) {
            how = Ended::Lost;
            break;
          }
          continue;
        }
        // The capture ended and everything queued went out: the final commit.
        lock.unlock();
        (void)send(**socket, {}, std::nullopt, true);
        deadline.emplace(&app_.desktop().clock(), options_.final_wait);
      }
      // Covers the exits that leave `how` at its initial Lost, so that nothing is reopened after
      // the final commit.
      if (deadline) how = Ended::Final;
    }

    // Closing: a close frame when the connection still stands, then it is cut.
    if (first_sent && how != Ended::Lost) (void)(*socket)->close();
    (*socket)->abort();
    {
      std::lock_guard lock(mu_);
      socket_.reset();
      phase_ = Phase::Connecting;  // until the next step says otherwise
      if (abandoned_) break;
    }
    if (how == Ended::Final) break;
    if (how == Ended::Refused) {
      go_off(std::string(live_texts::PAUSED));
      break;
    }
    // Lost: reopened with the next block; at once the first time, then with a growing wait.
    // After the capture ended the rest is left to the transcription of the whole recording.
    {
      std::lock_guard lock(mu_);
      if (closed_) break;
    }
    // A connection that brought a committed text restarts the count at 1 and is reopened without a
    // wait. With the default 2 s, counts 2, 3, 4 and 5 wait 2, 4, 8 and 16 s, and 6 would give 32
    // s but is cut to 30. The shift is capped at 8 so it cannot overflow however long the breaks
    // go on.
    breaks = committed ? 1 : breaks + 1;
    if (breaks > 1) {
      auto backoff = options_.retry_wait * (1u << std::min<uint32_t>(breaks - 2, 8));
      if (!wait(std::min(backoff, options_.longest_backoff))) break;
    }
  }
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    // Off is kept so stats still shows that the captions were given up rather than finished.
    if (!off_) phase_ = Phase::Ended;
    queue_.clear();
    messages_.clear();
  }
  // Wakes close_and_commit, which may be waiting for ended_.
  changed_.notify_all();
}

}  // namespace recorder

#include <algorithm>
#include <future>

#include "audio_internal.h"

namespace zorvel::rtc {

namespace internal {

void SourceAdapter::AddSink(webrtc::AudioTrackSinkInterface* sink) {
  std::lock_guard guard(lock_);
  if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

void SourceAdapter::RemoveSink(webrtc::AudioTrackSinkInterface* sink) {
  std::lock_guard guard(lock_);
  std::erase(sinks_, sink);
}

const cricket::AudioOptions SourceAdapter::options() const { return options_; }

void SourceAdapter::deliver(const int16_t* samples, int sample_rate, size_t channels, size_t frames) {
  // Held across the calls so that a sink removed by RemoveSink is never called afterwards.
  std::lock_guard guard(lock_);
  for (auto* sink : sinks_) sink->OnData(samples, 16, sample_rate, channels, frames);
}

}  // namespace internal

namespace {
size_t samples_for(int sample_rate, int channels, int ms) {
  return static_cast<size_t>(sample_rate) * static_cast<size_t>(ms) / 1000 * static_cast<size_t>(channels);
}
}  // namespace

namespace {
constexpr auto kFrame = std::chrono::milliseconds(10);
// Owing more than this (the clock stood still), the clock starts afresh.
constexpr size_t kCatchUpFrames = 100;
// Opus's longest packet.
constexpr auto kLongestPacket = std::chrono::milliseconds(120);
}  // namespace

NativeAudioSource::Impl::Impl(AudioSourceOptions options, int sample_rate, int channels, int queue_ms,
                              NativeAudioSource::Start start)
    : options(options),
      sample_rate(std::max(sample_rate, 8000)),
      channels(std::clamp(channels, 1, 2)),
      queue_ms(std::max(queue_ms, 10)),
      frame_samples(samples_for(this->sample_rate, this->channels, 10)),
      capacity(samples_for(this->sample_rate, this->channels, this->queue_ms)),
      adapter(::rtc::make_ref_counted<internal::SourceAdapter>()),
      ring_(std::make_unique<int16_t[]>(capacity)),
      sent_until_(Clock::now()),
      started_(start == NativeAudioSource::Start::with_silence) {
  adapter->options_.echo_cancellation = options.echo_cancellation;
  adapter->options_.noise_suppression = options.noise_suppression;
  adapter->options_.auto_gain_control = options.auto_gain_control;
  adapter->options_.highpass_filter = false;
  taken_.reserve(2);
  completing_.reserve(2);
  // Silence owed on leaving the clock's pace, then all the queue can hold.
  out_.resize((capacity / frame_samples + kCatchUpFrames + kLongestPacket / kFrame + 2) * frame_samples);
}

void NativeAudioSource::Impl::set_packet_length(std::chrono::milliseconds ms) {
  std::lock_guard guard(lock_);
  // Tracks that packet differently: the shortest sets the pace.
  const auto ahead = std::clamp<Clock::duration>(ms, kFrame, kLongestPacket) - kFrame;
  if (tracks_ <= 1 || ahead < packet_ahead_) packet_ahead_ = ahead;
}

// Runs on whichever thread lets go last, the send clock's included; nothing
// delivers from it afterwards.
NativeAudioSource::Impl::~Impl() {
  if (pending_shot_) pending_shot_->complete(fail("source_closed", "the audio source was released"));
}

void NativeAudioSource::Impl::count_tracks(int tracks, int paced) {
  bool woke = false;
  {
    std::lock_guard guard(lock_);
    const bool was_idle = idle_locked();
    tracks_ += tracks;
    paced_tracks_ += paced;
    woke = was_idle && !idle_locked();
    if (!was_idle && idle_locked()) idle_since_ = Clock::now();
  }
  // Back to the clock's pace at once: the silence owed goes out now.
  if (woke) internal::SendClock::get().poke(this);
}

void NativeAudioSource::Impl::append_locked(const int16_t* samples, size_t count) {
  size_t tail = (head_ + size_) % capacity;
  size_t first = std::min(count, capacity - tail);
  std::copy_n(samples, first, ring_.get() + tail);
  std::copy_n(samples + first, count - first, ring_.get());
  size_ += count;
  intake_ += count;
}

void NativeAudioSource::Impl::pop_locked(int16_t* out, size_t count) {
  size_t first = std::min(count, capacity - head_);
  std::copy_n(ring_.get() + head_, first, out);
  std::copy_n(ring_.get(), count - first, out + first);
  drop_locked(count);
}

void NativeAudioSource::Impl::drop_locked(size_t count) {
  count = std::min(count, size_);
  head_ = (head_ + count) % capacity;
  size_ -= count;
  outgo_ += count;
  // Marks of audio that has left are done with.
  while (mark_count_ > 0 && marks_[first_mark_].end <= outgo_) {
    first_mark_ = (first_mark_ + 1) % kMarks;
    --mark_count_;
  }
}

void NativeAudioSource::Impl::drop_held_too_long_locked(Clock::time_point now) {
  const auto oldest_kept = now - std::chrono::milliseconds(kMaxHeldMs);
  while (mark_count_ > 0 && marks_[first_mark_].at < oldest_kept) {
    const size_t stale = static_cast<size_t>(marks_[first_mark_].end - outgo_);
    stats_.dropped_samples += stale / static_cast<size_t>(channels);
    drop_locked(stale);  // also retires the mark
  }
}

// Resuming after a pause (a stall of the producer longer than the live
// hold, or its start), the clock has already sent silence up to now: pushed
// audio beyond a frame ahead of now, besides a lead-in, covers time that went
// out as silence. Sent, it would put the stream ahead of real time, and a
// listener's jitter buffer would hold the difference for the rest of the
// talk; the oldest of it is dropped instead.
void NativeAudioSource::Impl::drop_behind_clock_locked(Clock::time_point now) {
  const auto limit = now + kFrame + lead_in_;
  const size_t queued = size_ / frame_samples;
  size_t fit = 0;
  while (fit < queued && sent_until_ + kFrame * fit <= limit) ++fit;
  if (fit == queued) return;
  const size_t behind = (queued - fit) * frame_samples;
  stats_.dropped_samples += behind / static_cast<size_t>(channels);
  stats_.behind_clock_samples += behind / static_cast<size_t>(channels);
  drop_locked(behind);
}

// A waiting capture goes into the queue as room appears; it completes once
// all of it is in.
bool NativeAudioSource::Impl::take_pending_locked() {
  if (!pending_shot_) return false;
  size_t count = std::min(pending_.size(), room_locked());
  append_locked(pending_.data(), count);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  if (!pending_.empty()) return false;
  taken_.push_back(std::move(pending_shot_));
  return true;
}

void NativeAudioSource::Impl::start_capture(std::span<const int16_t> samples,
                                            internal::OneShotPtr<Result<void>> shot) {
  if (samples.size() % static_cast<size_t>(channels) != 0) {
    shot->complete(fail("invalid_frame", "frame length is not a whole number of sample groups"));
    return;
  }
  {
    std::lock_guard guard(lock_);
    if (pending_shot_) {
      shot->complete(fail("capture_busy", "another capture is already waiting"));
      return;
    }
    size_t now = std::min(samples.size(), room_locked());
    append_locked(samples.data(), now);
    if (start_locked()) internal::SendClock::get().poke(this);
    if (now < samples.size()) {
      pending_.assign(samples.begin() + static_cast<std::ptrdiff_t>(now), samples.end());
      pending_shot_ = shot;
      shot->on_cancel([this, weak = std::weak_ptr(shot)] {
        std::lock_guard guard(lock_);
        if (pending_shot_ == weak.lock()) {
          pending_shot_.reset();
          pending_.clear();
        }
      });
      return;
    }
  }
  shot->complete({});
}

bool NativeAudioSource::Impl::start_locked() {
  if (started_ || size_ < frame_samples) return false;
  started_ = true;
  sent_until_ = Clock::now();
  return true;
}

bool NativeAudioSource::Impl::try_capture(std::span<const int16_t> samples) {
  if (samples.size() % static_cast<size_t>(channels) != 0) return false;
  bool first = false;
  {
    std::lock_guard guard(lock_);
    if (pending_shot_ || samples.size() > room_locked()) return false;
    append_locked(samples.data(), samples.size());
    first = start_locked();
  }
  if (first) internal::SendClock::get().poke(this);
  return true;
}

bool NativeAudioSource::Impl::when_room(size_t samples, void (*ready)(void*), void* context) {
  std::lock_guard guard(lock_);
  room_ready_ = nullptr;
  if (!ready) return false;
  room_wanted_ = std::min(samples, capacity);
  if (room_locked() >= room_wanted_) return true;
  room_ready_ = ready;
  room_context_ = context;
  return false;
}

void NativeAudioSource::Impl::tell_room_locked() {
  if (!room_ready_ || room_locked() < room_wanted_) return;
  std::exchange(room_ready_, nullptr)(room_context_);
}

bool NativeAudioSource::Impl::push(std::span<const int16_t> samples, bool lead_in) {
  if (samples.size() % static_cast<size_t>(channels) != 0) return false;
  const auto now = Clock::now();
  bool frame_ready = false;
  {
    std::lock_guard guard(lock_);
    if (lead_in) lead_in_ += std::chrono::microseconds(10'000 * samples.size() / frame_samples);
    // Only the newest audio of a frame longer than the whole queue can stay.
    if (samples.size() > capacity) {
      stats_.dropped_samples += (samples.size() - capacity) / static_cast<size_t>(channels);
      samples = samples.last(capacity);
    }
    if (samples.size() > room_locked()) {
      size_t excess = samples.size() - room_locked();
      stats_.dropped_samples += excess / static_cast<size_t>(channels);
      drop_locked(excess);
    }
    if (mark_count_ == kMarks) {
      // Sixty-four pushes waiting: the clock has stood still for a while.
      const size_t stale = static_cast<size_t>(marks_[first_mark_].end - outgo_);
      stats_.dropped_samples += stale / static_cast<size_t>(channels);
      drop_locked(stale);
      if (mark_count_ == kMarks) {
        first_mark_ = (first_mark_ + 1) % kMarks;
        --mark_count_;
      }
    }
    append_locked(samples.data(), samples.size());
    (void)start_locked();  // the push's own poke below starts the clock
    marks_[(first_mark_ + mark_count_) % kMarks] = Mark{intake_, now};
    ++mark_count_;
    // A push half a frame or more after the one before comes at the
    // producer's pace: what it held after its pause has all come.
    if (last_push_ && now - *last_push_ >= kFrame / 2) resuming_until_ = std::min(resuming_until_, now);
    last_push_ = now;
    frame_ready = size_ >= frame_samples;
  }
  // A frame made by a push goes out at once; queued audio that waits for its
  // turn (a file's) does not poke the clock.
  if (frame_ready) internal::SendClock::get().poke(this);
  return true;
}

void NativeAudioSource::Impl::clear() {
  std::lock_guard guard(lock_);
  drop_locked(size_);
}

NativeAudioSource::Stats NativeAudioSource::Impl::stats() const {
  std::lock_guard guard(lock_);
  auto stats = stats_;
  stats.queued_samples = size_ / static_cast<size_t>(channels);
  return stats;
}

size_t NativeAudioSource::Impl::take_due_locked(Clock::time_point now, int16_t* out, size_t& silent_frames,
                                                Clock::time_point& next) {
  drop_held_too_long_locked(now);
  stats_.peak_queued_samples = std::max(stats_.peak_queued_samples, size_ / static_cast<size_t>(channels));
  size_t frames = 0;
  silent_frames = 0;
  if (!started_) {
    // Nothing goes out yet; the first frame pokes the clock.
    sent_until_ = now;
    next = now + kIdleBatch;
    return 0;
  }
  auto silence = [&] {
    std::fill_n(out + (frames + silent_frames) * frame_samples, frame_samples, int16_t{0});
    ++silent_frames;
    sent_until_ += kFrame;
  };
  const bool live = last_push_ && now < *last_push_ + kLiveHold;
  if (live) {
    // Leaving the clock's pace, the silence it still owed (a batch of an
    // idle source) goes first, so the stream keeps real time. Once live, a
    // late producer owes nothing: its frames come after it.
    if (!live_) {
      if (now - sent_until_ > kCatchUpFrames * kFrame) sent_until_ = now - kFrame;
      while (sent_until_ + kFrame <= now) silence();
      resuming_until_ = now + kLiveHold;
    }
    if (now < resuming_until_) {
      drop_behind_clock_locked(now);
    } else {
      lead_in_ = {};
    }
    // Everything pushed goes at once: the producer's clock sets the pace.
    while (size_ >= frame_samples) {
      pop_locked(out + (frames + silent_frames) * frame_samples, frame_samples);
      ++frames;
      sent_until_ += kFrame;
    }
    next = std::max(*last_push_ + kLiveHold, sent_until_);
  } else {
    lead_in_ = {};
    if (now - sent_until_ > kCatchUpFrames * kFrame) sent_until_ = now - kFrame;
    // The time owed since the sent audio ran out: queued audio first, then
    // silence, one frame per 10 ms; the rest of a packet goes along when
    // it is queued.
    while (sent_until_ <= now || (sent_until_ <= now + packet_ahead_ && size_ >= frame_samples)) {
      if (size_ >= frame_samples) {
        pop_locked(out + (frames + silent_frames) * frame_samples, frame_samples);
        ++frames;
        sent_until_ += kFrame;
      } else {
        silence();
      }
    }
    next = sent_until_;
    if (idle_locked() && now - idle_since_ >= kIdleSettle) {
      // On a grid shared by all idle sources, so that they take one wake-up.
      next = sent_until_ + kIdleBatch - kFrame;
      const auto past_grid = next.time_since_epoch() % kIdleBatch;
      if (past_grid.count() != 0) next += kIdleBatch - past_grid;
    }
  }
  live_ = live;
  stats_.sent_samples += frames * frame_samples / static_cast<size_t>(channels);
  stats_.silent_samples += silent_frames * frame_samples / static_cast<size_t>(channels);
  return frames + silent_frames;
}

NativeAudioSource::Impl::Clock::time_point NativeAudioSource::Impl::turn(Clock::time_point now) {
  size_t frames = 0;
  Clock::time_point next;
  {
    std::lock_guard guard(lock_);
    size_t silent = 0;
    frames = take_due_locked(now, out_.data(), silent, next);
    take_pending_locked();
    tell_room_locked();
    completing_.swap(taken_);
  }
  for (auto& shot : completing_) {
    if (shot) shot->complete({});
  }
  completing_.clear();
  for (size_t i = 0; i < frames; ++i) {
    adapter->deliver(out_.data() + i * frame_samples, sample_rate, static_cast<size_t>(channels),
                     frame_samples / static_cast<size_t>(channels));
  }
  return next;
}

NativeAudioSource::NativeAudioSource(AudioSourceOptions options, int sample_rate, int channels, int queue_ms,
                                     Start start)
    : impl_(std::make_shared<Impl>(options, sample_rate, channels, queue_ms, start)) {
  internal::SendClock::get().add(impl_);
}

int NativeAudioSource::sample_rate() const { return impl_->sample_rate; }
int NativeAudioSource::channels() const { return impl_->channels; }
int NativeAudioSource::queue_ms() const { return impl_->queue_ms; }
AudioSourceOptions NativeAudioSource::options() const { return impl_->options; }
void NativeAudioSource::clear_buffer() { impl_->clear(); }
bool NativeAudioSource::push_frame(std::span<const int16_t> samples) { return impl_->push(samples, false); }
bool NativeAudioSource::push_lead_in(std::span<const int16_t> samples) { return impl_->push(samples, true); }
NativeAudioSource::Stats NativeAudioSource::stats() const { return impl_->stats(); }
bool NativeAudioSource::try_capture(std::span<const int16_t> samples) { return impl_->try_capture(samples); }
bool NativeAudioSource::when_room(size_t samples, void (*ready)(void*), void* context) {
  return impl_->when_room(samples, ready, context);
}

asio::awaitable<Result<void>> NativeAudioSource::capture_frame(std::span<const int16_t> samples) {
  auto impl = impl_;
  return internal::await_one_shot<Result<void>>(
      [impl, samples](internal::OneShotPtr<Result<void>> shot) { impl->start_capture(samples, shot); },
      Result<void>(fail("cancelled", "capture cancelled")));
}

Result<void> NativeAudioSource::capture_frame_blocking(std::span<const int16_t> samples,
                                                       std::chrono::milliseconds timeout) {
  std::promise<Result<void>> promise;
  auto future = promise.get_future();
  auto shot = std::make_shared<internal::OneShot<Result<void>>>(
      [&promise](Result<void> result) { promise.set_value(std::move(result)); });
  impl_->start_capture(samples, shot);
  if (future.wait_for(timeout) != std::future_status::ready) {
    shot->cancel(fail("timed_out", "the source took no frame in time"));
  }
  return future.get();
}

}  // namespace zorvel::rtc

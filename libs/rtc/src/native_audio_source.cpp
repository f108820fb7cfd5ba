#include <pthread.h>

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
}  // namespace

NativeAudioSource::Impl::Impl(AudioSourceOptions options, int sample_rate, int channels, int queue_ms)
    : options(options),
      sample_rate(std::max(sample_rate, 8000)),
      channels(std::clamp(channels, 1, 2)),
      queue_ms(std::max(queue_ms, 10)),
      frame_samples(samples_for(this->sample_rate, this->channels, 10)),
      capacity(samples_for(this->sample_rate, this->channels, this->queue_ms)),
      adapter(::rtc::make_ref_counted<internal::SourceAdapter>()),
      ring_(std::make_unique<int16_t[]>(capacity)),
      sent_until_(Clock::now()) {
  adapter->options_.echo_cancellation = options.echo_cancellation;
  adapter->options_.noise_suppression = options.noise_suppression;
  adapter->options_.auto_gain_control = options.auto_gain_control;
  adapter->options_.highpass_filter = false;
  taken_.reserve(2);
  pacer_ = std::thread([this] { run_pacer(); });
}

NativeAudioSource::Impl::~Impl() {
  internal::OneShotPtr<Result<void>> pending;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    pending = std::move(pending_shot_);
  }
  wake_.notify_all();
  pacer_.join();
  if (pending) pending->complete(fail("source_closed", "the audio source was released"));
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
    if (stopping_) {
      shot->complete(fail("source_closed", "the audio source was released"));
      return;
    }
    if (pending_shot_) {
      shot->complete(fail("capture_busy", "another capture is already waiting"));
      return;
    }
    size_t now = std::min(samples.size(), room_locked());
    append_locked(samples.data(), now);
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

bool NativeAudioSource::Impl::push(std::span<const int16_t> samples) {
  if (samples.size() % static_cast<size_t>(channels) != 0) return false;
  const auto now = Clock::now();
  {
    std::lock_guard guard(lock_);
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
    marks_[(first_mark_ + mark_count_) % kMarks] = Mark{intake_, now};
    ++mark_count_;
    last_push_ = now;
  }
  wake_.notify_one();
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
  const bool live = last_push_ && now < *last_push_ + kLiveHold;
  if (live) {
    // Everything pushed goes at once: the producer's clock sets the pace.
    while (size_ >= frame_samples) {
      pop_locked(out + frames * frame_samples, frame_samples);
      ++frames;
      sent_until_ += kFrame;
    }
    next = std::max(*last_push_ + kLiveHold, sent_until_);
  } else {
    if (now - sent_until_ > kCatchUpFrames * kFrame) sent_until_ = now - kFrame;
    // The time owed since the sent audio ran out: queued audio first, then
    // silence, one frame per 10 ms.
    while (sent_until_ <= now) {
      int16_t* frame = out + (frames + silent_frames) * frame_samples;
      if (size_ >= frame_samples) {
        pop_locked(frame, frame_samples);
        ++frames;
      } else {
        std::fill_n(frame, frame_samples, int16_t{0});
        ++silent_frames;
      }
      sent_until_ += kFrame;
    }
    next = sent_until_;
  }
  stats_.sent_samples += frames * frame_samples / static_cast<size_t>(channels);
  stats_.silent_samples += silent_frames * frame_samples / static_cast<size_t>(channels);
  return frames + silent_frames;
}

// Wakes at the clock's next turn, and at once when pushed audio makes a
// frame. Exit: the source is released.
void NativeAudioSource::Impl::run_pacer() {
  pthread_setname_np(pthread_self(), "rtc-source");
  const size_t most_frames = std::max(capacity / frame_samples, kCatchUpFrames) + 1;
  std::vector<int16_t> out(most_frames * frame_samples);
  std::vector<internal::OneShotPtr<Result<void>>> taken;
  taken.reserve(2);
  auto next = Clock::now();
  for (;;) {
    size_t frames = 0;
    {
      std::unique_lock guard(lock_);
      const uint64_t seen = intake_;
      // A frame made by a push wakes the clock; queued audio that waits for
      // its turn (a file's) does not.
      if (wake_.wait_until(guard, next, [&] {
            return stopping_ || (intake_ != seen && last_push_ && size_ >= frame_samples);
          })) {
        if (stopping_) return;
      }
      size_t silent = 0;
      frames = take_due_locked(Clock::now(), out.data(), silent, next);
      take_pending_locked();
      taken.swap(taken_);
    }
    for (auto& shot : taken) {
      if (shot) shot->complete({});
    }
    taken.clear();
    for (size_t i = 0; i < frames; ++i) {
      adapter->deliver(out.data() + i * frame_samples, sample_rate, static_cast<size_t>(channels),
                       frame_samples / static_cast<size_t>(channels));
    }
  }
}

NativeAudioSource::NativeAudioSource(AudioSourceOptions options, int sample_rate, int channels, int queue_ms)
    : impl_(std::make_shared<Impl>(options, sample_rate, channels, queue_ms)) {}

int NativeAudioSource::sample_rate() const { return impl_->sample_rate; }
int NativeAudioSource::channels() const { return impl_->channels; }
int NativeAudioSource::queue_ms() const { return impl_->queue_ms; }
AudioSourceOptions NativeAudioSource::options() const { return impl_->options; }
void NativeAudioSource::clear_buffer() { impl_->clear(); }
bool NativeAudioSource::push_frame(std::span<const int16_t> samples) { return impl_->push(samples); }
NativeAudioSource::Stats NativeAudioSource::stats() const { return impl_->stats(); }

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

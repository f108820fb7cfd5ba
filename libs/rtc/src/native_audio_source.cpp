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

NativeAudioSource::Impl::Impl(AudioSourceOptions options, int sample_rate, int channels, int queue_ms)
    : options(options),
      sample_rate(std::max(sample_rate, 8000)),
      channels(std::clamp(channels, 1, 2)),
      queue_ms(std::max(queue_ms, 10)),
      frame_samples(samples_for(this->sample_rate, this->channels, 10)),
      capacity(samples_for(this->sample_rate, this->channels, this->queue_ms)),
      adapter(::rtc::make_ref_counted<internal::SourceAdapter>()),
      ring_(std::make_unique<int16_t[]>(capacity)) {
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
  // Only the newest audio of a frame longer than the whole queue can stay.
  if (samples.size() > capacity) samples = samples.last(capacity);
  std::lock_guard guard(lock_);
  if (samples.size() > room_locked()) {
    size_t excess = samples.size() - room_locked();
    drop_locked(excess);
    dropped_ += excess;
  }
  append_locked(samples.data(), samples.size());
  return true;
}

void NativeAudioSource::Impl::clear() {
  std::lock_guard guard(lock_);
  drop_locked(size_);
}

NativeAudioSource::Stats NativeAudioSource::Impl::stats() const {
  std::lock_guard guard(lock_);
  return {size_ / static_cast<size_t>(channels), dropped_ / static_cast<uint64_t>(channels)};
}

// Period: 10 ms on absolute deadlines. Exit: the source is released.
void NativeAudioSource::Impl::run_pacer() {
  pthread_setname_np(pthread_self(), "rtc-source");
  std::vector<int16_t> frame(frame_samples);
  std::vector<internal::OneShotPtr<Result<void>>> taken;
  taken.reserve(2);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    bool have_frame = false;
    {
      std::unique_lock guard(lock_);
      if (wake_.wait_until(guard, next, [this] { return stopping_; })) return;
      if (size_ >= frame_samples) {
        pop_locked(frame.data(), frame_samples);
        have_frame = true;
      }
      take_pending_locked();
      taken.swap(taken_);
    }
    for (auto& shot : taken) {
      if (shot) shot->complete({});
    }
    taken.clear();
    if (have_frame) {
      adapter->deliver(frame.data(), sample_rate, static_cast<size_t>(channels), frame_samples / channels);
    }
    // After a stall the lost ticks are made up at once: skipping them would
    // leave what the producer wrote meanwhile in the queue for good, as delay.
    next += std::chrono::milliseconds(10);
    auto now = std::chrono::steady_clock::now();
    if (now - next > std::chrono::seconds(1)) next = now;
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

#include <algorithm>
#include <future>
#include <utility>

#include "audio_internal.h"
#include "pull_audio_device.h"
#include "webrtc_context.h"

namespace zorvel::rtc {

TrackKind RemoteTrack::kind() const { return impl_->kind; }
std::string RemoteTrack::sid() const { return impl_->sid; }
bool RemoteTrack::live() const {
  std::lock_guard guard(impl_->lock);
  return !impl_->ended;
}

void RemoteTrack::Impl::end() {
  std::vector<std::weak_ptr<NativeAudioStream::Impl>> open;
  {
    std::lock_guard guard(lock);
    if (ended) return;
    ended = true;
    open.swap(streams);
  }
  for (auto& weak : open) {
    if (auto stream = weak.lock()) stream->end();
  }
}

namespace internal {
RemoteTrack make_remote_track(::rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track, std::string sid) {
  auto impl = std::make_shared<RemoteTrack::Impl>();
  impl->kind = track && track->kind() == webrtc::MediaStreamTrackInterface::kVideoKind ? TrackKind::video
                                                                                         : TrackKind::audio;
  impl->sid = std::move(sid);
  impl->track = std::move(track);
  return RemoteTrack(std::move(impl));
}
}  // namespace internal

void NativeAudioStream::Impl::OnData(const void* audio_data, int bits_per_sample, int rate,
                                     size_t number_of_channels, size_t number_of_frames) {
  if (bits_per_sample != 16 || number_of_channels == 0 || rate <= 0) return;
  const auto* in = static_cast<const int16_t*>(audio_data);
  const size_t in_channels = number_of_channels;
  const size_t out_channels = static_cast<size_t>(channels);

  // Channels first (at the source rate), then the rate.
  remixed_.resize(number_of_frames * out_channels);
  for (size_t i = 0; i < number_of_frames; ++i) {
    if (out_channels == in_channels) {
      std::copy_n(in + i * in_channels, in_channels, remixed_.data() + i * out_channels);
    } else if (out_channels == 1) {
      int sum = 0;
      for (size_t c = 0; c < in_channels; ++c) sum += in[i * in_channels + c];
      remixed_[i] = static_cast<int16_t>(sum / static_cast<int>(in_channels));
    } else {
      for (size_t c = 0; c < out_channels; ++c) {
        remixed_[i * out_channels + c] = in[i * in_channels + std::min(c, in_channels - 1)];
      }
    }
  }

  const int16_t* samples = remixed_.data();
  size_t count = remixed_.size();
  if (rate != sample_rate) {
    // The resampler works on 10 ms blocks.
    if (resampler_.InitializeIfNeeded(rate, sample_rate, out_channels) != 0) return;
    size_t out_size = static_cast<size_t>(sample_rate) / 100 * out_channels;
    size_t in_block = static_cast<size_t>(rate) / 100 * out_channels;
    converted_.clear();
    for (size_t offset = 0; offset + in_block <= remixed_.size(); offset += in_block) {
      size_t base = converted_.size();
      converted_.resize(base + out_size);
      int produced = resampler_.Resample(remixed_.data() + offset, in_block, converted_.data() + base, out_size);
      converted_.resize(base + static_cast<size_t>(std::max(produced, 0)));
    }
    samples = converted_.data();
    count = converted_.size();
  }

  const size_t frame_len = static_cast<size_t>(sample_rate) / 100 * out_channels;
  pending_.insert(pending_.end(), samples, samples + count);
  size_t used = 0;
  if (handler) {
    {
      std::lock_guard guard(lock_);
      if (ended_) return;
    }
    // Outside lock_: end() removes this sink, which waits for this call to
    // return, so the handler never runs once end() has.
    for (; pending_.size() - used >= frame_len; used += frame_len) {
      handler(std::span<const int16_t>(pending_.data() + used, frame_len));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return;
  }
  std::lock_guard guard(lock_);
  while (pending_.size() - used >= frame_len) {
    AudioFrame frame;
    frame.sample_rate = sample_rate;
    frame.channels = channels;
    frame.samples.assign(pending_.begin() + static_cast<std::ptrdiff_t>(used),
                         pending_.begin() + static_cast<std::ptrdiff_t>(used + frame_len));
    used += frame_len;
    push_frame_locked(std::move(frame));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

void NativeAudioStream::Impl::push_frame_locked(AudioFrame frame) {
  if (ended_) return;
  if (waiting_) {
    auto shot = std::move(waiting_);
    // Completion posts to the reader's executor; it never calls back into us here.
    shot->complete(std::move(frame));
    return;
  }
  if (frames_.size() >= kMaxFrames) frames_.pop_front();
  frames_.push_back(std::move(frame));
}

void NativeAudioStream::Impl::next(internal::OneShotPtr<std::optional<AudioFrame>> shot) {
  std::unique_lock guard(lock_);
  if (!frames_.empty()) {
    auto frame = std::move(frames_.front());
    frames_.pop_front();
    guard.unlock();
    shot->complete(std::move(frame));
    return;
  }
  if (ended_) {
    guard.unlock();
    shot->complete(std::nullopt);
    return;
  }
  if (waiting_) {
    auto previous = std::move(waiting_);
    previous->complete(std::nullopt);
  }
  waiting_ = shot;
  shot->on_cancel([this, weak = std::weak_ptr(shot)] {
    std::lock_guard guard(lock_);
    if (waiting_ == weak.lock()) waiting_.reset();
  });
}

void NativeAudioStream::Impl::end() {
  internal::OneShotPtr<std::optional<AudioFrame>> waiting;
  ::rtc::scoped_refptr<webrtc::AudioTrackInterface> attached;
  bool counted = false;
  {
    std::lock_guard guard(lock_);
    ended_ = true;
    frames_.clear();
    waiting = std::move(waiting_);
    attached = std::move(track);
    counted = std::exchange(counted_, false);
  }
  // Outside lock_: the delivering thread holds the track's sink lock while it waits for lock_.
  if (attached) attached->RemoveSink(this);
  if (counted) internal::RtcContext::get().device().stream_closed();
  if (waiting) waiting->complete(std::nullopt);
}

void NativeAudioStream::Impl::count_open() {
  {
    std::lock_guard guard(lock_);
    counted_ = true;
  }
  internal::RtcContext::get().device().stream_opened();
}

NativeAudioStream::NativeAudioStream(const RemoteTrack& track, int sample_rate, int channels)
    : NativeAudioStream(track, sample_rate, channels, nullptr) {}

NativeAudioStream::NativeAudioStream(const RemoteTrack& track, int sample_rate, int channels, FrameHandler handler)
    : impl_(std::make_shared<Impl>(std::clamp(sample_rate, 8000, 48000), std::clamp(channels, 1, 2),
                                   std::move(handler))) {
  auto remote = track.impl();
  bool attached = false;
  if (remote && remote->kind == TrackKind::audio && remote->track) {
    std::lock_guard guard(remote->lock);
    if (!remote->ended) {
      impl_->count_open();
      impl_->track = ::rtc::scoped_refptr<webrtc::AudioTrackInterface>(
          static_cast<webrtc::AudioTrackInterface*>(remote->track.get()));
      impl_->track->AddSink(impl_.get());
      remote->streams.push_back(impl_);
      attached = true;
    }
  }
  if (!attached) impl_->end();
}

NativeAudioStream::~NativeAudioStream() {
  if (impl_) close();
}
NativeAudioStream::NativeAudioStream(NativeAudioStream&&) noexcept = default;
NativeAudioStream& NativeAudioStream::operator=(NativeAudioStream&& other) noexcept {
  if (this != &other) {
    if (impl_) close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

void NativeAudioStream::close() { impl_->end(); }

asio::awaitable<std::optional<AudioFrame>> NativeAudioStream::next() {
  auto impl = impl_;
  return internal::await_one_shot<std::optional<AudioFrame>>(
      [impl](internal::OneShotPtr<std::optional<AudioFrame>> shot) { impl->next(shot); },
      std::optional<AudioFrame>());
}

std::optional<AudioFrame> NativeAudioStream::next_blocking(std::chrono::milliseconds timeout) {
  std::promise<std::optional<AudioFrame>> promise;
  auto future = promise.get_future();
  auto shot = std::make_shared<internal::OneShot<std::optional<AudioFrame>>>(
      [&promise](std::optional<AudioFrame> frame) { promise.set_value(std::move(frame)); });
  impl_->next(shot);
  if (future.wait_for(timeout) != std::future_status::ready) shot->cancel(std::nullopt);
  return future.get();
}

std::unique_ptr<PlayoutClock> PlayoutClock::claim() {
  if (!internal::RtcContext::get().device().claim()) return nullptr;
  return std::unique_ptr<PlayoutClock>(new PlayoutClock());
}

PlayoutClock::~PlayoutClock() { internal::RtcContext::get().device().release(); }

void PlayoutClock::pull() { internal::RtcContext::get().device().pull(); }

}  // namespace zorvel::rtc

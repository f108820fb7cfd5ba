#pragma once
// The libwebrtc side of the public audio types.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "one_shot.h"
#include "result.h"
#include "zorvel/rtc/audio.h"

namespace zorvel::rtc {

namespace internal {

// The source object libwebrtc's tracks attach their sinks to.
class SourceAdapter : public webrtc::Notifier<webrtc::AudioSourceInterface> {
 public:
  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  void AddSink(webrtc::AudioTrackSinkInterface* sink) override;
  void RemoveSink(webrtc::AudioTrackSinkInterface* sink) override;
  const cricket::AudioOptions options() const override;

  void deliver(const int16_t* samples, int sample_rate, size_t channels, size_t frames);

  cricket::AudioOptions options_;

 private:
  std::mutex lock_;
  std::vector<webrtc::AudioTrackSinkInterface*> sinks_;  // guarded by lock_
};

}  // namespace internal

struct NativeAudioSource::Impl {
  Impl(AudioSourceOptions options, int sample_rate, int channels, int queue_ms);
  ~Impl();

  void start_capture(std::span<const int16_t> samples, internal::OneShotPtr<Result<void>> shot);
  void clear();

  const AudioSourceOptions options;
  const int sample_rate;
  const int channels;
  const int queue_ms;
  const size_t frame_samples;  // one 10 ms frame, all channels
  const size_t capacity;       // samples of all channels the queue holds
  ::rtc::scoped_refptr<internal::SourceAdapter> adapter;

 private:
  void run_pacer();
  bool take_pending_locked();

  std::mutex lock_;
  std::deque<int16_t> queue_;                                // guarded by lock_
  std::vector<int16_t> pending_;                             // guarded by lock_
  internal::OneShotPtr<Result<void>> pending_shot_;          // guarded by lock_
  std::vector<internal::OneShotPtr<Result<void>>> taken_;    // guarded by lock_, completed outside it
  bool stopping_ = false;                                    // guarded by lock_
  std::condition_variable wake_;
  std::thread pacer_;
};

struct LocalAudioTrack::Impl {
  std::string name;
  std::string cid;  // our client id for the track, also its libwebrtc id
  std::shared_ptr<NativeAudioSource::Impl> source;
  ::rtc::scoped_refptr<webrtc::AudioTrackInterface> track;

  std::mutex lock;
  std::string sid;                                // guarded by lock
  std::function<void(bool muted)> on_mute;        // guarded by lock: set by the room that published it
  std::atomic<bool> muted{false};

  void set_muted(bool value);
};

struct RemoteTrack::Impl {
  TrackKind kind = TrackKind::audio;
  std::string sid;
  ::rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;

  std::mutex lock;
  bool ended = false;                                     // guarded by lock
  std::vector<std::weak_ptr<NativeAudioStream::Impl>> streams;  // guarded by lock

  // Called by the room when the track goes away: every open stream ends.
  void end();
};

struct NativeAudioStream::Impl : webrtc::AudioTrackSinkInterface {
  Impl(int sample_rate, int channels) : sample_rate(sample_rate), channels(channels) {}

  void OnData(const void* audio_data, int bits_per_sample, int sample_rate, size_t number_of_channels,
              size_t number_of_frames) override;

  void next(internal::OneShotPtr<std::optional<AudioFrame>> shot);
  void end();

  const int sample_rate;
  const int channels;
  static constexpr size_t kMaxFrames = 100;

  ::rtc::scoped_refptr<webrtc::AudioTrackInterface> track;  // guarded by lock_: attached to, while live

 private:
  void push_frame_locked(AudioFrame frame);

  std::mutex lock_;
  std::deque<AudioFrame> frames_;                             // guarded by lock_
  internal::OneShotPtr<std::optional<AudioFrame>> waiting_;   // guarded by lock_
  bool ended_ = false;                                        // guarded by lock_
  // Conversion state, touched only on the delivering thread.
  webrtc::PushResampler<int16_t> resampler_;
  std::vector<int16_t> remixed_;
  std::vector<int16_t> converted_;
  std::vector<int16_t> pending_;  // converted samples not yet a whole frame
};

namespace internal {
// A remote track wrapping what libwebrtc received.
RemoteTrack make_remote_track(::rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track, std::string sid);
}  // namespace internal

}  // namespace zorvel::rtc

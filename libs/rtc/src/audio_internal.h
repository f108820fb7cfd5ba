#pragma once
// The libwebrtc side of the public audio types.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "one_shot.h"
#include "result.h"
#include "send_clock.h"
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

struct NativeAudioSource::Impl : internal::ClockedSource {
  Impl(AudioSourceOptions options, int sample_rate, int channels, int queue_ms, NativeAudioSource::Start start);
  ~Impl() override;

  // The send clock's turn.
  Clock::time_point turn(Clock::time_point now) override;
  // Tracks made from this source came or went (`tracks`), or changed
  // whether they need the clock's pace (`paced`), as counts to add; a source
  // with tracks of which none needs it sends its silence in batches.
  void count_tracks(int tracks, int paced);
  // A track of this source goes out in packets of `ms`: the clock hands a
  // packet's frames over together, at the first one's time, since the
  // encoder sends none of them before the last.
  void set_packet_length(std::chrono::milliseconds ms);

  void start_capture(std::span<const int16_t> samples, internal::OneShotPtr<Result<void>> shot);
  bool try_capture(std::span<const int16_t> samples);
  bool when_room(size_t samples, void (*ready)(void*), void* context);
  bool push(std::span<const int16_t> samples, bool lead_in);
  void clear();
  NativeAudioSource::Stats stats() const;

  const AudioSourceOptions options;
  const int sample_rate;
  const int channels;
  const int queue_ms;
  const size_t frame_samples;  // one 10 ms frame, all channels
  const size_t capacity;       // samples of all channels the queue holds
  ::rtc::scoped_refptr<internal::SourceAdapter> adapter;
  // A live producer whose pushes stop for this long has paused: the clock
  // sends silence again, as much as the pause has lasted. A shorter gap is
  // the producer running late; its frames come after it, and silence sent
  // meanwhile would put the stream ahead of real time for good.
  static constexpr auto kLiveHold = std::chrono::milliseconds(100);

 private:
  // When pushed audio arrived, for dropping what waited too long. One per
  // push; a full table drops the oldest push's audio.
  struct Mark {
    uint64_t end = 0;  // the queue's total intake after the push
    Clock::time_point at;
  };
  static constexpr size_t kMarks = 64;
  // A source no track needs paced (all muted, and sending DTX, so that a
  // listener's jitter buffer ignores when the silence arrives) sends its
  // silence this often, at the same instants as every other such source.
  static constexpr auto kIdleBatch = std::chrono::milliseconds(100);
  // For this long after its tracks went idle the source keeps the clock's
  // pace: the encoder still hands the start of the silence to Opus, and each
  // packet it makes of a batched frame would leave late.
  static constexpr auto kIdleSettle = std::chrono::milliseconds(800);

  bool idle_locked() const { return tracks_ > 0 && paced_tracks_ == 0; }
  bool take_pending_locked();
  // The producer's first frame is in: the clock starts sending now (true:
  // it is to be poked).
  bool start_locked();
  void tell_room_locked();
  // The queue: a ring of `capacity` samples, allocated once.
  size_t room_locked() const { return capacity - size_; }
  void append_locked(const int16_t* samples, size_t count);
  void pop_locked(int16_t* out, size_t count);
  void drop_locked(size_t count);
  void drop_held_too_long_locked(Clock::time_point now);
  void drop_behind_clock_locked(Clock::time_point now);
  // What the clock sends at `now`, copied into `out` (whole frames); the
  // time of its next turn.
  size_t take_due_locked(Clock::time_point now, int16_t* out, size_t& silent_frames, Clock::time_point& next);

  mutable std::mutex lock_;
  std::unique_ptr<int16_t[]> ring_;                        // guarded by lock_
  size_t head_ = 0;                                        // guarded by lock_
  size_t size_ = 0;                                        // guarded by lock_
  uint64_t intake_ = 0;                                    // guarded by lock_: samples ever queued
  uint64_t outgo_ = 0;                                     // guarded by lock_: samples ever sent or dropped
  std::array<Mark, kMarks> marks_{};                       // guarded by lock_: a ring
  size_t first_mark_ = 0;                                  // guarded by lock_
  size_t mark_count_ = 0;                                  // guarded by lock_
  std::optional<Clock::time_point> last_push_;             // guarded by lock_
  Clock::time_point sent_until_;                           // guarded by lock_: how far the sent audio reaches
  NativeAudioSource::Stats stats_;                         // guarded by lock_ (queued_samples unused)
  std::vector<int16_t> pending_;                           // guarded by lock_: what a waiting capture has left
  internal::OneShotPtr<Result<void>> pending_shot_;        // guarded by lock_
  std::vector<internal::OneShotPtr<Result<void>>> taken_;  // guarded by lock_, completed outside it
  int tracks_ = 0;                                         // guarded by lock_
  int paced_tracks_ = 0;                                   // guarded by lock_
  Clock::time_point idle_since_;                           // guarded by lock_: when it last went idle
  bool live_ = false;                                      // guarded by lock_: at the last turn
  Clock::duration packet_ahead_{};                         // guarded by lock_: a packet's frames after its first
  // guarded by lock_: after the clock filled a pause with silence, until
  // when pushed audio that would run the stream ahead of now is dropped (the
  // producer's pushes come at its pace again, or a live hold has passed)
  Clock::time_point resuming_until_;
  Clock::duration lead_in_{};                              // guarded by lock_: pushed lead-in, while resuming
  bool started_ = false;                                   // guarded by lock_: sending, silence included
  void (*room_ready_)(void*) = nullptr;                    // guarded by lock_: the call when_room asked for
  void* room_context_ = nullptr;                           // guarded by lock_
  size_t room_wanted_ = 0;                                 // guarded by lock_
  // The clock's thread only.
  std::vector<int16_t> out_;
  std::vector<internal::OneShotPtr<Result<void>>> completing_;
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
  // Published without DTX, a muted track still sends every frame, so its
  // silence must keep real time.
  std::atomic<bool> paced_when_muted{false};

  ~Impl();
  void set_muted(bool value);
  // Tells the source whether this track now needs the clock's pace.
  void update_pace();

 private:
  std::mutex pace_lock_;
  bool counted_ = false;  // guarded by pace_lock_: told the source it exists
  bool paced_ = false;    // guarded by pace_lock_: what the source was told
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
  Impl(int sample_rate, int channels, FrameHandler handler)
      : sample_rate(sample_rate), channels(channels), handler(std::move(handler)) {}

  void OnData(const void* audio_data, int bits_per_sample, int sample_rate, size_t number_of_channels,
              size_t number_of_frames) override;

  void next(internal::OneShotPtr<std::optional<AudioFrame>> shot);
  void end();
  // The stream now counts among the device's open ones, until it ends.
  void count_open();

  const int sample_rate;
  const int channels;
  const FrameHandler handler;  // empty: frames queue for `next`
  static constexpr size_t kMaxFrames = 100;

  ::rtc::scoped_refptr<webrtc::AudioTrackInterface> track;  // guarded by lock_: attached to, while live

 private:
  void push_frame_locked(AudioFrame frame);

  std::mutex lock_;
  std::deque<AudioFrame> frames_;                             // guarded by lock_
  internal::OneShotPtr<std::optional<AudioFrame>> waiting_;   // guarded by lock_
  bool ended_ = false;                                        // guarded by lock_
  bool counted_ = false;                                      // guarded by lock_: among the device's open streams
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

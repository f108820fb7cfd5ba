#pragma once
// Local and remote audio of the room client: a native source that paces
// captured PCM out in 10 ms frames, local tracks made from it, and streams of
// 16-bit PCM read from remote tracks.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/error.h"

namespace zorvel::rtc {

namespace asio = boost::asio;

// The library's own processing of a source; every voice path here wants all off.
struct AudioSourceOptions {
  bool echo_cancellation = false;
  bool noise_suppression = false;
  bool auto_gain_control = false;
};

// Interleaved signed 16-bit samples.
struct AudioFrame {
  std::vector<int16_t> samples;
  int sample_rate = 0;
  int channels = 0;
  size_t samples_per_channel() const { return channels > 0 ? samples.size() / channels : 0; }
};

// Audio written by the program for the tracks made from it. A thread of its
// own is the tracks' send clock: it hands them 10 ms frames at real time, and
// silence while nothing is queued, so that a listener's jitter buffer keeps
// its timing between talk spurts. Holds at most `queue_ms` of audio.
//
// Two kinds of producer, one per source:
// - a file-like one writes ahead with `capture_frame`, which waits while the
//   queue is full; the clock paces it out one frame per 10 ms;
// - a live one (a microphone) uses `push_frame`, which never waits: pushed
//   audio goes out as soon as it arrives, so the microphone's own clock
//   drives the sending and no drift between the two clocks can build a
//   backlog; a burst (a lead-in of earlier audio) goes out at once. Pushed
//   audio that waited longer than `kMaxHeldMs` (the sending side stalled) is
//   dropped, oldest first, and counted. So is audio that comes late after
//   the producer stalled for longer than the clock waits for it: the clock
//   has sent that time as silence, and the stream stays at real time.
// Thread-safe.
class NativeAudioSource {
 public:
  static constexpr int kMaxHeldMs = 20;

  // What the tracks send before the producer's first frame: silence from
  // the start (a voice's, whose listeners keep their timing), or nothing (a
  // broadcast's, whose listeners should hear its first frame, not silence
  // ahead of it). Once started, both send silence while nothing is queued.
  enum class Start { with_silence, with_first_frame };

  NativeAudioSource(AudioSourceOptions options, int sample_rate, int channels, int queue_ms,
                    Start start = Start::with_silence);

  int sample_rate() const;
  int channels() const;
  int queue_ms() const;
  AudioSourceOptions options() const;

  // Completes once the source has taken the frame (interleaved, a whole
  // number of sample groups). Only one capture may wait at a time: a second
  // one fails with "capture_busy". Cancellable: a cancelled capture leaves the
  // rest of the frame untaken and completes with "cancelled".
  asio::awaitable<std::expected<void, base::Error>> capture_frame(std::span<const int16_t> samples);

  // Same, blocking the calling thread for at most `timeout` ("timed_out").
  // Not for runtime threads.
  std::expected<void, base::Error> capture_frame_blocking(std::span<const int16_t> samples,
                                                          std::chrono::milliseconds timeout);

  // Takes the whole frame when the queue has room for it, never waiting and
  // allocating nothing: the way of a file-like producer that waits for room
  // with `when_room` rather than once per frame. False, and nothing taken,
  // when the queue is too full, a capture waits, or the frame is not a whole
  // number of sample groups.
  bool try_capture(std::span<const int16_t> samples);
  // True when the queue has room for `samples` now (at most its length).
  // Otherwise calls `ready(context)` once it has, from the send clock's
  // thread while holding the source's lock, so `ready` must only signal (and
  // must not call the source). A later call replaces a call not yet made; a
  // null `ready` withdraws it, and once that returns no call comes.
  // Allocates nothing.
  bool when_room(size_t samples, void (*ready)(void*), void* context);

  // Takes the frame at once, never waiting and allocating nothing: when the
  // queue has no room, its oldest audio is dropped, and counted, to make it.
  // False, and nothing taken, for a frame that is not a whole number of
  // sample groups.
  bool push_frame(std::span<const int16_t> samples);
  // Same, for audio recorded before now that leads a live producer's next
  // frames (a voice-activation pre-roll): it goes out at once, ahead of the
  // clock, and the frames after it with it.
  bool push_lead_in(std::span<const int16_t> samples);

  // Drops everything queued and not yet sent.
  void clear_buffer();

  // Counts in samples per channel.
  struct Stats {
    size_t queued_samples = 0;       // taken and not yet sent
    size_t peak_queued_samples = 0;  // the most found queued when the clock came to send
    uint64_t dropped_samples = 0;    // pushed audio dropped: no room, held too long, or behind the clock
    uint64_t behind_clock_samples = 0;  // of those, pushed late after a pause the clock filled with silence
    uint64_t sent_samples = 0;       // of the producer's audio handed to the tracks
    uint64_t silent_samples = 0;     // of silence the clock sent while nothing was queued
  };
  Stats stats() const;

  struct Impl;
  std::shared_ptr<Impl> impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// A named local track fed by a NativeAudioSource. Copies share the track.
class LocalAudioTrack {
 public:
  static LocalAudioTrack create(std::string name, const NativeAudioSource& source);

  std::string name() const;
  // The server's id of the track; empty until published.
  std::string sid() const;
  bool muted() const;
  // A muted track sends silence; when published, the room is told as well.
  void mute();
  void unmute();

  struct Impl;
  std::shared_ptr<Impl> impl() const { return impl_; }
  explicit LocalAudioTrack(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

enum class TrackKind { audio, video };

// A remote participant's subscribed track. Copies share the track.
class RemoteTrack {
 public:
  TrackKind kind() const;
  std::string sid() const;
  // False once the track has been unsubscribed or its room has ended.
  bool live() const;

  struct Impl;
  std::shared_ptr<Impl> impl() const { return impl_; }
  explicit RemoteTrack(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

// 16-bit PCM of a remote audio track, converted to the requested rate and
// channel count, in 10 ms frames, decoded as the playout is pulled (see
// PlayoutClock). Ends when the track ends.
class NativeAudioStream {
 public:
  using FrameHandler = std::function<void(std::span<const int16_t> samples)>;

  // Holds about one second of frames for `next`; a reader that falls further
  // behind loses the oldest.
  NativeAudioStream(const RemoteTrack& track, int sample_rate, int channels);
  // Hands every frame to `handler` instead, on the thread that pulls the
  // playout, as it is decoded; `next` then only waits for the end. The
  // handler must not wait, and must not close the stream.
  NativeAudioStream(const RemoteTrack& track, int sample_rate, int channels, FrameHandler handler);
  ~NativeAudioStream();
  NativeAudioStream(NativeAudioStream&&) noexcept;
  NativeAudioStream& operator=(NativeAudioStream&&) noexcept;

  // The next frame; nothing once the track has ended or the stream is closed.
  // Cancellable (then also nothing, and the stream stays open).
  asio::awaitable<std::optional<AudioFrame>> next();
  // Same, blocking for at most `timeout`; nothing on timeout too.
  std::optional<AudioFrame> next_blocking(std::chrono::milliseconds timeout);
  // Stops the stream: a waiting `next` completes with nothing.
  void close();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The pace of remote audio. libwebrtc decodes the rooms' received audio only
// as its playout is pulled, 10 ms at a time, each pull handing every open
// NativeAudioStream its next frame. The library pulls on a thread of its own,
// every 10 ms while any stream is open. A program with a sound device may
// pull from the device's thread instead, so that one clock, the device's,
// paces all the rooms' playout: while a PlayoutClock holds the playout the
// library's thread stands still. One at a time, process-wide.
class PlayoutClock {
 public:
  // Nothing when another PlayoutClock holds the playout.
  static std::unique_ptr<PlayoutClock> claim();
  ~PlayoutClock();
  PlayoutClock(const PlayoutClock&) = delete;
  PlayoutClock& operator=(const PlayoutClock&) = delete;

  // Decodes the next 10 ms of every remote track. The holder's thread; must
  // not be called while holding a lock a stream's handler takes.
  void pull();

 private:
  PlayoutClock() = default;
};

}  // namespace zorvel::rtc

#pragma once
// Local and remote audio of the room client: a native source that paces
// captured PCM out in 10 ms frames, local tracks made from it, and streams of
// 16-bit PCM read from remote tracks.

#include <chrono>
#include <cstdint>
#include <expected>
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

// Audio written by the program, paced out to the tracks made from it in 10 ms
// frames by a thread of its own. Holds at most `queue_ms` of audio; a capture
// into a full queue waits until the pacing has made room, so a producer that
// writes as fast as it can runs at real time. Thread-safe.
class NativeAudioSource {
 public:
  NativeAudioSource(AudioSourceOptions options, int sample_rate, int channels, int queue_ms);

  int sample_rate() const;
  int channels() const;
  int queue_ms() const;
  AudioSourceOptions options() const;

  // Completes once the source has taken the frame (interleaved, a whole
  // number of sample groups). Only one capture may wait at a time: a second
  // one fails with "capture_busy". Cancellable: a cancelled capture leaves the
  // frame untaken and completes with "cancelled".
  asio::awaitable<std::expected<void, base::Error>> capture_frame(std::span<const int16_t> samples);

  // Same, blocking the calling thread for at most `timeout` ("timed_out").
  // Not for runtime threads.
  std::expected<void, base::Error> capture_frame_blocking(std::span<const int16_t> samples,
                                      std::chrono::milliseconds timeout);

  // Drops everything queued and not yet paced out.
  void clear_buffer();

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
// channel count, in 10 ms frames. Holds about one second of frames; a reader
// that falls further behind loses the oldest. Ends when the track ends.
class NativeAudioStream {
 public:
  NativeAudioStream(const RemoteTrack& track, int sample_rate, int channels);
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

}  // namespace zorvel::rtc

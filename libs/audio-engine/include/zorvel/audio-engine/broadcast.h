#pragma once
// The radio's way out: the gain stage and level meter every 10 ms block of
// decoded PCM passes through, and the session that publishes those blocks as
// the station's "zorvel-radio" track in the radio's own room. Nothing here is
// shared with the voice rooms of the engine: no mixer, no capture device.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "zorvel/base/error.h"
#include "zorvel/rtc/audio.h"
#include "zorvel/rtc/room.h"

namespace zorvel::audio_engine::broadcast {

namespace asio = boost::asio;

inline constexpr int kSampleRate = 48'000;
inline constexpr std::size_t kBlockSamples = 480;  // 10 ms, one channel
inline constexpr std::size_t kBlockBytes = kBlockSamples * 2;

// ---- Gain stage. Pure functions: any thread, no lock, no allocation.

// The block's factor: the volume (clamped to 0..2) capped by the station's
// maximum, times the media's gain (clamped to -12..12 dB).
float broadcast_factor(float volume, float gain_db, float station_cap);

// One block of the decoder's s16le mono 48 kHz output, scaled by `factor`
// (clamped to 0..8) through a soft limiter that keeps the result below 0.97
// of full scale, into the caller's `output`.
void process_block(std::span<const std::byte, kBlockBytes> input, float factor,
                   std::span<std::int16_t, kBlockSamples> output);

// Levels in dBFS, each in -60..0.
struct Level {
  float rms_dbfs = -60;
  float peak_dbfs = -60;
};

// RMS and peak of what was added since the last reset (one 100 ms chunk).
// One thread at a time; allocates nothing.
class LevelMeter {
 public:
  void reset();
  void add(std::span<const std::int16_t> block);
  Level read() const;

 private:
  double peak_ = 0;
  double sum_ = 0;
  std::uint64_t count_ = 0;
};

// ---- Session.

// The code of every session failure; the message says what failed and never
// holds the token or the room's address.
inline constexpr char kErrorCode[] = "radio_livekit_failed";

// Time limits.
inline constexpr auto kConnectTimeout = std::chrono::seconds(10);
inline constexpr auto kPublishTimeout = std::chrono::seconds(10);
inline constexpr auto kCaptureTimeout = std::chrono::seconds(2);
inline constexpr auto kCloseTimeout = std::chrono::seconds(2);

// This client as the station's source in the radio's room: one published
// track fed from a native audio source whose queue paces the caller at real
// time. A session belongs to one task on the runtime and is never shared;
// its functions run there. Once a check or a capture failed it is not used
// again: the owner closes it.
class BroadcastSession {
 public:
  // Joins the room (at most kConnectTimeout), creates the source (48 kHz,
  // one channel, `queue_ms` of queue, no processing) and the track
  // `track_name` on it, and publishes the track (at most kPublishTimeout;
  // 96 kbit/s at most, DTX off, source microphone, RED on). A failure after
  // the join leaves the room to close in the background.
  static asio::awaitable<std::expected<std::unique_ptr<BroadcastSession>, base::Error>> connect(
      std::string url, std::string token, std::string track_name, std::uint32_t queue_ms);

  // Hands one 10 ms frame to the source; completes once the source has taken
  // it (it waits while the queue is full) and the publication is still
  // healthy. The room's events are checked before and while it waits. Fails
  // after kCaptureTimeout without the frame taken. offer_frame and
  // wait_for_room in one.
  asio::awaitable<std::expected<void, base::Error>> capture_frame(std::span<const std::int16_t, kBlockSamples> frame);

  // The frame path without a wait per frame: the room's waiting events and
  // the publication are checked, then the frame is taken when the source
  // has room for it (true) or left (false: wait_for_room, then offer it
  // again). Never waits, allocates nothing.
  std::expected<bool, base::Error> offer_frame(std::span<const std::int16_t, kBlockSamples> frame);
  // Waits until the source has room for `frames` frames (at most its
  // queue), looking at each room event as it comes; fails as a capture
  // does, "broadcast PCM capture stalled" after kCaptureTimeout without room.
  asio::awaitable<std::expected<void, base::Error>> wait_for_room(std::size_t frames);

  // Whether a room event leaves the broadcast heard: our track unpublished
  // or muted, the room disconnected or reconnecting end it; anything else
  // is answered by check_publication. Never waits.
  std::expected<void, base::Error> check_event(const rtc::RoomEvent& event) const;
  // Room held, connected, our track unmuted and among our publications.
  std::expected<void, base::Error> check_publication() const;

  // What the source holds and has sent so far, for diagnostics. Any thread.
  rtc::NativeAudioSource::Stats source_stats() const { return source_.stats(); }

  // Closes the room (at most kCloseTimeout), then drops the session. Never fails.
  static asio::awaitable<void> close(std::unique_ptr<BroadcastSession> session);

  // On a thread of the runtime the session connected on, a room still held
  // is closed by a task of its own (at most kCloseTimeout); elsewhere it is
  // only released.
  ~BroadcastSession();
  BroadcastSession(const BroadcastSession&) = delete;
  BroadcastSession& operator=(const BroadcastSession&) = delete;

  struct Watch;

 private:
  BroadcastSession(rtc::Room room, rtc::RoomEvents events, rtc::NativeAudioSource source, rtc::LocalAudioTrack track,
                   asio::any_io_executor executor);
  // Every room event that came meanwhile, oldest first, through check_event.
  std::expected<void, base::Error> check_waiting();

  rtc::LocalAudioTrack track_;
  std::string track_sid_;  // as published; the track forgets it once unpublished
  rtc::RoomEvents events_;
  std::optional<rtc::Room> room_;
  rtc::LocalParticipant participant_;  // the room's, kept so a frame's check makes no handle
  rtc::NativeAudioSource source_;
  asio::any_io_executor executor_;  // the runtime's, from connect
  std::shared_ptr<Watch> watch_;    // what the session's helper tasks report
};

}  // namespace zorvel::audio_engine::broadcast

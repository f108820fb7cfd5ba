#pragma once
// The engine's session of one connected room and the room's tasks.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "zorvel/audio-engine/capture.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/session.h"
#include "zorvel/audio-engine/speaker_tracker.h"
#include "zorvel/base/broadcast.h"
#include "zorvel/base/task.h"
#include "zorvel/rtc/audio.h"
#include "zorvel/rtc/room.h"

namespace zorvel::audio_engine::native {

inline constexpr int kRoomSampleRate = 48'000;

// A room's tracker, shared by its loop and its track tasks.
struct SharedSpeakerTracker {
  std::mutex mutex;
  SpeakerTracker tracker;  // guarded by mutex
};

// The capture task's way into a room's published track.
class RoomCapture final : public CaptureSource {
 public:
  explicit RoomCapture(rtc::NativeAudioSource source) : source_(std::move(source)) {}
  void capture_frame(std::span<const std::int16_t> samples) override;
  void capture_lead_in(std::span<const std::int16_t> samples) override;
  const rtc::NativeAudioSource& source() const { return source_; }

 private:
  rtc::NativeAudioSource source_;
};

// Fixed at connect, before it is stored; every member answers at once.
class RoomSession final : public Session {
 public:
  RoomSession(rtc::Room room, std::optional<rtc::NativeAudioSource> source,
              std::optional<rtc::LocalAudioTrack> track);
  // The room's event loop, started once the session exists.
  void set_task(base::Task task) { task_ = std::move(task); }

  bool has_audio_source() const override { return capture_ != nullptr; }
  std::shared_ptr<TransmitTrack> track() const override { return transmit_; }
  RoomState room_state() const override;
  bool media_interrupted() const override { return room_.media_interrupted(); }

  rtc::Room& room() { return room_; }
  const base::Task& task() const { return task_; }
  std::shared_ptr<CaptureSource> capture_source() const { return capture_; }

 private:
  rtc::Room room_;
  std::shared_ptr<CaptureSource> capture_;   // null without a published track
  std::shared_ptr<TransmitTrack> transmit_;  // null without a published track
  base::Task task_;
};

RoomState room_state(rtc::ConnectionState state);

// Clears the push-to-talk target when this network is the requested or the
// effective one. The requested one counts even while the effective one is
// none (room reconnecting, capture idle): kept, it would put the microphone
// on the network's next room without a press.
void release_target(Engine& engine, const base::Uuid& network);

// Runs until the room ends, its stream ends or the task is aborted; an abort
// also stops its track tasks and skips the end steps. What it does to the
// network's transmit target and mixer streams when the room or a track ends
// it does only while `session` is still the one stored for the network: a
// session replaced by a later connect must not undo the new one's state.
boost::asio::awaitable<void> room_event_loop(rtc::RoomEvents events, std::weak_ptr<Engine> engine,
                                             std::shared_ptr<SharedSpeakerTracker> tracker,
                                             base::BroadcastSender<VoiceEvent> sender, base::Uuid network,
                                             std::weak_ptr<const Session> session);

}  // namespace zorvel::audio_engine::native

#pragma once
// A network's room session as the engine sees it: what transmit gating needs
// to know and to touch. The rooms module supplies the real sessions; tests
// supply their own.

#include <cstdint>
#include <memory>

namespace zorvel::audio_engine {

enum class RoomState : std::uint8_t { disconnected, connected, reconnecting };

// The room's published microphone track.
class TransmitTrack {
 public:
  virtual ~TransmitTrack() = default;
  // Called by the gating task, outside every engine lock. A muted track sends
  // silence. Must not wait on the network.
  virtual void set_muted(bool muted) = 0;
};

// One network's room. Every member is called under the engine's session
// lock, from any thread: each must answer at once.
class Session {
 public:
  virtual ~Session() = default;
  // The session has the audio source that feeds its published track.
  virtual bool has_audio_source() const = 0;
  // The published microphone track; null for a listen-only session.
  virtual std::shared_ptr<TransmitTrack> track() const = 0;
  virtual RoomState room_state() const = 0;
  // Connected, yet nothing has come from the server for seconds.
  virtual bool media_interrupted() const { return false; }
};

}  // namespace zorvel::audio_engine

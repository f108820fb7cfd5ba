#pragma once
// The playback mixer: mono 48 kHz voices on keyed streams, each owned by a
// bus (a network, the microphone test or the cue), rendered into the one
// interleaved stereo signal of the speakers. Per render the loudest active
// stream of the highest-ranked bus wins and its bus's policy acts on the
// others ("MIX": nothing, "DUCK": lowered by its duck level, "EXCLUSIVE":
// silenced); participant gains, the transmit attenuation, deafen, a drift
// correction that keeps each buffer near 60 ms and a soft clip follow.
//
// A plain value: the engine guards it with its mixer lock, and no operation
// waits. `render` allocates nothing; pushes allocate only when a stream is new.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zorvel/audio-engine/records.h"
#include "zorvel/base/uuid.h"

namespace zorvel::audio_engine {

inline constexpr std::size_t kStreamCapacity = 12'000;  // samples, 250 ms
inline constexpr std::size_t kReadyThreshold = 2'880;   // samples, 60 ms
inline constexpr std::size_t kActivityWindow = 480;     // samples examined for the winner
inline constexpr float kActivityThreshold = 0.001f;     // peak above which a stream is active

// A stream's state, for diagnostics and tests.
struct StreamStatus {
  std::size_t queued = 0;
  double position = 0.0;
  bool ready = false;
  std::uint64_t underruns = 0;
  std::uint64_t dropped = 0;
  std::optional<std::string> participant;
};

class Mixer {
 public:
  Mixer();
  ~Mixer();
  Mixer(Mixer&&) noexcept;
  Mixer& operator=(Mixer&&) noexcept;

  // Inserts or replaces a bus's settings.
  void set_bus(const base::Uuid& bus, const BusSettings& settings);
  std::optional<BusSettings> bus(const base::Uuid& bus) const;
  // Forgets the bus's settings and every stream it owns.
  void remove(const base::Uuid& bus);

  // Appends 16-bit samples to the stream, creating it when new. The first
  // push that names a participant fixes the stream's participant. Beyond
  // 12,000 samples the oldest are dropped and counted.
  void push_stream(const base::Uuid& owner, std::string_view key, std::optional<std::string_view> participant,
                   std::span<const std::int16_t> samples);
  // The same, for a participant's audio from a room.
  void push_participant(const base::Uuid& owner, std::string_view key, std::optional<std::string_view> participant,
                        std::span<const std::int16_t> samples) {
    push_stream(owner, key, participant, samples);
  }
  void remove_stream(const base::Uuid& owner, std::string_view key);
  // Forgets every stream of the owner; its bus settings stay.
  void clear_streams(const base::Uuid& owner);
  std::optional<StreamStatus> stream(const base::Uuid& owner, std::string_view key) const;

  // A gain within single-precision epsilon of 1 removes the entry; others are
  // kept clamped to 0..2. Callers test finiteness first.
  void set_participant_gain(std::string_view identity, float gain);
  // Replaces the whole table by the finite entries, clamped to 0..2.
  void set_participant_gains(const std::unordered_map<std::string, float>& gains);
  std::optional<float> participant_gain(std::string_view identity) const;

  // Attenuation in dB of everything heard while transmitting; none: off.
  void set_tx_attenuation(std::optional<float> db) { tx_attenuation_ = db; }
  std::optional<float> tx_attenuation() const { return tx_attenuation_; }
  // Whether an effective transmit target exists (switches the attenuation).
  void set_transmit_active(bool active) { transmit_active_ = active; }
  bool transmit_active() const { return transmit_active_; }
  // Silences all output; streams keep draining.
  void set_deafen(bool deafen) { deafen_ = deafen; }
  bool deafen() const { return deafen_; }

  // Overwrites `out`, interleaved stereo (left, right per frame), with the
  // next out.size() / 2 frames of the mix. Allocates nothing.
  void render(std::span<float> out);

  MixerDiagnostics diagnostics() const;

  struct Streams;

 private:
  std::optional<float> tx_attenuation_;
  std::map<base::Uuid, BusSettings> buses_;
  std::unique_ptr<Streams> streams_;  // ordered by (owner, key)
  std::map<std::string, float, std::less<>> participant_gains_;
  bool deafen_ = false;
  bool transmit_active_ = false;
};

// The soft clip of the output: values beyond 0.9 in magnitude bend towards
// 0.97, which they never exceed.
float soft_clip(float x);

}  // namespace zorvel::audio_engine

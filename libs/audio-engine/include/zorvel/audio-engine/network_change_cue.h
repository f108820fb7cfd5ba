#pragma once
// The short tone played when the active network changes: 80 ms of 760 Hz
// fading out, on a bus of its own that wins over every network while it
// sounds without lowering any of them.

#include <array>
#include <cstddef>
#include <cstdint>

#include "zorvel/audio-engine/mixer.h"

namespace zorvel::audio_engine {

inline constexpr std::size_t kCueSamples = 3'840;

// The cue's 16-bit samples at 48 kHz.
std::array<std::int16_t, kCueSamples> network_change_cue();

// Cuts a cue still sounding, then (re)inserts the cue bus and queues the cue,
// ready at once. Runs under the mixer lock.
void play_network_change_cue(Mixer& mixer);

}  // namespace zorvel::audio_engine

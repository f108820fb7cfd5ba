#pragma once
// The engine's unit of audio: 10 ms frames of mono 16-bit samples at 48 kHz,
// from the microphone through the capture pipeline to the rooms.

#include <cstddef>

namespace zorvel::audio_engine {

inline constexpr int kSampleRate = 48'000;
inline constexpr std::size_t kFrameSamples = 480;  // 10 ms at 48 kHz, mono

}  // namespace zorvel::audio_engine

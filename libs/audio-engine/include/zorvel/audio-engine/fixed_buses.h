#pragma once
// The mixer buses that belong to no network: the local microphone test and
// the network-change cue, each with its one stream.

#include <climits>
#include <string_view>

#include "zorvel/audio-engine/records.h"
#include "zorvel/base/uuid.h"

namespace zorvel::audio_engine {

// 6f9d0d8a-660d-4d8b-9901-7a6f7276656c
inline constexpr base::Uuid kMonitorBus{base::Uuid::Bytes{0x6f, 0x9d, 0x0d, 0x8a, 0x66, 0x0d, 0x4d, 0x8b, 0x99,
                                                          0x01, 0x7a, 0x6f, 0x72, 0x76, 0x65, 0x6c}};
inline constexpr std::string_view kMonitorStream = "microphone-monitor";
inline constexpr BusSettings kMonitorBusSettings{
    .gain = 1.0f, .pan = 0.0f, .muted = false, .priority = 0, .policy = MixPolicy::Mix, .duck_db = -12.0f};

// 7c111ae0-0e53-49ed-b1f4-6e6574636867
inline constexpr base::Uuid kCueBus{base::Uuid::Bytes{0x7c, 0x11, 0x1a, 0xe0, 0x0e, 0x53, 0x49, 0xed, 0xb1, 0xf4,
                                                      0x6e, 0x65, 0x74, 0x63, 0x68, 0x67}};
inline constexpr std::string_view kCueStream = "network-change";
// The highest priority, so the cue always wins; "MIX" so it lowers nothing.
inline constexpr BusSettings kCueBusSettings{
    .gain = 1.0f, .pan = 0.0f, .muted = false, .priority = INT_MAX, .policy = MixPolicy::Mix, .duck_db = -12.0f};

}  // namespace zorvel::audio_engine

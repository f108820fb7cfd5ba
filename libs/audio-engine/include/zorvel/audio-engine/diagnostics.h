#pragma once
// Network diagnostics of the room sessions and the connection quality:
// one record per session, optionally with the media statistics of its two
// peer connections, a quality of 1 (poor) to 3 (good) per network and for
// the engine. Gatherings run one at a time; a result under a second old with
// the same detail is served again.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/records.h"
#include "zorvel/rtc/stats.h"

namespace zorvel::audio_engine::native {

// How long one room may take to deliver its statistics.
inline constexpr auto kStatsTimeout = std::chrono::milliseconds(750);

// "CONNECTED", "RECONNECTING" or "DISCONNECTED".
std::string_view state_text(RoomState state);
// From the state alone: 1, 2 or 3.
std::uint8_t state_quality(RoomState state);
// The quality of a connected room with statistics: loss in percent, jitter
// and round-trip time in ms (an absent round-trip time counts as 0).
std::uint8_t stats_quality(const NetworkDiagnostics& record);
// Adds a room's statistics (sending connection first) to a record with none.
void add_stats(NetworkDiagnostics& record, const rtc::SessionStats& stats);
// Audio tracks to hear and not one packet received, in a record that has
// `stats` added: no media reaches the room, whatever its signalling says.
bool nothing_received(const NetworkDiagnostics& record, const rtc::SessionStats& stats);
// The lowest quality among the records not "DISCONNECTED"; 3 when all are,
// 1 when there is none.
std::uint8_t overall_quality(const std::vector<NetworkDiagnostics>& records);

// One record per session; `detailed` asks each room for statistics, at most
// kStatsTimeout each. Stores the overall quality and the cache. Runtime task.
boost::asio::awaitable<std::vector<NetworkDiagnostics>> network_diagnostics(std::shared_ptr<Engine> engine,
                                                                            bool detailed);

// 1 without a session, else the stored quality kept within 1..3, lowered to
// what the rooms' states say now (2 reconnecting, 1 connected with its media
// stopped). Gathers nothing; any thread.
std::uint8_t connection_quality(const Engine& engine);

}  // namespace zorvel::audio_engine::native

#pragma once
// Media-server room sessions: connecting a network's room (publishing the
// muted "microphone" track when the credential grants transmission), the
// room's event loop that plays every remote participant's audio through the
// mixer and tracks who speaks, and tearing rooms down. Everything the rooms
// tell the program leaves as a VoiceEvent on the engine's events channel.
//
// All of these run on the runtime, in the caller's task. Nothing here
// serialises them: the caller connects one network at a time. Remote audio
// is played into the mixer on the thread that pulls the rooms' playout (the
// device thread while it owns the playout clock, see rtc::PlayoutClock), as
// it is decoded.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "zorvel/audio-engine/capture.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/base/error.h"
#include "zorvel/base/uuid.h"

namespace zorvel::audio_engine::native {

// A room's close gets this long before its session is dropped anyway: a
// server that never answers must not hold up sign-out or an update.
inline constexpr auto kCloseTimeout = std::chrono::milliseconds(3000);

// Queue of the published track's source.
inline constexpr int kSourceQueueMs = 250;

// How long the server may take to answer the publication of our track: one
// that never answers must not hold the connect (and the caller) for good.
inline constexpr auto kPublishTimeout = std::chrono::milliseconds(10'000);

// Tears down any previous session of the network (its "DISCONNECTED"), joins
// the room, publishes the muted "microphone" track when `publish` (failing
// with "timed_out" when the server has not answered within
// `publish_timeout`), adds the network's default bus when it has none,
// starts the room's event loop, stores the session, sets the quality to 3
// and sends "CONNECTED". Errors carry the room client's code and message; no
// session is stored then.
boost::asio::awaitable<std::expected<void, base::Error>> connect(
    std::shared_ptr<Engine> engine, base::Uuid network, std::string url, std::string token, bool publish,
    std::chrono::milliseconds publish_timeout = kPublishTimeout);

// Clears the transmit target when it is this network, removes and closes the
// session (waiting at most kCloseTimeout), removes the network's bus and
// streams, empties the diagnostics cache, recomputes the quality and sends
// "DISCONNECTED" -- also when there was no session. Never fails.
boost::asio::awaitable<void> disconnect(std::shared_ptr<Engine> engine, base::Uuid network);

// Clears the transmit target, then disconnects every session, one at a time.
boost::asio::awaitable<void> disconnect_all(std::shared_ptr<Engine> engine);

// The audio source of the network's published track, for the capture task;
// null when the network has no session or a listen-only one.
std::shared_ptr<CaptureSource> room_source(const Engine& engine, const base::Uuid& network);

// A SourceLookup over the engine's sessions that keeps no engine alive.
SourceLookup room_sources(std::weak_ptr<Engine> engine);

}  // namespace zorvel::audio_engine::native

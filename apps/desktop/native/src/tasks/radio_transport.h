#pragma once
// The broadcast transport: when this client is the station's source, one
// media file decoded by ffmpeg and published, 10 ms at a time, into the
// station's room.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/error.h"
#include "state/radio_runtime.h"
#include "zorvel/radio/library.h"

namespace zorvel::desktop {
struct Native;
}

namespace zorvel::desktop::radio {

// The station's room through the media server.
BroadcastRoomConnector media_server_room();

// Starts (or leaves running) the broadcast of `media` from `position_ms` for
// the station's `revision`: halts what ran, records the new state, asks the
// backend for the room's credential and spawns the transport task. The
// caller holds the runtime's control lock. Errors "organization_required",
// the codes of the managed-path check, "invalid_response" and the request's
// codes. Runtime task.
boost::asio::awaitable<std::expected<void, base::Error>> spawn_playback(std::shared_ptr<Native> native,
                                                                        ::zorvel::radio::RadioMedia media,
                                                                        std::int64_t position_ms, std::int64_t revision);

}  // namespace zorvel::desktop::radio

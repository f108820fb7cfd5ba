#pragma once
// The station's remote control from the page: play, pause, resume, seek,
// stop, take over from automation and hand back; and its operators. Each
// tells the backend first, then brings the local broadcast in line.

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "commands/command_result.h"
#include "zorvel/base/uuid.h"

namespace zorvel::desktop {

struct Native;

namespace radio_station_commands {

using Task = boost::asio::awaitable<CommandResult>;
using NativeRef = std::shared_ptr<Native>;

// Tasks on the runtime; each holds the radio control lock for its own part.
Task radio_play(NativeRef native, base::Uuid media_id);
Task radio_pause(NativeRef native);
Task radio_resume(NativeRef native);
Task radio_seek(NativeRef native, std::int64_t position_ms);
Task radio_stop(NativeRef native);
Task radio_takeover(NativeRef native);
Task radio_return_auto(NativeRef native);
Task radio_regisseurs(NativeRef native);

}  // namespace radio_station_commands
}  // namespace zorvel::desktop

#pragma once
// The radio's page commands: the local library (the station's:
// radio_station_commands.h; transfers between operators:
// radio_transfer_commands.h; YouTube import: radio_youtube_commands.h).

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_result.h"
#include "zorvel/base/uuid.h"

namespace zorvel::desktop {

struct Native;

namespace radio_commands {

using Task = boost::asio::awaitable<CommandResult>;
using NativeRef = std::shared_ptr<Native>;

// GTK thread. The library is read on the blocking pool: a large one takes
// tens of milliseconds to parse. The volume applies at once; the
// preferences file is written on the blocking pool, one write for a burst of
// changes, and the answer and "preferences-updated" come once the write that
// holds the change landed.
InlineReply radio_library(const NativeRef& native);
InlineReply radio_broadcast_volume(const NativeRef& native, float volume);

// Tasks on the runtime (the library edits on its blocking pool).
Task radio_import_file(NativeRef native, std::string path);
Task radio_choose_file();
Task radio_remove_media(NativeRef native, base::Uuid id);
Task radio_set_media_gain(NativeRef native, base::Uuid id, float gain_db);
Task radio_save_playlist(NativeRef native, std::optional<base::Uuid> id, std::string name, std::vector<base::Uuid> items,
                         std::optional<bool> repeat);
Task radio_delete_playlist(NativeRef native, base::Uuid id);

}  // namespace radio_commands
}  // namespace zorvel::desktop

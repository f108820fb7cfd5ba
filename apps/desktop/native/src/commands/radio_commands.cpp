#include "commands/radio_commands.h"

// These bodies come with the radio.

namespace zorvel::desktop::radio_commands {

CommandResult radio_library(Native&) { return not_implemented(); }
CommandResult radio_broadcast_volume(Native&, float) { return not_implemented(); }

Task radio_import_file(NativeRef, std::string) { co_return not_implemented(); }
Task radio_choose_file() { co_return not_implemented(); }
Task radio_remove_media(NativeRef, base::Uuid) { co_return not_implemented(); }
Task radio_set_media_gain(NativeRef, base::Uuid, float) { co_return not_implemented(); }
Task radio_save_playlist(NativeRef, std::optional<base::Uuid>, std::string, std::vector<base::Uuid>, std::optional<bool>) {
  co_return not_implemented();
}
Task radio_delete_playlist(NativeRef, base::Uuid) { co_return not_implemented(); }
Task radio_play(NativeRef, base::Uuid) { co_return not_implemented(); }
Task radio_pause(NativeRef) { co_return not_implemented(); }
Task radio_resume(NativeRef) { co_return not_implemented(); }
Task radio_seek(NativeRef, std::uint64_t) { co_return not_implemented(); }
Task radio_stop(NativeRef) { co_return not_implemented(); }
Task radio_takeover(NativeRef) { co_return not_implemented(); }
Task radio_return_auto(NativeRef) { co_return not_implemented(); }
Task radio_regisseurs(NativeRef) { co_return not_implemented(); }
Task radio_share_media(NativeRef, base::Uuid, base::Uuid) { co_return not_implemented(); }
Task radio_incoming_transfers(NativeRef) { co_return not_implemented(); }
Task radio_receive_transfer(NativeRef, base::Uuid) { co_return not_implemented(); }
Task radio_youtube_metadata(NativeRef, std::string, std::string) { co_return not_implemented(); }
Task radio_youtube_download(NativeRef, std::string) { co_return not_implemented(); }

}  // namespace zorvel::desktop::radio_commands

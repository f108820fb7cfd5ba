#pragma once
// The desktop's file-open dialog for choosing an audio file to import.

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/error.h"

namespace zorvel::desktop {

// Shows the dialog on the GTK thread without blocking it and completes once
// the user answers: the chosen path (bytes that are not UTF-8 replaced by
// U+FFFD), or none when cancelled. Error "radio_file_dialog_failed". Runtime
// task; the GTK main loop must be running.
boost::asio::awaitable<std::expected<std::optional<std::string>, base::Error>> choose_audio_file();

// The dialog's filter patterns: one per extension, of any letter case.
std::string any_case_pattern(std::string_view extension);

}  // namespace zorvel::desktop

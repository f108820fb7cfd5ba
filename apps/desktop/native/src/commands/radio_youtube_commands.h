#pragma once
// The radio's YouTube commands: the analysis of an address, with its
// progress events, and the download of its audio into the library.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "commands/command_result.h"

namespace zorvel::desktop {

struct Native;

namespace radio_youtube_commands {

using Task = boost::asio::awaitable<CommandResult>;
using NativeRef = std::shared_ptr<Native>;

// Tasks on the runtime. The analysis sends "youtube-analysis-progress" for
// each entry with the page's analysis id; the download answers the
// imported media in yt-dlp's order.
Task radio_youtube_metadata(NativeRef native, std::string url, std::string analysis_id);
Task radio_youtube_download(NativeRef native, std::string url);

}  // namespace radio_youtube_commands
}  // namespace zorvel::desktop

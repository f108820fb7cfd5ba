#pragma once
// The two background tasks that carry the voice engine's reports to the page:
// room states and speakers as "voice-state" (also kept in Native.speakers,
// and an ended room leaves Native.connections and ends push-to-talk on it),
// and effective transmit-target changes as "ptt-state". Both run on the
// runtime until their channel closes, in practice for the life of the process.

#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace zorvel::desktop {

struct Native;

// Sends one page event (name, JSON payload); failures are the sender's own.
using EventSink = std::function<void(std::string_view event, std::string_view payload)>;

boost::asio::awaitable<void> relay_voice_events(std::shared_ptr<Native> native);
boost::asio::awaitable<void> relay_transmission(std::shared_ptr<Native> native);

// The same, with the events going to `emit` instead of the shell.
boost::asio::awaitable<void> relay_voice_events(std::shared_ptr<Native> native, EventSink emit);
boost::asio::awaitable<void> relay_transmission(std::shared_ptr<Native> native, EventSink emit);

}  // namespace zorvel::desktop

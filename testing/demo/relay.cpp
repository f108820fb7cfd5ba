// zorvel-demo-relay: what the backend's media service does for a station,
// for the local demo: it listens to the station's room of the media-server
// double and says what the station's source broadcasts ("zorvel-radio") on
// the station's network, where its members hear it.
//   ZORVEL_DEMO_STATION_TOKEN=T ZORVEL_DEMO_NETWORK_TOKEN=T zorvel-demo-relay --url ws://127.0.0.1:PORT
// The room tokens come from the environment, so they are not in the process
// list. A lost room is joined again. SIGINT and SIGTERM end it.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zorvel/rtc/room.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using zorvel::rtc::LocalAudioTrack;
using zorvel::rtc::NativeAudioSource;
using zorvel::rtc::NativeAudioStream;
using zorvel::rtc::Room;

constexpr int kRate = 48000;
constexpr const char* kBroadcastTrack = "zorvel-radio";

struct Settings {
  std::string url;
  std::string station_token;
  std::string network_token;
};

bool lost(zorvel::rtc::RoomEvents& events) {
  while (auto event = events.try_receive()) {
    if (std::holds_alternative<zorvel::rtc::event::Disconnected>(*event)) return true;
  }
  return false;
}

// One stay in both rooms: until either is lost.
asio::awaitable<void> relay_once(const Settings& settings) {
  auto network = co_await Room::connect(settings.url, settings.network_token);
  if (!network) {
    std::cerr << "demo-relay: cannot join the network's room: " << network.error().code << "\n";
    co_return;
  }
  // Live audio: each decoded frame goes out as it comes.
  NativeAudioSource source({}, kRate, 1, 100);
  auto track = LocalAudioTrack::create("station", source);
  auto published =
      co_await network->room.local_participant().publish_track(track, {.source = zorvel::rtc::TrackSource::microphone});
  if (!published) {
    std::cerr << "demo-relay: cannot publish: " << published.error().code << "\n";
    co_return;
  }
  auto station = co_await Room::connect(settings.url, settings.station_token);
  if (!station) {
    std::cerr << "demo-relay: cannot join the station's room: " << station.error().code << "\n";
    co_return;
  }
  std::cout << "relaying " << station->room.name() << " to " << network->room.name() << std::endl;
  // After the source, so the playout stops handing it frames first.
  std::optional<NativeAudioStream> broadcast;
  for (;;) {
    auto event = co_await station->events.receive();
    if (!event || std::holds_alternative<zorvel::rtc::event::Disconnected>(*event) || lost(network->events)) break;
    // Each broadcast (a new operator, a restart) is a new track.
    if (const auto* subscribed = std::get_if<zorvel::rtc::event::TrackSubscribed>(&*event);
        subscribed != nullptr && subscribed->publication.name == kBroadcastTrack) {
      broadcast.reset();
      broadcast.emplace(subscribed->track, kRate, 1,
                        [&source](std::span<const std::int16_t> samples) { source.push_frame(samples); });
    }
  }
  std::cerr << "demo-relay: a room was lost\n";
  if (broadcast) broadcast->close();
}

asio::awaitable<void> relay(Settings settings) {
  for (;;) {
    co_await relay_once(settings);
    asio::steady_timer timer(co_await asio::this_coro::executor, 2s);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (argc == 3 && std::string_view(argv[1]) == "--url") settings.url = argv[2];
  if (const char* token = std::getenv("ZORVEL_DEMO_STATION_TOKEN")) settings.station_token = token;
  if (const char* token = std::getenv("ZORVEL_DEMO_NETWORK_TOKEN")) settings.network_token = token;
  if (settings.url.empty() || settings.station_token.empty() || settings.network_token.empty()) {
    std::cerr << "usage: ZORVEL_DEMO_STATION_TOKEN=T ZORVEL_DEMO_NETWORK_TOKEN=T zorvel-demo-relay --url URL\n";
    return 2;
  }

  asio::io_context io;
  asio::signal_set stop(io, SIGINT, SIGTERM);
  // libwebrtc's threads may not end cleanly under a signal; nothing here is
  // left to save.
  stop.async_wait([](const boost::system::error_code&, int) {
    std::cout.flush();
    std::_Exit(0);
  });
  asio::co_spawn(io, relay(std::move(settings)), asio::detached);
  io.run();
  return 0;
}

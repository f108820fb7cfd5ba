// zorvel-demo-speaker: a participant of the local demo who speaks now and
// then on one room of the media-server double.
//   ZORVEL_DEMO_SPEAKER_TOKEN=T zorvel-demo-speaker --url ws://127.0.0.1:PORT [--pause S] CLIP.raw...
// The room token comes from the environment, so it is not in the process list.
// Each clip is 48 kHz mono signed 16-bit PCM (the build makes them from
// text); the speaker says one clip, waits --pause seconds (default 5),
// says the next, and starts again from the first. A lost room is joined
// again. SIGINT and SIGTERM end it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <variant>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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
using zorvel::rtc::Room;

constexpr int kRate = 48000;
constexpr std::size_t kFrame = kRate / 100;  // 10 ms

struct Settings {
  std::string url;
  std::string token;
  std::chrono::seconds pause{5};
  std::vector<std::vector<std::int16_t>> clips;
};

int usage() {
  std::cerr << "usage: ZORVEL_DEMO_SPEAKER_TOKEN=T zorvel-demo-speaker --url URL [--pause S] CLIP.raw...\n";
  return 2;
}

std::optional<std::vector<std::int16_t>> read_clip(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty() || bytes.size() % 2 != 0) return std::nullopt;
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  // Whole 10 ms frames, the tail padded with silence.
  samples.resize((samples.size() + kFrame - 1) / kFrame * kFrame, 0);
  return samples;
}

asio::awaitable<void> pause_for(std::chrono::steady_clock::duration length) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  co_await timer.async_wait(asio::use_awaitable);
}

// One stay in the room: until it is lost.
asio::awaitable<void> speak_once(const Settings& settings) {
  auto connected = co_await Room::connect(settings.url, settings.token);
  if (!connected) {
    std::cerr << "demo-speaker: cannot join the room: " << connected.error().code << "\n";
    co_return;
  }
  auto& [room, events] = *connected;
  NativeAudioSource source({}, kRate, 1, 250);
  auto track = LocalAudioTrack::create("microphone", source);
  auto published =
      co_await room.local_participant().publish_track(track, {.source = zorvel::rtc::TrackSource::microphone});
  if (!published) {
    std::cerr << "demo-speaker: cannot publish: " << published.error().code << "\n";
    co_return;
  }
  std::cout << "speaking in " << room.name() << std::endl;
  for (;;) {
    for (const auto& clip : settings.clips) {
      for (std::size_t at = 0; at < clip.size(); at += kFrame) {
        auto taken = co_await source.capture_frame(std::span(clip).subspan(at, kFrame));
        if (!taken) co_return;
      }
      co_await pause_for(settings.pause);
      while (auto event = events.try_receive()) {
        if (std::holds_alternative<zorvel::rtc::event::Disconnected>(*event)) {
          std::cerr << "demo-speaker: the room was lost\n";
          co_return;
        }
      }
      if (room.connection_state() == zorvel::rtc::ConnectionState::disconnected) co_return;
    }
  }
}

asio::awaitable<void> speak(Settings settings) {
  for (;;) {
    co_await speak_once(settings);
    co_await pause_for(2s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--")) {
      if (i + 1 >= argc) return usage();
      const std::string value = argv[++i];
      if (arg == "--url") {
        settings.url = value;
      } else if (arg == "--pause") {
        char* end = nullptr;
        const long seconds = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || seconds < 0 || seconds > 3600) return usage();
        settings.pause = std::chrono::seconds(seconds);
      } else {
        return usage();
      }
      continue;
    }
    auto clip = read_clip(std::string(arg));
    if (!clip) {
      std::cerr << "demo-speaker: cannot read " << arg << "\n";
      return 1;
    }
    settings.clips.push_back(std::move(*clip));
  }
  if (const char* token = std::getenv("ZORVEL_DEMO_SPEAKER_TOKEN")) settings.token = token;
  if (settings.url.empty() || settings.token.empty() || settings.clips.empty()) return usage();

  asio::io_context io;
  asio::signal_set stop(io, SIGINT, SIGTERM);
  // libwebrtc's threads may not end cleanly under a signal; nothing here is
  // left to save.
  stop.async_wait([](const boost::system::error_code&, int) {
    std::cout.flush();
    std::_Exit(0);
  });
  asio::co_spawn(io, speak(std::move(settings)), asio::detached);
  io.run();
  return 0;
}

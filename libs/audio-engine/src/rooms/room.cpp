#include <chrono>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rooms/room_session.h"
#include "zorvel/audio-engine/rooms.h"

namespace zorvel::audio_engine::native {

namespace asio = boost::asio;

namespace {

class MicrophoneTrack final : public TransmitTrack {
 public:
  explicit MicrophoneTrack(rtc::LocalAudioTrack track) : track_(std::move(track)) {}
  void set_muted(bool muted) override {
    if (muted) {
      track_.mute();
    } else {
      track_.unmute();
    }
  }

 private:
  rtc::LocalAudioTrack track_;
};

void send_state(const Engine& engine, const base::Uuid& network, const char* state) {
  engine.voice_events().send(VoiceEvent{network, state, {}});
}

}  // namespace

void RoomCapture::capture_frame(std::span<const std::int16_t> samples) {
  // A full source drops its oldest audio: the newest is what a listener wants.
  (void)source_.push_frame(samples);
}

void RoomCapture::capture_lead_in(std::span<const std::int16_t> samples) { (void)source_.push_lead_in(samples); }

RoomState room_state(rtc::ConnectionState state) {
  switch (state) {
    case rtc::ConnectionState::connected:
      return RoomState::connected;
    case rtc::ConnectionState::reconnecting:
      return RoomState::reconnecting;
    case rtc::ConnectionState::disconnected:
      break;
  }
  return RoomState::disconnected;
}

void release_target(Engine& engine, const base::Uuid& network) {
  if (engine.requested_target() == network || engine.transmitting_target() == network) {
    engine.set_target(std::nullopt);
  }
}

RoomSession::RoomSession(rtc::Room room, std::optional<rtc::NativeAudioSource> source,
                         std::optional<rtc::LocalAudioTrack> track)
    : room_(std::move(room)) {
  if (source && track) {
    capture_ = std::make_shared<RoomCapture>(std::move(*source));
    transmit_ = std::make_shared<MicrophoneTrack>(std::move(*track));
  }
}

RoomState RoomSession::room_state() const { return native::room_state(room_.connection_state()); }

asio::awaitable<std::expected<void, base::Error>> connect(std::shared_ptr<Engine> engine, base::Uuid network,
                                                          std::string url, std::string token, bool publish,
                                                          std::chrono::milliseconds publish_timeout) {
  // The devices wake while the room joins, so that they capture by the
  // time the first press can come.
  const auto joining = engine->use_devices();
  co_await disconnect(engine, network);

  auto connected = co_await rtc::Room::connect(std::move(url), std::move(token));
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  auto& [room, events] = *connected;

  std::optional<rtc::NativeAudioSource> source;
  std::optional<rtc::LocalAudioTrack> track;
  if (publish) {
    source.emplace(rtc::AudioSourceOptions{}, kRoomSampleRate, 1, kSourceQueueMs);
    track = rtc::LocalAudioTrack::create("microphone", *source);
    track->mute();
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer deadline(co_await asio::this_coro::executor, publish_timeout);
    auto publication = room.local_participant().publish_track(*track, {.source = rtc::TrackSource::microphone});
    auto expiry = deadline.async_wait(asio::use_awaitable);
    auto outcome = co_await (std::move(publication) || std::move(expiry));
    // Closing in the background is the room's own business once its last
    // handle goes.
    if (outcome.index() == 1) {
      co_return std::unexpected(base::Error{"timed_out", "the server did not answer the publication in time"});
    }
    if (auto& published = std::get<0>(outcome); !published) co_return std::unexpected(std::move(published.error()));
  }

  engine->with_mixer([&](Mixer& mixer) {
    if (!mixer.bus(network)) mixer.set_bus(network, BusSettings{});
  });

  auto tracker = std::make_shared<SharedSpeakerTracker>();
  auto executor = co_await asio::this_coro::executor;
  auto session = std::make_shared<RoomSession>(std::move(room), std::move(source), std::move(track));
  session->set_task(base::spawn_task(executor,
                                     room_event_loop(std::move(events), engine, std::move(tracker),
                                                     engine->voice_events(), network, session),
                                     "room event loop"));
  // A session stored meanwhile is replaced without its disconnect steps; its
  // loop, ending with its room, leaves this one's state alone.
  engine->insert_session(network, std::move(session));
  engine->status().quality.store(3);
  engine->clear_diagnostics_cache();
  send_state(*engine, network, "CONNECTED");
  co_return std::expected<void, base::Error>{};
}

asio::awaitable<void> disconnect(std::shared_ptr<Engine> engine, base::Uuid network) {
  release_target(*engine, network);
  auto session = engine->remove_session(network);
  if (auto room = std::dynamic_pointer_cast<RoomSession>(session)) {
    room->task().abort();
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer limit(co_await asio::this_coro::executor, kCloseTimeout);
    // A failed or late close is dropped: the room's last handle closes it in
    // the background.
    (void)co_await (room->room().close() || limit.async_wait(asio::use_awaitable));
  }
  session.reset();
  engine->with_mixer([&](Mixer& mixer) { mixer.remove(network); });
  engine->clear_diagnostics_cache();
  engine->status().quality.store(engine->session_ids().empty() ? 1 : 3);
  send_state(*engine, network, "DISCONNECTED");
}

asio::awaitable<void> disconnect_all(std::shared_ptr<Engine> engine) {
  engine->set_target(std::nullopt);
  for (const auto& network : engine->session_ids()) co_await disconnect(engine, network);
}

std::shared_ptr<CaptureSource> room_source(const Engine& engine, const base::Uuid& network) {
  auto room = std::dynamic_pointer_cast<RoomSession>(engine.session(network));
  return room ? room->capture_source() : nullptr;
}

SourceLookup room_sources(std::weak_ptr<Engine> engine) {
  return [engine = std::move(engine)](const base::Uuid& network) -> std::shared_ptr<CaptureSource> {
    auto alive = engine.lock();
    return alive ? room_source(*alive, network) : nullptr;
  };
}

}  // namespace zorvel::audio_engine::native

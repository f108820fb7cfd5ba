#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "rooms/room_session.h"

namespace zorvel::audio_engine::native {

namespace asio = boost::asio;

namespace {

using Names = SpeakerTracker::Names;

asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

void send_speakers(const base::BroadcastSender<VoiceEvent>& sender, const base::Uuid& network,
                   std::optional<Names> speakers) {
  if (speakers) sender.send(VoiceEvent{network, "CONNECTED", std::move(*speakers)});
}

std::optional<Names> forget(SharedSpeakerTracker& shared, std::string_view identity) {
  std::lock_guard lock(shared.mutex);
  return shared.tracker.remove(identity);
}

// The engine, while `session` is still the network's stored one.
std::shared_ptr<Engine> current(const std::weak_ptr<Engine>& engine, const base::Uuid& network,
                                const std::weak_ptr<const Session>& session) {
  auto alive = engine.lock();
  auto self = session.lock();
  if (!alive || !self || alive->session(network) != self) return nullptr;
  return alive;
}

void remove_stream(const std::weak_ptr<Engine>& engine, const base::Uuid& network,
                   const std::weak_ptr<const Session>& session, std::string_view key) {
  if (auto alive = current(engine, network, session)) {
    alive->with_mixer([&](Mixer& mixer) { mixer.remove_stream(network, key); });
  }
}

struct TrackTaskArgs {
  std::string key;
  std::string identity;
  std::string name;
  rtc::RemoteTrack track;
  std::weak_ptr<Engine> engine;
  std::shared_ptr<SharedSpeakerTracker> tracker;
  base::BroadcastSender<VoiceEvent> sender;
  base::Uuid network;
  std::weak_ptr<const Session> session;
};

// Plays one remote audio track until it ends; an abort ends it at once.
asio::awaitable<void> remote_track_task(TrackTaskArgs args) {
  rtc::NativeAudioStream stream(args.track, kRoomSampleRate, 1);
  while (auto frame = co_await stream.next()) {
    if (co_await cancelled()) co_return;
    const bool speaking = is_speaking(frame->samples);
    {
      auto engine = args.engine.lock();
      if (!engine) co_return;
      engine->with_mixer([&](Mixer& mixer) {
        mixer.push_participant(args.network, args.key, args.identity, frame->samples);
      });
    }
    std::optional<Names> speakers;
    {
      std::lock_guard lock(args.tracker->mutex);
      speakers = args.tracker->tracker.observe(args.identity, args.name, speaking, SpeakerTracker::Clock::now());
    }
    send_speakers(args.sender, args.network, std::move(speakers));
  }
  if (co_await cancelled()) co_return;
  remove_stream(args.engine, args.network, args.session, args.key);
  send_speakers(args.sender, args.network, forget(*args.tracker, args.identity));
}

struct ActiveRemoteTrack {
  std::string sid;
  std::string stream_key;
  base::Task abort;
};

// The loop's running track tasks; stopped with the loop however it ends.
struct TrackTasks {
  std::vector<base::Task> tasks;
  ~TrackTasks() {
    for (const auto& task : tasks) task.abort();
  }
};

}  // namespace

asio::awaitable<void> room_event_loop(rtc::RoomEvents events, std::weak_ptr<Engine> engine,
                                      std::shared_ptr<SharedSpeakerTracker> tracker,
                                      base::BroadcastSender<VoiceEvent> sender, base::Uuid network,
                                      std::weak_ptr<const Session> session) {
  auto executor = co_await asio::this_coro::executor;
  std::map<std::string, ActiveRemoteTrack, std::less<>> tracks;
  TrackTasks track_tasks;

  // Takes the identity's entry off `tracks`, stopping its task and its stream.
  auto drop_track = [&](std::map<std::string, ActiveRemoteTrack, std::less<>>::iterator entry) {
    entry->second.abort.abort();
    remove_stream(engine, network, session, entry->second.stream_key);
    tracks.erase(entry);
  };

  while (true) {
    auto next = co_await events.receive();
    if (co_await cancelled()) co_return;
    if (!next) break;
    std::erase_if(track_tasks.tasks, [](const base::Task& task) { return task.is_finished(); });
    std::erase_if(tracks, [](const auto& entry) { return entry.second.abort.is_finished(); });

    bool ended = false;
    std::visit(
        [&]<typename E>(E& event) {
          if constexpr (std::is_same_v<E, rtc::event::ParticipantDisconnected>) {
            const auto& identity = event.participant.identity;
            if (auto entry = tracks.find(identity); entry != tracks.end()) drop_track(entry);
            send_speakers(sender, network, forget(*tracker, identity));
          } else if constexpr (std::is_same_v<E, rtc::event::TrackSubscribed>) {
            if (event.track.kind() != rtc::TrackKind::audio) return;
            const auto& identity = event.participant.identity;
            const auto& sid = event.publication.sid;
            if (auto entry = tracks.find(identity); entry != tracks.end()) drop_track(entry);
            std::string key = identity + ":" + sid;
            std::string name = event.participant.name.empty() ? identity : event.participant.name;
            auto task = base::spawn_task(executor,
                                         remote_track_task(TrackTaskArgs{key, identity, std::move(name), event.track,
                                                                         engine, tracker, sender, network, session}),
                                         "remote track");
            track_tasks.tasks.push_back(task);
            tracks.emplace(identity, ActiveRemoteTrack{sid, std::move(key), std::move(task)});
          } else if constexpr (std::is_same_v<E, rtc::event::TrackUnsubscribed> ||
                               std::is_same_v<E, rtc::event::TrackUnpublished>) {
            const auto& identity = event.participant.identity;
            auto entry = tracks.find(identity);
            if (entry == tracks.end() || entry->second.sid != event.publication.sid) return;
            drop_track(entry);
            send_speakers(sender, network, forget(*tracker, identity));
          } else if constexpr (std::is_same_v<E, rtc::event::Reconnecting>) {
            sender.send(VoiceEvent{network, "RECONNECTING", {}});
          } else if constexpr (std::is_same_v<E, rtc::event::Reconnected>) {
            sender.send(VoiceEvent{network, "CONNECTED", {}});
          } else if constexpr (std::is_same_v<E, rtc::event::Disconnected>) {
            if (auto alive = current(engine, network, session); alive && alive->transmitting_target() == network) {
              alive->set_target(std::nullopt);
            }
            sender.send(VoiceEvent{network, "DISCONNECTED", {}});
            ended = true;
          }
        },
        *next);
    if (ended) break;
  }

  for (const auto& task : track_tasks.tasks) task.abort();
  track_tasks.tasks.clear();
  if (auto alive = current(engine, network, session)) {
    alive->with_mixer([&](Mixer& mixer) { mixer.clear_streams(network); });
  }
}

}  // namespace zorvel::audio_engine::native

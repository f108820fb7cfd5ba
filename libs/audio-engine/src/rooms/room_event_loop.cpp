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

// One remote track's playback: who it is, and where its frames go.
struct TrackPlayback {
  std::string key;
  std::string identity;
  std::string name;
  std::weak_ptr<Engine> engine;
  std::shared_ptr<SharedSpeakerTracker> tracker;
  base::BroadcastSender<VoiceEvent> sender;
  base::Uuid network;
  std::weak_ptr<const Session> session;

  // A decoded frame, on the thread that pulls the rooms' playout. Plays it
  // only while the session is the network's stored one, checked under the
  // mixer lock, so that nothing plays on after a disconnect or a
  // replacement has cleared the network's streams.
  void play(std::span<const std::int16_t> samples) const {
    auto alive = engine.lock();
    if (!alive) return;
    const bool speaking = is_speaking(samples);
    const bool played = alive->with_mixer([&](Mixer& mixer) {
      if (alive->session(network) != session.lock()) return false;
      mixer.push_participant(network, key, identity, samples);
      return true;
    });
    if (!played) return;
    std::optional<Names> speakers;
    {
      std::lock_guard lock(tracker->mutex);
      speakers = tracker->tracker.observe(identity, name, speaking, SpeakerTracker::Clock::now());
    }
    send_speakers(sender, network, std::move(speakers));
  }
};

// Waits for the end of one remote track's stream, whose frames its handler
// plays as they are decoded; an abort ends it at once.
struct TrackEnd {
  std::shared_ptr<rtc::NativeAudioStream> stream;
  std::shared_ptr<const TrackPlayback> playback;
};

asio::awaitable<void> remote_track_task(TrackEnd args) {
  const auto stream = args.stream;
  const auto playback = args.playback;
  for (;;) {
    auto frame = co_await stream->next();
    if (!frame) break;
  }
  if (co_await cancelled()) co_return;
  remove_stream(playback->engine, playback->network, playback->session, playback->key);
  send_speakers(playback->sender, playback->network, forget(*playback->tracker, playback->identity));
}

// A remote track's running playback: its stream, and the task that waits
// for the stream's end.
struct TrackTask {
  std::shared_ptr<rtc::NativeAudioStream> stream;
  base::Task task;

  // Once this returns, the track plays no more.
  void stop() const {
    task.abort();
    stream->close();
  }
};

struct ActiveRemoteTrack {
  std::string sid;
  std::string stream_key;
  TrackTask playback;
};

// The loop's running track tasks; stopped with the loop however it ends.
struct TrackTasks {
  std::vector<TrackTask> tasks;
  ~TrackTasks() {
    for (const auto& task : tasks) task.stop();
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
    entry->second.playback.stop();
    remove_stream(engine, network, session, entry->second.stream_key);
    tracks.erase(entry);
  };

  while (true) {
    auto next = co_await events.receive();
    if (co_await cancelled()) co_return;
    if (!next) break;
    std::erase_if(track_tasks.tasks, [](const TrackTask& task) { return task.task.is_finished(); });
    std::erase_if(tracks, [](const auto& entry) { return entry.second.playback.task.is_finished(); });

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
            auto playback = std::make_shared<const TrackPlayback>(
                TrackPlayback{key, identity, std::move(name), engine, tracker, sender, network, session});
            auto stream = std::make_shared<rtc::NativeAudioStream>(
                event.track, kRoomSampleRate, 1,
                [playback](std::span<const std::int16_t> samples) { playback->play(samples); });
            TrackTask task{stream, base::spawn_task(executor, remote_track_task(TrackEnd{stream, playback}), "remote track")};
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
            if (auto alive = current(engine, network, session)) release_target(*alive, network);
            sender.send(VoiceEvent{network, "DISCONNECTED", {}});
            ended = true;
          }
        },
        *next);
    if (ended) break;
  }

  for (const auto& task : track_tasks.tasks) task.stop();
  track_tasks.tasks.clear();
  if (auto alive = current(engine, network, session)) {
    alive->with_mixer([&](Mixer& mixer) { mixer.clear_streams(network); });
  }
}

}  // namespace zorvel::audio_engine::native

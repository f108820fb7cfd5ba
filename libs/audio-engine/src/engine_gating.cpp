// The gating task: for every effective-target change, in order, unmutes the
// published track of that network's room and mutes every other one. Tracks
// are touched outside every engine lock, through a snapshot that holds its
// own references, so a track being unpublished meanwhile stays safe to mute.

#include "target_queue.h"
#include "zorvel/audio-engine/engine.h"

namespace zorvel::audio_engine {

asio::awaitable<void> run_gating(std::weak_ptr<Engine> weak, std::shared_ptr<Engine::TargetQueue> queue) {
  while (true) {
    const auto next = co_await queue->receive();
    if (!next) co_return;
    Engine::Tracks tracks;
    {
      const auto engine = weak.lock();
      if (!engine) co_return;
      tracks = engine->published_tracks();
    }
    for (const auto& [network, track] : tracks) track->set_muted(!(*next && **next == network));
  }
}

}  // namespace zorvel::audio_engine

// Speaker reports: who is sending loud audio, sent to the room.
#include "room_state.h"

#include <algorithm>

namespace zorvel::media_double {

using signal::SignalResponse;

namespace {
constexpr auto kSpeakerPeriod = std::chrono::milliseconds(200);
}  // namespace

void Rooms::State::start_speaker_timer() {
  speaker_timer.expires_after(kSpeakerPeriod);
  speaker_timer.async_wait([weak_state = weak_from_this()](auto ec) {
    auto s = weak_state.lock();
    if (ec || !s || s->stopping) return;
    s->report_speakers();
    s->start_speaker_timer();
  });
}

void Rooms::State::report_speakers() {
  for (auto& [name, room] : rooms) {
    SignalResponse r;
    auto* changed = r.mutable_speakers_changed();
    for (auto& p : room.participants) {
      bool speaking = false;
      float level = 0;
      for (auto& t : p->tracks) {
        if (!t.relay) continue;
        const auto counters = t.relay->counters();
        if (counters.loud_frames > t.loud_seen && !t.muted) {
          speaking = true;
          level = std::max(level, counters.last_level);
        }
        t.loud_seen = counters.loud_frames;
      }
      // Only changes go out: who started and who stopped.
      if (speaking == p->speaking) continue;
      p->speaking = speaking;
      p->speaking_level = speaking ? level : 0.0f;
      auto* info = changed->add_speakers();
      info->set_sid(p->sid);
      info->set_active(speaking);
      info->set_level(speaking ? level : 0.0f);
    }
    if (changed->speakers_size() == 0) continue;
    for (auto& p : room.participants) send(*p, r);
  }
}

}  // namespace zorvel::media_double

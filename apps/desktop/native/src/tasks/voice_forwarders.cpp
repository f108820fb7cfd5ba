#include "tasks/voice_forwarders.h"

#include <utility>

#include "state/native.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/base/json.h"

namespace zorvel::desktop {

namespace json = base::json;
using audio_engine::VoiceEvent;
using base::BroadcastError;

namespace {

EventSink shell_sink(const std::shared_ptr<Native>& native) {
  return [native](std::string_view event, std::string_view payload) { native->emit(event, payload); };
}

}  // namespace

boost::asio::awaitable<void> relay_voice_events(std::shared_ptr<Native> native, EventSink emit) {
  if (!native->engine) co_return;
  auto events = native->engine->subscribe();
  while (true) {
    auto received = co_await events.recv();
    if (!received) {
      if (received.error().kind == BroadcastError::Kind::closed) co_return;
      continue;  // fell behind: the missed events are lost
    }
    const VoiceEvent& event = *received;
    if (event.state == "DISCONNECTED") {
      // The opening disconnect of a reconnect, read once the new room is live.
      if (native->engine->has_live_room(event.network_id)) continue;
      native->connections.with([&](auto& connections) { connections.erase(event.network_id); });
      native->ptt.with([&](domain::Ptt& ptt) { ptt.revoke(event.network_id); });
    }
    native->speakers.with([&](auto& speakers) { speakers[event.network_id] = event.speakers; });
    emit("voice-state", json::to_compact(event));
  }
}

boost::asio::awaitable<void> relay_transmission(std::shared_ptr<Native> native, EventSink emit) {
  if (!native->engine) co_return;
  auto targets = native->engine->subscribe_transmission();
  while (true) {
    auto received = co_await targets.recv();
    if (received) {
      emit("ptt-state", json::to_compact(*received));
    } else if (received.error().kind == BroadcastError::Kind::lagged) {
      emit("ptt-state", json::to_compact(native->engine->transmitting_target()));
    } else if (received.error().kind == BroadcastError::Kind::closed) {
      co_return;
    }
  }
}

boost::asio::awaitable<void> relay_voice_events(std::shared_ptr<Native> native) {
  auto sink = shell_sink(native);
  co_await relay_voice_events(std::move(native), std::move(sink));
}

boost::asio::awaitable<void> relay_transmission(std::shared_ptr<Native> native) {
  auto sink = shell_sink(native);
  co_await relay_transmission(std::move(native), std::move(sink));
}

}  // namespace zorvel::desktop

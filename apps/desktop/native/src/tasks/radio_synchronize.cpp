#include "tasks/radio_synchronize.h"

#include <chrono>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "state/native.h"
#include "tasks/radio_station.h"
#include "tasks/radio_transport.h"
#include "zorvel/radio/station.h"

namespace zorvel::desktop::radio {
namespace {

namespace asio = boost::asio;
namespace json = base::json;
namespace library = ::zorvel::radio;

void emit_error(Native& native, const std::string& code) { native.emit("radio-error", json::to_compact(json::Value(code))); }

}  // namespace

asio::awaitable<void> synchronize(std::shared_ptr<Native> native) {
  if (!native->radio) co_return;
  RadioRuntime& radio = *native->radio;
  auto control = co_await radio.control.lock();
  const auto organization = chosen_organization(*native);
  if (!organization) co_return;
  auto fetched = co_await fetch_station(native, *organization);
  if (!fetched) co_return;
  const json::Value& record = *fetched;
  if (record.is_null()) {
    co_await radio.stop_local();
    native->emit("radio-state", "null");
    co_return;
  }

  const library::StationView station = library::read_station(record);
  const std::int64_t position = std::max<std::int64_t>(station.current_position_ms, 0);
  if (!station.source_is_me || station.playback_state == "STOPPED") {
    co_await radio.stop_local();
  } else {
    auto library_now = library::load_library(native->radio_dirs);
    const library::RadioMedia* media = nullptr;
    if (library_now && station.current_media_hash) media = library_now->find_sha256(*station.current_media_hash);
    if (station.playback_state == "PLAYING") {
      const bool running = co_await radio.is_running();
      if (!media) {
        co_await radio.stop_local();
        emit_error(*native, "radio_media_not_found");
      } else if (running && radio.media_id() == media->id && radio.revision() == station.revision) {
        radio.set_revision(station.revision);
      } else if (station.revision) {
        auto started = co_await spawn_playback(native, *media, position, *station.revision);
        if (!started && radio.recovery.tell(started.error().code)) emit_error(*native, started.error().code);
      }
    } else if (station.playback_state == "PAUSED") {
      co_await radio.pause_local(position);
      if (media) {
        std::lock_guard lock(radio.local_mutex);
        radio.local = {.revision = station.revision, .position_ms = static_cast<std::uint64_t>(position),
                       .media_id = media->id};
      }
    } else {
      co_await radio.stop_local();
    }
  }
  native->emit("radio-state", json::to_compact(library::station_for_page(record)));
}

asio::awaitable<void> radio_watchdog(std::shared_ptr<Native> native) {
  co_await radio_watchdog(std::move(native), std::chrono::seconds(2));
}

asio::awaitable<void> radio_watchdog(std::shared_ptr<Native> native, std::chrono::milliseconds period) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(period);
    std::optional<base::Task> transport;
    if (native->radio) {
      auto held = co_await native->radio->task_lock.lock();
      transport = native->radio->task;
    }
    if (!native->radio) {
      co_await timer.async_wait(asio::use_awaitable);
      continue;
    }
    RadioRuntime& radio = *native->radio;
    // A transport that ends, a room that failed among them, is looked at
    // when it ends: a drop the room would resume costs one restart, not a
    // tick. A new transport is followed from its start.
    if (transport && !transport->is_finished()) {
      co_await (timer.async_wait(asio::use_awaitable) || transport->join() || radio.task_stored.wait());
    } else {
      co_await (timer.async_wait(asio::use_awaitable) || radio.task_stored.wait());
    }
    const bool needed = co_await radio.needs_recovery();
    if (radio.recovery.should_restart(needed, radio.active.load(), std::chrono::steady_clock::now())) {
      co_await synchronize(native);
    }
  }
}

}  // namespace zorvel::desktop::radio

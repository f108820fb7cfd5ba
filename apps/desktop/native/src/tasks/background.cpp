#include "tasks/background.h"

#include "tasks/radio_synchronize.h"
#include "tasks/input_consumer.h"
#include "tasks/realtime.h"
#include "tasks/telemetry.h"
#include "tasks/update_check_loop.h"
#include "tasks/voice_forwarders.h"

#include <system_error>
#include <thread>

namespace zorvel::desktop {
namespace {

constexpr const char* kThreadUnavailable = "thread_unavailable";

}  // namespace

BackgroundWork program_background_work() {
  return BackgroundWork{.realtime = realtime,
                        .radio_watchdog = radio::radio_watchdog,
                        .update_check_loop = update_check_loop,
                        .telemetry_loop = telemetry_loop,
                        .input_listener = input_listener,
                        .input_consumer = input_consumer,
                        .relay_voice_events = relay_voice_events,
                        .relay_transmission = relay_transmission};
}

std::expected<void, base::Error> start_background_work(const BackgroundWork& work, const std::shared_ptr<Native>& native,
                                                       const BackgroundStarter& starter) {
  auto task = [&](std::string_view name, BackgroundTask body) {
    if (body != nullptr) starter.spawn(name, body(native));
  };
  auto thread = [&](std::string_view name, std::function<void()> body) -> std::expected<void, base::Error> {
    auto started = starter.thread(name, std::move(body));
    if (!started) return std::unexpected(base::Error{kThreadUnavailable, "failed to spawn thread: " + started.error().text()});
    return {};
  };

  task("realtime", work.realtime);
  task("radio_watchdog", work.radio_watchdog);
  task("update_check_loop", work.update_check_loop);
  task("telemetry_loop", work.telemetry_loop);

  // Each end of the channel goes to its thread; an end nobody takes closes it.
  auto [sender, receiver] = input_engine::make_input_channel(input_engine::kInputChannelCapacity);
  if (work.input_listener != nullptr) {
    auto started = thread("input_listener", [listen = work.input_listener, sender = std::move(sender)]() mutable {
      listen(std::move(sender));
    });
    if (!started) return started;
  }
  if (work.input_consumer != nullptr) {
    auto shared = std::make_shared<input_engine::InputReceiver>(std::move(receiver));
    auto started = thread("input_consumer", [consume = work.input_consumer, shared, native]() mutable {
      consume(std::move(*shared), std::move(native));
    });
    if (!started) return started;
  }

  task("relay_voice_events", work.relay_voice_events);
  task("relay_transmission", work.relay_transmission);
  task("control_loop", work.control_loop);
  return {};
}

std::expected<void, base::Error> start_plain_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(base::Error{kThreadUnavailable, error.what()});
  }
  return {};
}

}  // namespace zorvel::desktop

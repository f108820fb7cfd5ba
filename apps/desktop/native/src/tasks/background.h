#pragma once
// Every background task and thread of the program, started once by the setup
// hook in this order and never stopped:
//   1 realtime event channel        task
//   2 radio watchdog, every 2 s     task
//   3 update check, first after 6 h task
//   4 telemetry, every 60 s         task
//   5 the input-event channel (capacity 128)
//   6 input listener                thread, given only the channel's sending end
//   7 input consumer                thread, the receiving end and Native
//   8 voice-event forwarder         task
//   9 transmission forwarder        task
//  10 control loop                  task: opens the saved devices, then syncs every 2 s
// An entry whose body does not exist yet is left out; the others keep their order.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zorvel/base/error.h"
#include "zorvel/input-engine/input_event.h"

namespace zorvel::desktop {

struct Native;

using BackgroundTask = boost::asio::awaitable<void> (*)(std::shared_ptr<Native>);
using InputListener = void (*)(input_engine::InputSender);
using InputConsumer = void (*)(input_engine::InputReceiver, std::shared_ptr<Native>);

struct BackgroundWork {
  BackgroundTask realtime = nullptr;
  BackgroundTask radio_watchdog = nullptr;
  BackgroundTask update_check_loop = nullptr;
  BackgroundTask telemetry_loop = nullptr;
  InputListener input_listener = nullptr;
  InputConsumer input_consumer = nullptr;
  BackgroundTask relay_voice_events = nullptr;
  BackgroundTask relay_transmission = nullptr;
  BackgroundTask control_loop = nullptr;
};

// The program's bodies, as far as they are built.
BackgroundWork program_background_work();

// How the work is started: tasks on the async runtime, plain threads
// (unnamed, default stack). `thread` fails with the system's text as the
// message when the thread cannot be started.
struct BackgroundStarter {
  std::function<void(std::string_view name, boost::asio::awaitable<void> task)> spawn;
  std::function<std::expected<void, base::Error>(std::string_view name, std::function<void()> body)> thread;
};

// Starts the roster in order. Error "thread_unavailable", message "failed to
// spawn thread: <system error>".
std::expected<void, base::Error> start_background_work(const BackgroundWork& work, const std::shared_ptr<Native>& native,
                                                       const BackgroundStarter& starter);

// A plain thread, detached. Error "thread_unavailable" with the system's text.
std::expected<void, base::Error> start_plain_thread(std::function<void()> body);

}  // namespace zorvel::desktop

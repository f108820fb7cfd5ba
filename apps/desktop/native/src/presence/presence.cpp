#include "presence/presence.h"

#include <chrono>
#include <utility>

#include "presence/presence_task.h"
#include "presence/socket_search.h"
#include "zorvel/base/runtime.h"
#include "zorvel/base/task.h"

namespace zorvel::desktop::presence {

struct Presence::Shared {
  base::Watch<Settings>::Sender settings;
  std::shared_ptr<TaskLink> link;
  std::chrono::milliseconds shutdown_wait;
};

Presence::Presence() {
  auto [sender, receiver] = base::Watch<Settings>::channel(Settings{});
  auto link = std::make_shared<TaskLink>();
  link->done = true;
  shared_ = std::make_unique<Shared>(Shared{std::move(sender), std::move(link), std::chrono::milliseconds(0)});
}

Presence::Presence(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}
Presence::Presence(Presence&&) noexcept = default;
Presence& Presence::operator=(Presence&&) noexcept = default;
Presence::~Presence() = default;

Presence Presence::start(bool enabled, std::string_view language) {
  return start(base::Runtime::get().executor(), enabled, language, TaskOptions{});
}

Presence Presence::start(boost::asio::any_io_executor executor, bool enabled, std::string_view language,
                         TaskOptions options) {
  auto [sender, receiver] =
      base::Watch<Settings>::channel(Settings{.enabled = enabled, .french = is_french(language), .stopping = false});
  auto link = std::make_shared<TaskLink>();
  const std::int64_t start_time =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (!options.connect) options.connect = [] { return connect(); };
  const auto wait = options.shutdown_wait;
  // Detached: the task ends through the settings, never through its handle.
  (void)base::spawn_task(executor, run(std::move(receiver), link, start_time, std::move(options)), "presence");
  return Presence(std::make_unique<Shared>(Shared{std::move(sender), std::move(link), wait}));
}

bool Presence::update(bool enabled, std::string_view language) {
  if (!shared_) return false;
  const bool french = is_french(language);
  return shared_->settings.modify([&](Settings& settings) {
    if (settings.stopping || (settings.enabled == enabled && settings.french == french)) return false;
    settings.enabled = enabled;
    settings.french = french;
    return true;
  });
}

void Presence::shutdown() {
  if (!shared_) return;
  TaskLink& link = *shared_->link;
  shared_->settings.modify([](Settings& settings) {
    settings.stopping = true;
    return true;
  });
  link.stop_requested.store(true);
  link.stop_wakeup.notify();
  std::unique_lock guard(link.done_lock);
  link.done_signal.wait_for(guard, shared_->shutdown_wait, [&] { return link.done; });
}

Settings Presence::settings() const {
  if (!shared_) return {};
  return shared_->settings.get();
}

}  // namespace zorvel::desktop::presence

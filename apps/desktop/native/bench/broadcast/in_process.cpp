#include "in_process.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "state/preferences.h"
#include "tasks/radio_synchronize.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/base/json.h"
#include "zorvel/base/runtime.h"
#include "zorvel/radio/import.h"

namespace zorvel::broadcast_bench {

namespace {

template <typename T>
T run(boost::asio::awaitable<T> op) {
  return boost::asio::co_spawn(base::Runtime::get().executor(), std::move(op), boost::asio::use_future).get();
}

// The transport's way into the room, noting when each block is handed over.
class TimedRoom final : public desktop::BroadcastRoom {
 public:
  TimedRoom(std::unique_ptr<broadcast::BroadcastSession> session, std::shared_ptr<Handed> handed)
      : session_(std::move(session)), handed_(std::move(handed)) {
    std::lock_guard lock(handed_->mutex);
    handed_->session = session_.get();
    handed_->joined = Clock::now();
    handed_->first_of_session.reset();
  }
  std::expected<bool, base::Error> offer_frame(std::span<const std::int16_t, 480> frame) override {
    auto taken = session_->offer_frame(frame);
    if (!taken || !*taken) return taken;
    const auto now = Clock::now();
    std::lock_guard lock(handed_->mutex);
    if (!handed_->first) handed_->first = now;
    if (!handed_->first_of_session) handed_->first_of_session = now;
    ++handed_->blocks;
    if (handed_->detector.feed(desktop::testing::rms_of(frame))) handed_->onsets.push_back(now);
    return taken;
  }
  boost::asio::awaitable<std::expected<void, base::Error>> wait_for_room(std::size_t frames) override {
    return session_->wait_for_room(frames);
  }
  bool healthy() const override { return session_->check_publication().has_value(); }
  boost::asio::awaitable<void> close() override {
    {
      std::lock_guard lock(handed_->mutex);
      handed_->session = nullptr;
    }
    co_await broadcast::BroadcastSession::close(std::move(session_));
  }

 private:
  std::unique_ptr<broadcast::BroadcastSession> session_;
  std::shared_ptr<Handed> handed_;
};

}  // namespace

bool InProcess::start(std::string& error) {
  if (!doubles.error.empty()) return (error = doubles.error), false;
  auto& runtime = base::Runtime::start();
  ca = (doubles.root / "ca.pem").string();
  if (!doubles.api->write_ca(ca)) return (error = "no CA file"), false;
  auto client = desktop::HttpClient::create({.total_timeout = 12s, .ca_file = ca});
  if (!client) return (error = "no HTTP client"), false;
  const auto issued = doubles.api->issue_session(backend::kDefaultUser, 3600s);
  auto radio = desktop::RadioRuntime::create(1.0f);
  radio->connect_room = [handed = handed](std::string url, std::string token)
      -> boost::asio::awaitable<std::expected<std::unique_ptr<desktop::BroadcastRoom>, base::Error>> {
    auto session = co_await broadcast::BroadcastSession::connect(std::move(url), std::move(token), "zorvel-radio", 100);
    if (!session) co_return std::unexpected(std::move(session.error()));
    co_return std::make_unique<TimedRoom>(std::move(*session), handed);
  };
  desktop::Preferences preferences;
  preferences.organization = base::Uuid::parse(backend::kDefaultOrganization);
  native = std::make_shared<desktop::Native>(desktop::Native::Parts{
      .engine = audio_engine::Engine::create(runtime.executor()),
      .session = desktop::Session{.access_token = issued.access_token, .refresh_token = issued.refresh_token,
                                  .expires_at = issued.expires_at},
      .http_client = *client,
      .api_base = doubles.api->base_url(),
      .realtime_ca_file = ca,
      .preferences = preferences,
      .radio = radio,
      .radio_dirs = {.data = doubles.root / "data"},
      .persist_session = [](const desktop::Session&) -> std::expected<void, base::Error> { return {}; },
      .forget_session = []() -> std::expected<void, base::Error> { return {}; },
  });
  return true;
}

std::optional<json> InProcess::import(const fs::path& file) {
  auto media = radio::import_file_with_metadata(native->radio_dirs, file, "LOCAL_FILE", {});
  if (!media) return std::nullopt;
  return json::parse(base::json::to_compact(*media));
}

void InProcess::play(const json& media, std::int64_t revision) {
  doubles.put(playing(*doubles.api, media, revision));
  run(desktop::radio::synchronize(native));
}

void InProcess::stop() { run(native->radio->stop_local()); }

InProcess::~InProcess() {
  if (!native) return;
  stop();
  std::weak_ptr<desktop::Native> last = native;
  native.reset();
  testing::eventually([&] { return last.expired(); }, 10s);
}

}  // namespace zorvel::broadcast_bench

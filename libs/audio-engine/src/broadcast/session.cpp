// The broadcast session: the room, the published track and the wait of each
// frame's capture against the room's events and the capture's deadline.
#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zorvel/audio-engine/broadcast.h"

namespace zorvel::audio_engine::broadcast {

namespace {

std::unexpected<base::Error> failure(std::string message) {
  return std::unexpected(base::Error{kErrorCode, std::move(message)});
}

// Whether the calling thread is one of those running `executor`'s
// io_context (a strand counts for its whole context).
bool runs_here(const asio::any_io_executor& executor) {
  using Plain = asio::io_context::executor_type;
  using Tracked = decltype(asio::prefer(std::declval<Plain>(), asio::execution::outstanding_work.tracked));
  if (const auto* plain = executor.target<Plain>()) return plain->running_in_this_thread();
  if (const auto* tracked = executor.target<Tracked>()) return tracked->running_in_this_thread();
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) {
    return runs_here(strand->get_inner_executor());
  }
  if (const auto* strand = executor.target<asio::strand<Plain>>()) {
    return strand->get_inner_executor().running_in_this_thread();
  }
  return false;
}

asio::awaitable<void> close_room(rtc::Room room) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(co_await asio::this_coro::executor, kCloseTimeout);
  auto closing = room.close();
  auto expiry = limit.async_wait(asio::use_awaitable);
  (void)co_await (std::move(closing) || std::move(expiry));
}

// A wake-up any thread may send: the doorbell of the session's task, or the
// stop of one of its helper tasks. One that is pending absorbs the next.
using Bell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

void ring(Bell& bell) { (void)bell.try_send(boost::system::error_code{}); }

}  // namespace

// The capture of a frame and the reading of the room's events run as small
// tasks of their own, so that a frame's capture goes on while an event is
// looked at, and no event is lost to a wait that ended for another reason.
// They leave what they got here and ring the doorbell; the session's task
// takes it from here.
struct BroadcastSession::Watch {
  explicit Watch(const asio::any_io_executor& executor) : doorbell(executor, 1), reader_stop(executor, 1) {}

  Bell doorbell;  // one wake-up looks at everything
  Bell reader_stop;
  bool reading = false;  // the session's task only

  std::mutex lock;
  std::deque<rtc::RoomEvent> events;                         // guarded by lock
  bool ended = false;                                        // guarded by lock: the event stream ended
  std::uint64_t serial = 0;                                  // guarded by lock: the capture waited for
  std::optional<std::expected<void, base::Error>> captured;  // guarded by lock: its outcome

};

namespace {

using Watch = BroadcastSession::Watch;

asio::awaitable<void> read_events(rtc::RoomEvents events, std::shared_ptr<Watch> watch) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    auto receiving = events.receive();
    auto stopping = watch->reader_stop.async_receive(asio::use_awaitable);
    auto next = co_await (std::move(receiving) || std::move(stopping));
    if (next.index() == 1) co_return;
    auto& event = std::get<0>(next);
    {
      std::lock_guard guard(watch->lock);
      if (event) {
        watch->events.push_back(std::move(*event));
      } else {
        watch->ended = true;
      }
    }
    ring(watch->doorbell);
    if (!event) co_return;
  }
}

asio::awaitable<void> capture_into(rtc::NativeAudioSource source, std::array<std::int16_t, kBlockSamples> frame,
                                   std::shared_ptr<Watch> watch, std::shared_ptr<Bell> stop, std::uint64_t serial) {
  using namespace asio::experimental::awaitable_operators;
  auto capturing = source.capture_frame(frame);
  auto stopping = stop->async_receive(asio::use_awaitable);
  auto outcome = co_await (std::move(capturing) || std::move(stopping));
  if (outcome.index() == 1) co_return;
  {
    std::lock_guard guard(watch->lock);
    if (watch->serial != serial) co_return;
    watch->captured = std::move(std::get<0>(outcome));
  }
  ring(watch->doorbell);
}

// Stops a capture that its call no longer waits for, so that the source
// holds no frame of an abandoned call.
class CaptureStop {
 public:
  explicit CaptureStop(std::shared_ptr<Bell> stop) : stop_(std::move(stop)) {}
  ~CaptureStop() {
    if (stop_) ring(*stop_);
  }
  CaptureStop(const CaptureStop&) = delete;
  CaptureStop& operator=(const CaptureStop&) = delete;
  void dismiss() { stop_.reset(); }

 private:
  std::shared_ptr<Bell> stop_;
};

}  // namespace

BroadcastSession::BroadcastSession(rtc::Room room, rtc::RoomEvents events, rtc::NativeAudioSource source,
                                   rtc::LocalAudioTrack track, asio::any_io_executor executor)
    : track_(std::move(track)),
      events_(std::move(events)),
      room_(std::move(room)),
      source_(std::move(source)),
      executor_(std::move(executor)),
      watch_(std::make_shared<Watch>(executor_)) {}

BroadcastSession::~BroadcastSession() {
  if (watch_->reading) ring(watch_->reader_stop);
  if (!room_) return;
  rtc::Room room = std::move(*room_);
  room_.reset();
  if (runs_here(executor_)) {
    asio::co_spawn(executor_, close_room(std::move(room)), [](std::exception_ptr) {});
  }
  // Elsewhere the handle is only released: the room client leaves a room
  // whose last handle is gone by itself, in the background.
}

asio::awaitable<std::expected<std::unique_ptr<BroadcastSession>, base::Error>> BroadcastSession::connect(
    std::string url, std::string token, std::string track_name, std::uint32_t queue_ms) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer limit(executor, kConnectTimeout);
  auto joining = rtc::Room::connect(std::move(url), std::move(token));
  auto join_expiry = limit.async_wait(asio::use_awaitable);
  auto joined = co_await (std::move(joining) || std::move(join_expiry));
  if (joined.index() == 1) co_return failure("broadcast connection timed out");
  auto& connected = std::get<0>(joined);
  if (!connected) co_return failure(connected.error().text());

  rtc::NativeAudioSource source(rtc::AudioSourceOptions{}, kSampleRate, 1,
                                static_cast<int>(std::min<std::uint32_t>(queue_ms, 10'000)));
  auto track = rtc::LocalAudioTrack::create(std::move(track_name), source);
  std::unique_ptr<BroadcastSession> session(
      new BroadcastSession(std::move(connected->room), std::move(connected->events), source, track, executor));

  // From here a failure drops the session, which closes the room in the background.
  rtc::TrackPublishOptions options;
  options.audio_encoding = rtc::AudioEncoding{.max_bitrate = 96'000};
  options.dtx = false;
  options.source = rtc::TrackSource::microphone;
  limit.expires_after(kPublishTimeout);
  auto publishing = session->room_->local_participant().publish_track(track, options);
  auto publish_expiry = limit.async_wait(asio::use_awaitable);
  auto published = co_await (std::move(publishing) || std::move(publish_expiry));
  if (published.index() == 1) co_return failure("broadcast publication timed out");
  auto& publication = std::get<0>(published);
  if (!publication) co_return failure(publication.error().text());
  session->track_sid_ = publication->sid;
  co_return session;
}

std::expected<void, base::Error> BroadcastSession::check_event(const rtc::RoomEvent& event) const {
  if (const auto* unpublished = std::get_if<rtc::event::LocalTrackUnpublished>(&event)) {
    if (unpublished->publication.sid == track_sid_) return failure("broadcast unpublished");
  } else if (const auto* muted = std::get_if<rtc::event::TrackMuted>(&event)) {
    if (muted->publication.sid == track_sid_) return failure("broadcast publication muted");
  } else if (std::holds_alternative<rtc::event::Disconnected>(event)) {
    return failure("broadcast disconnected");
  } else if (std::holds_alternative<rtc::event::Reconnecting>(event)) {
    return failure("broadcast reconnecting");
  }
  return check_publication();
}

std::expected<void, base::Error> BroadcastSession::check_publication() const {
  if (!room_) return failure("broadcast room closed");
  if (const auto state = room_->connection_state(); state != rtc::ConnectionState::connected) {
    return failure("broadcast room " + std::string(rtc::to_string(state)));
  }
  if (track_.muted()) return failure("broadcast publication muted");
  if (!room_->local_participant().track_publications().contains(track_sid_)) {
    return failure("broadcast publication missing");
  }
  return {};
}

asio::awaitable<std::expected<void, base::Error>> BroadcastSession::capture_frame(
    std::span<const std::int16_t, kBlockSamples> frame) {
  using namespace asio::experimental::awaitable_operators;
  // Every event that came meanwhile, oldest first; the first that ends the
  // broadcast ends the call.
  auto check_waiting = [this]() -> std::expected<void, base::Error> {
    for (;;) {
      std::optional<rtc::RoomEvent> event;
      bool ended = false;
      if (!watch_->reading) {
        auto next = events_.try_receive();
        if (next) event = std::move(*next);
        ended = !next && next.error() == rtc::RoomEvents::Empty::closed;
      } else {
        std::lock_guard guard(watch_->lock);
        if (!watch_->events.empty()) {
          event = std::move(watch_->events.front());
          watch_->events.pop_front();
        }
        ended = watch_->ended;
      }
      if (event) {
        if (auto checked = check_event(*event); !checked) return checked;
        continue;
      }
      if (ended) return failure("broadcast event stream closed");
      return {};
    }
  };

  if (auto checked = check_publication(); !checked) co_return checked;
  if (auto checked = check_waiting(); !checked) co_return checked;
  if (!watch_->reading) {
    watch_->reading = true;
    asio::co_spawn(executor_, read_events(events_, watch_), asio::detached);
  }

  asio::steady_timer deadline(co_await asio::this_coro::executor, kCaptureTimeout);
  std::array<std::int16_t, kBlockSamples> copy;
  std::ranges::copy(frame, copy.begin());
  std::uint64_t serial = 0;
  {
    std::lock_guard guard(watch_->lock);
    serial = ++watch_->serial;
    watch_->captured.reset();
  }
  auto capture_stop = std::make_shared<Bell>(executor_, 1);
  asio::co_spawn(executor_, capture_into(source_, copy, watch_, capture_stop, serial), asio::detached);
  CaptureStop stop(capture_stop);

  // At every wake-up: events first, then the deadline, then the capture.
  for (;;) {
    if (auto checked = check_waiting(); !checked) co_return checked;
    if (deadline.expiry() <= asio::steady_timer::clock_type::now()) co_return failure("broadcast PCM capture stalled");
    std::optional<std::expected<void, base::Error>> captured;
    {
      std::lock_guard guard(watch_->lock);
      captured = std::exchange(watch_->captured, std::nullopt);
    }
    if (captured) {
      stop.dismiss();
      if (!*captured) co_return failure(captured->error().text());
      co_return check_publication();
    }
    auto woken = watch_->doorbell.async_receive(asio::use_awaitable);
    auto expiry = deadline.async_wait(asio::use_awaitable);
    (void)co_await (std::move(woken) || std::move(expiry));
  }
}

asio::awaitable<void> BroadcastSession::close(std::unique_ptr<BroadcastSession> session) {
  using namespace asio::experimental::awaitable_operators;
  if (!session) co_return;
  if (session->room_) {
    asio::steady_timer limit(co_await asio::this_coro::executor, kCloseTimeout);
    auto closing = session->room_->close();
    auto expiry = limit.async_wait(asio::use_awaitable);
    auto outcome = co_await (std::move(closing) || std::move(expiry));
    // A close that failed or ran out of time leaves the room to the drop's second try.
    if (outcome.index() == 0 && std::get<0>(outcome)) session->room_.reset();
  }
  session.reset();
}

}  // namespace zorvel::audio_engine::broadcast

// The broadcast session: the room, the published track and the wait of each
// frame's capture against the room's events and the capture's deadline.
#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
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

// The room's events are read by a task of the session's own, started at
// connect, so that no event is lost to a wait that ended for another reason.
// It leaves what it got here and rings the doorbell; so do the source when a
// waited-for room comes and the deadline of that wait. The session's task
// takes it from here.
struct BroadcastSession::Watch {
  explicit Watch(const asio::any_io_executor& executor)
      : doorbell(executor, 1), reader_stop(executor, 1), deadline(executor) {}

  Bell doorbell;  // one wake-up looks at everything
  Bell reader_stop;

  std::mutex lock;
  std::deque<rtc::RoomEvent> events;  // guarded by lock
  bool ended = false;                 // guarded by lock: the event stream ended
  // Of the wait for room: its expiry while one runs, and the timer that
  // rings at it, armed or not (see RoomWait). Guarded by lock.
  std::optional<asio::steady_timer::time_point> wait_expiry;
  asio::steady_timer deadline;
  bool deadline_armed = false;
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

// The source's call once room has come; on its clock's thread.
void ring_for_room(void* watch) { ring(static_cast<Watch*>(watch)->doorbell); }

// Arms the deadline for `at`; under the watch's lock. When it fires it rings
// for a wait past its expiry, follows a later one, or rests.
void arm_deadline(const std::shared_ptr<Watch>& watch, asio::steady_timer::time_point at) {
  watch->deadline_armed = true;
  watch->deadline.expires_at(at);
  watch->deadline.async_wait([watch](boost::system::error_code error) {
    std::lock_guard guard(watch->lock);
    watch->deadline_armed = false;
    if (error || !watch->wait_expiry) return;
    if (*watch->wait_expiry <= asio::steady_timer::clock_type::now()) {
      ring(watch->doorbell);
    } else {
      arm_deadline(watch, *watch->wait_expiry);
    }
  });
}

// A wait for room that ends however its caller leaves it: the source's call
// withdrawn, the expiry dropped. The deadline is armed by the first wait and
// moves on to the latest expiry when it fires, rather than being armed and
// cancelled for every wait, twenty times a second, each cancel a wake-up.
class RoomWait {
 public:
  RoomWait(rtc::NativeAudioSource& source, std::shared_ptr<Watch> watch, asio::steady_timer::time_point expiry)
      : source_(source), watch_(std::move(watch)) {
    std::lock_guard guard(watch_->lock);
    watch_->wait_expiry = expiry;
    if (!watch_->deadline_armed) arm_deadline(watch_, expiry);
  }
  ~RoomWait() {
    (void)source_.when_room(0, nullptr, nullptr);
    std::lock_guard guard(watch_->lock);
    watch_->wait_expiry.reset();
  }
  RoomWait(const RoomWait&) = delete;
  RoomWait& operator=(const RoomWait&) = delete;

 private:
  rtc::NativeAudioSource& source_;
  std::shared_ptr<Watch> watch_;
};

}  // namespace

BroadcastSession::BroadcastSession(rtc::Room room, rtc::RoomEvents events, rtc::NativeAudioSource source,
                                   rtc::LocalAudioTrack track, asio::any_io_executor executor)
    : track_(std::move(track)),
      events_(std::move(events)),
      room_(std::move(room)),
      participant_(room_->local_participant()),
      source_(std::move(source)),
      executor_(std::move(executor)),
      watch_(std::make_shared<Watch>(executor_)) {}

BroadcastSession::~BroadcastSession() {
  ring(watch_->reader_stop);
  {
    // Its handler holds the watch.
    std::lock_guard guard(watch_->lock);
    watch_->deadline.cancel();
  }
  (void)source_.when_room(0, nullptr, nullptr);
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

  // Listeners hear the first frame first, not silence ahead of it.
  rtc::NativeAudioSource source(rtc::AudioSourceOptions{}, kSampleRate, 1,
                                static_cast<int>(std::min<std::uint32_t>(queue_ms, 10'000)),
                                rtc::NativeAudioSource::Start::with_first_frame);
  auto track = rtc::LocalAudioTrack::create(std::move(track_name), source);
  std::unique_ptr<BroadcastSession> session(
      new BroadcastSession(std::move(connected->room), std::move(connected->events), source, track, executor));

  // From here a failure drops the session, which closes the room in the background.
  rtc::TrackPublishOptions options;
  options.audio_encoding = rtc::AudioEncoding{.max_bitrate = 96'000};
  options.dtx = false;
  // Music is not a conversation: the codec's own 20 ms frames halve the
  // packets for 10 ms more delay nobody hears.
  options.frame_ms = 0;
  options.source = rtc::TrackSource::microphone;
  limit.expires_after(kPublishTimeout);
  auto publishing = session->room_->local_participant().publish_track(track, options);
  auto publish_expiry = limit.async_wait(asio::use_awaitable);
  auto published = co_await (std::move(publishing) || std::move(publish_expiry));
  if (published.index() == 1) co_return failure("broadcast publication timed out");
  auto& publication = std::get<0>(published);
  if (!publication) co_return failure(publication.error().text());
  session->track_sid_ = publication->sid;
  asio::co_spawn(executor, read_events(session->events_, session->watch_), asio::detached);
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
  if (!participant_.publishes(track_sid_)) {
    return failure("broadcast publication missing");
  }
  return {};
}

std::expected<void, base::Error> BroadcastSession::check_waiting() {
  for (;;) {
    std::optional<rtc::RoomEvent> event;
    bool ended = false;
    {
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
}

std::expected<bool, base::Error> BroadcastSession::offer_frame(std::span<const std::int16_t, kBlockSamples> frame) {
  if (auto checked = check_publication(); !checked) return std::unexpected(std::move(checked.error()));
  if (auto checked = check_waiting(); !checked) return std::unexpected(std::move(checked.error()));
  if (!source_.try_capture(frame)) return false;
  if (auto checked = check_publication(); !checked) return std::unexpected(std::move(checked.error()));
  return true;
}

asio::awaitable<std::expected<void, base::Error>> BroadcastSession::wait_for_room(std::size_t frames) {
  const auto expiry = asio::steady_timer::clock_type::now() + kCaptureTimeout;
  RoomWait wait(source_, watch_, expiry);
  // At every wake-up: events first, then the deadline, then the room.
  for (;;) {
    if (auto checked = check_waiting(); !checked) co_return checked;
    if (expiry <= asio::steady_timer::clock_type::now()) co_return failure("broadcast PCM capture stalled");
    if (source_.when_room(frames * kBlockSamples, &ring_for_room, watch_.get())) co_return check_publication();
    co_await watch_->doorbell.async_receive(asio::use_awaitable);
  }
}

asio::awaitable<std::expected<void, base::Error>> BroadcastSession::capture_frame(
    std::span<const std::int16_t, kBlockSamples> frame) {
  for (;;) {
    auto offered = offer_frame(frame);
    if (!offered) co_return std::unexpected(std::move(offered.error()));
    if (*offered) co_return std::expected<void, base::Error>{};
    auto room = co_await wait_for_room(1);
    if (!room) co_return room;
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

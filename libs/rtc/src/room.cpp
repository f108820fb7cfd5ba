#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "room_impl.h"
#include "webrtc_context.h"

namespace zorvel::rtc {

namespace asio = boost::asio;
using internal::OneShotPtr;
using internal::RtcContext;

struct Room::Owner {
  explicit Owner(std::shared_ptr<Impl> room) : impl(std::move(room)) {}
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  std::shared_ptr<Impl> impl;
  ~Owner() {
    // The last handle is gone: leave in the background.
    asio::co_spawn(RtcContext::get().io(), Impl::close_entry(impl, DisconnectReason::client_initiated, true),
                   asio::detached);
  }
};

struct LocalParticipant::Impl {
  std::shared_ptr<Room::Impl> room;
};

Room::Room(std::shared_ptr<Impl> impl) : owner_(std::make_shared<Owner>(std::move(impl))) {}

asio::awaitable<Result<Room::Connected>> Room::connect(std::string url, std::string token, RoomOptions options) {
  auto impl = std::make_shared<Impl>(std::move(url), std::move(token), options);
  return internal::await_one_shot<Result<Connected>>(
      [impl](OneShotPtr<Result<Connected>> shot) {
        shot->on_cancel([impl] { asio::post(RtcContext::get().io(), [impl] { impl->abort_connect(); }); });
        asio::co_spawn(RtcContext::get().io(), Impl::connect_entry(impl),
                       [impl, shot](std::exception_ptr error, Result<void> result) {
                         if (error) result = fail("connect_failed", "internal error while connecting");
                         if (!result) {
                           shot->complete(std::unexpected(result.error()));
                           return;
                         }
                         if (!shot->complete(Connected{Room(impl), RoomEvents(impl->events)})) {
                           // The caller gave up meanwhile; the room it no longer wants is closed by its owner.
                         }
                       });
      },
      Result<Connected>(fail("cancelled", "connect cancelled")));
}

ConnectionState Room::connection_state() const { return owner_->impl->state; }
bool Room::media_interrupted() const {
  return owner_->impl->state == ConnectionState::connected && owner_->impl->media_interrupted;
}

std::string Room::name() const {
  std::lock_guard guard(owner_->impl->snapshot_lock);
  return owner_->impl->room_name;
}

std::string Room::sid() const {
  std::lock_guard guard(owner_->impl->snapshot_lock);
  return owner_->impl->room_sid;
}

LocalParticipant Room::local_participant() const {
  return LocalParticipant(std::make_shared<LocalParticipant::Impl>(LocalParticipant::Impl{owner_->impl}));
}

std::vector<ParticipantInfo> Room::remote_participants() const {
  std::lock_guard guard(owner_->impl->snapshot_lock);
  return owner_->impl->remote_snapshot;
}

asio::awaitable<Result<void>> Room::close() {
  auto impl = owner_->impl;
  return internal::await_one_shot<Result<void>>(
      [impl](OneShotPtr<Result<void>> shot) {
        asio::co_spawn(RtcContext::get().io(), Impl::close_entry(impl, DisconnectReason::client_initiated, true),
                       [shot](std::exception_ptr) { shot->complete({}); });
      },
      Result<void>(fail("cancelled", "close cancelled")));
}

asio::awaitable<Result<SessionStats>> Room::session_stats() {
  auto impl = owner_->impl;
  return internal::await_one_shot<Result<SessionStats>>(
      [impl](OneShotPtr<Result<SessionStats>> shot) {
        asio::post(RtcContext::get().io(), [impl, shot] { impl->gather_stats(shot); });
      },
      Result<SessionStats>(fail("cancelled", "statistics cancelled")));
}

ParticipantInfo LocalParticipant::info() const {
  std::lock_guard guard(impl_->room->snapshot_lock);
  return impl_->room->local_info;
}

std::map<std::string, TrackPublicationInfo> LocalParticipant::track_publications() const {
  std::lock_guard guard(impl_->room->snapshot_lock);
  return impl_->room->local_publications;
}

bool LocalParticipant::publishes(const std::string& sid) const {
  std::lock_guard guard(impl_->room->snapshot_lock);
  return impl_->room->local_publications.contains(sid);
}

asio::awaitable<Result<TrackPublicationInfo>> LocalParticipant::publish_track(const LocalAudioTrack& track,
                                                                              TrackPublishOptions options) {
  auto room = impl_->room;
  auto local = track.impl();
  return internal::await_one_shot<Result<TrackPublicationInfo>>(
      [room, local, options](OneShotPtr<Result<TrackPublicationInfo>> shot) {
        asio::post(RtcContext::get().io(), [room, local, options, shot] { room->publish(local, options, shot); });
      },
      Result<TrackPublicationInfo>(fail("cancelled", "publication cancelled")));
}

asio::awaitable<std::optional<RoomEvent>> RoomEvents::receive() {
  return internal::await_one_shot<std::optional<RoomEvent>>(
      [impl = impl_](internal::OneShotPtr<std::optional<RoomEvent>> shot) { impl->queue.pop(std::move(shot)); },
      std::optional<RoomEvent>());
}

std::expected<RoomEvent, RoomEvents::Empty> RoomEvents::try_receive() {
  auto item = impl_->queue.try_pop();
  if (item) return std::move(*item);
  return std::unexpected(item.error() == internal::AsyncQueue<RoomEvent>::Empty::closed ? Empty::closed
                                                                                        : Empty::no_event);
}

std::optional<RoomEvent> RoomEvents::receive_for(std::chrono::milliseconds timeout) {
  return impl_->queue.pop_for(timeout);
}

}  // namespace zorvel::rtc

// Recovering a room whose signalling or media broke: resumes of the session,
// then fresh joins that publish our tracks again, or the end of the room.

#include "room_impl.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "webrtc_context.h"

namespace zorvel::rtc {

namespace asio = boost::asio;
namespace proto = zorvel::signal;
using internal::log_line;
using internal::RtcContext;

void Room::Impl::on_transport_state(bool publisher, internal::PeerTransport::State state) {
  using State = internal::PeerTransport::State;
  // libwebrtc calls a link disconnected once its checks go unanswered for
  // seconds: media has stopped, whatever the signalling still says.
  if (state == State::kDisconnected || state == State::kConnected) {
    (publisher ? publisher_link_down_ : subscriber_link_down_) = state == State::kDisconnected;
    media_interrupted = publisher_link_down_ || subscriber_link_down_;
  }
  const auto now = std::chrono::steady_clock::now();
  if (state != State::kConnected) {
    media_carried_ = media_carried(now);
    media_from_.reset();
  } else if (!media_from_ && !media_interrupted) {
    media_from_ = now;
  }
  if (state != State::kFailed || closed_ || reconnecting_) return;
  signal_lost({"media_failed", publisher ? "the sending connection failed" : "the receiving connection failed"});
}

bool Room::Impl::media_carried(std::chrono::steady_clock::time_point now) const {
  return media_carried_ ||
         (media_from_ && now - std::max(*media_from_, settled_from_) >= options_.recovery_pause.carried);
}

void Room::Impl::settle() {
  settled_from_ = std::chrono::steady_clock::now();
  media_carried_ = false;
}

void Room::Impl::signal_lost(const base::Error& error) {
  if (closed_ || reconnecting_) return;
  log_line("signalling lost (" + error.code + "): " + error.message);
  ++generation_;
  if (signal_) signal_->abort();
  signal_.reset();
  asio::co_spawn(RtcContext::get().io(), reconnect_entry(shared_from_this(), false), asio::detached);
}

asio::awaitable<void> Room::Impl::reconnect_entry(std::shared_ptr<Impl> self, bool full) {
  co_await self->reconnect(full);
}

void Room::Impl::teardown_session() {
  unmatched_tracks_.clear();
  publisher_link_down_ = subscriber_link_down_ = false;
  media_from_.reset();
  media_interrupted = false;
  std::vector<std::string> sids;
  for (const auto& [sid, participant] : participants_) sids.push_back(sid);
  for (const auto& sid : sids) remove_participant(sid);
  participants_.clear();
  if (publisher_) publisher_->close();
  if (subscriber_) subscriber_->close();
  publisher_.reset();
  subscriber_.reset();
  negotiating_ = offer_sent_ = renegotiate_ = restart_ice_ = false;
  awaiting_answer_.clear();
}

asio::awaitable<void> Room::Impl::reconnect(bool full) {
  if (closed_ || reconnecting_) co_return;
  reconnecting_ = true;
  state = ConnectionState::reconnecting;
  emit(event::Reconnecting{});
  auto delay = std::make_shared<asio::steady_timer>(RtcContext::get().io());
  reconnect_pause_ = delay;
  auto pause = [&](std::chrono::milliseconds span) -> asio::awaitable<void> {
    delay->expires_after(span);
    boost::system::error_code ec;
    co_await delay->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  };
  // Recovered, then lost again before it settled: whatever the last attempt
  // achieved, the next one waits longer.
  const auto& backoff = options_.recovery_pause;
  const auto now = std::chrono::steady_clock::now();
  if (!media_carried(now) && now - settled_from_ < backoff.settled) {
    ++unsettled_losses_;
    auto wait = backoff.first;
    for (int i = 1; i < unsettled_losses_ && wait < backoff.max; ++i) wait *= 2;
    co_await pause(std::min(wait, backoff.max));
    if (closed_) co_return;
  } else {
    unsettled_losses_ = 0;
  }
  const auto recovered = [this] {
    settle();
    reconnecting_ = false;
    state = ConnectionState::connected;
    emit(event::Reconnected{});
  };

  for (int attempt = 0; !full && attempt < options_.resume_attempts; ++attempt) {
    if (attempt > 0) co_await pause(std::chrono::milliseconds(300 * attempt));
    if (closed_) co_return;
    auto first = co_await open_signal(true);
    if (closed_) co_return;
    if (!first) {
      log_line("resume failed (" + first.error().code + "): " + first.error().message);
      if (first.error().code == "unauthorized") break;
      continue;
    }
    if (!first->response.has_reconnect()) {
      // The server no longer knows the session (a join, a leave, anything else): join afresh.
      first->connection->abort();
      break;
    }
    install_signal(first->connection);
    resend_lost_requests();
    recovered();
    co_return;
  }

  for (int attempt = 0; attempt < options_.rejoin_attempts; ++attempt) {
    if (attempt > 0) co_await pause(std::chrono::milliseconds(500 * attempt));
    if (closed_) co_return;
    teardown_session();
    auto first = co_await open_signal(false);
    if (closed_) co_return;
    if (!first) {
      log_line("rejoin failed (" + first.error().code + "): " + first.error().message);
      if (first.error().code == "unauthorized") break;
      continue;
    }
    if (!first->response.has_join()) {
      first->connection->abort();
      log_line("rejoin refused by the server");
      continue;
    }
    if (auto ok = apply_join(first->response.join()); !ok) {
      first->connection->abort();
      continue;
    }
    install_signal(first->connection);
    // Our tracks go up again under new sids, with those the old session had
    // not answered yet (whose callers still wait).
    auto previous = std::move(publications_);
    publications_.clear();
    for (auto& [cid, publication] : previous) {
      {
        std::lock_guard guard(publication.track->lock);
        publication.track->sid.clear();
        publication.track->on_mute = nullptr;
      }
      pending_publishes_.try_emplace(cid, PendingPublish{publication.track, publication.options, nullptr});
    }
    for (const auto& [cid, pending] : pending_publishes_) send_add_track(pending, cid);
    refresh_snapshot();
    recovered();
    co_return;
  }

  reconnecting_ = false;
  co_await close(DisconnectReason::signal_lost, false);
}

}  // namespace zorvel::rtc

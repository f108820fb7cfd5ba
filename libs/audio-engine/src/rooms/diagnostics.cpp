#include "zorvel/audio-engine/diagnostics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rooms/room_session.h"

namespace zorvel::audio_engine::native {

namespace asio = boost::asio;

namespace {

template <typename T>
void saturating_add(T& sum, std::uint64_t value) {
  const auto room = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) - static_cast<std::uint64_t>(sum);
  sum = value > room ? std::numeric_limits<T>::max() : static_cast<T>(static_cast<std::uint64_t>(sum) + value);
}

void raise_rtt(NetworkDiagnostics& record, double seconds) {
  record.rtt_ms = std::max(record.rtt_ms.value_or(0.0), seconds * 1000.0);
}

struct Sums {
  double delay = 0;
  std::uint64_t emitted = 0;
};

void add_one(NetworkDiagnostics& record, Sums& sums, const rtc::RtcStats& stat) {
  if (const auto* in = std::get_if<rtc::InboundRtpStats>(&stat)) {
    if (in->kind != "audio") return;
    record.stats_available = true;
    saturating_add(record.packets_received, in->packets_received);
    saturating_add(record.packets_lost, static_cast<std::uint64_t>(std::max<std::int64_t>(in->packets_lost, 0)));
    saturating_add(record.bytes_received, in->bytes_received);
    saturating_add(record.concealed_samples, in->concealed_samples);
    saturating_add(record.concealment_events, in->concealment_events);
    record.jitter_ms = std::max(record.jitter_ms, in->jitter * 1000.0);
    sums.delay += in->jitter_buffer_delay;
    saturating_add(sums.emitted, in->jitter_buffer_emitted_count);
  } else if (const auto* remote = std::get_if<rtc::RemoteInboundRtpStats>(&stat)) {
    if (remote->kind == "audio" && remote->round_trip_time && *remote->round_trip_time > 0) {
      raise_rtt(record, *remote->round_trip_time);
    }
  } else if (const auto* pair = std::get_if<rtc::CandidatePairStats>(&stat)) {
    if (!pair->nominated) return;
    record.stats_available = true;
    if (pair->current_round_trip_time && *pair->current_round_trip_time > 0) {
      raise_rtt(record, *pair->current_round_trip_time);
    }
    if (pair->available_outgoing_bitrate && *pair->available_outgoing_bitrate > 0) {
      record.available_outgoing_kbps = *pair->available_outgoing_bitrate / 1000.0;
    }
    if (pair->available_incoming_bitrate && *pair->available_incoming_bitrate > 0) {
      record.available_incoming_kbps = *pair->available_incoming_bitrate / 1000.0;
    }
  } else if (const auto* out = std::get_if<rtc::OutboundRtpStats>(&stat)) {
    if (out->kind != "audio") return;
    record.stats_available = true;
    saturating_add(record.packets_sent, out->packets_sent);
    saturating_add(record.bytes_sent, out->bytes_sent);
  }
}

double finite_or_zero(double value) { return std::isfinite(value) ? value : 0.0; }
void finite_or_absent(std::optional<double>& value) {
  if (value && !std::isfinite(*value)) value.reset();
}

}  // namespace

std::string_view state_text(RoomState state) {
  switch (state) {
    case RoomState::connected:
      return "CONNECTED";
    case RoomState::reconnecting:
      return "RECONNECTING";
    case RoomState::disconnected:
      break;
  }
  return "DISCONNECTED";
}

std::uint8_t state_quality(RoomState state) {
  switch (state) {
    case RoomState::connected:
      return 3;
    case RoomState::reconnecting:
      return 2;
    case RoomState::disconnected:
      break;
  }
  return 1;
}

std::uint8_t stats_quality(const NetworkDiagnostics& record) {
  const double rtt = record.rtt_ms.value_or(0.0);
  if (rtt > 500 || record.packet_loss_percent > 8 || record.jitter_ms > 80) return 1;
  if (rtt > 200 || record.jitter_ms > 30 || record.packet_loss_percent > 2) return 2;
  return 3;
}

void add_stats(NetworkDiagnostics& record, const rtc::SessionStats& stats) {
  Sums sums;
  for (const auto& stat : stats.publisher) add_one(record, sums, stat);
  for (const auto& stat : stats.subscriber) add_one(record, sums, stat);
  if (sums.emitted > 0) record.jitter_buffer_ms = sums.delay / static_cast<double>(sums.emitted) * 1000.0;
  const auto seen = static_cast<double>(record.packets_received) + static_cast<double>(record.packets_lost);
  if (seen > 0) record.packet_loss_percent = static_cast<double>(record.packets_lost) * 100.0 / seen;
  record.packet_loss_percent = finite_or_zero(record.packet_loss_percent);
  record.jitter_ms = finite_or_zero(record.jitter_ms);
  record.jitter_buffer_ms = finite_or_zero(record.jitter_buffer_ms);
  finite_or_absent(record.rtt_ms);
  finite_or_absent(record.available_incoming_kbps);
  finite_or_absent(record.available_outgoing_kbps);
}

bool nothing_received(const NetworkDiagnostics& record, const rtc::SessionStats& stats) {
  return stats.subscribed_audio > 0 && record.packets_received == 0;
}

std::uint8_t overall_quality(const std::vector<NetworkDiagnostics>& records) {
  if (records.empty()) return 1;
  std::uint8_t lowest = 3;
  for (const auto& record : records) {
    if (record.state != "DISCONNECTED") lowest = std::min(lowest, record.quality);
  }
  return lowest;
}

namespace {

std::optional<std::vector<NetworkDiagnostics>> cached(const Engine& engine, bool detailed) {
  auto cache = engine.diagnostics_cache();
  if (!cache || cache->detailed != detailed) return std::nullopt;
  const auto age = std::chrono::steady_clock::now() - cache->at;
  if (std::chrono::duration_cast<std::chrono::seconds>(age).count() != 0) return std::nullopt;
  return std::move(cache->networks);
}

asio::awaitable<std::optional<rtc::SessionStats>> room_stats(rtc::Room room) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(co_await asio::this_coro::executor, kStatsTimeout);
  auto result = co_await (room.session_stats() || limit.async_wait(asio::use_awaitable));
  if (result.index() != 0) co_return std::nullopt;
  auto& stats = std::get<0>(result);
  if (!stats) co_return std::nullopt;
  co_return std::move(*stats);
}

}  // namespace

asio::awaitable<std::vector<NetworkDiagnostics>> network_diagnostics(std::shared_ptr<Engine> engine, bool detailed) {
  if (auto hit = cached(*engine, detailed)) co_return std::move(*hit);
  auto guard = co_await engine->diagnostics_lock().lock();
  if (auto hit = cached(*engine, detailed)) co_return std::move(*hit);

  std::vector<std::pair<base::Uuid, std::shared_ptr<Session>>> snapshot;
  for (const auto& network : engine->session_ids()) {
    if (auto session = engine->session(network)) snapshot.emplace_back(network, std::move(session));
  }

  std::vector<NetworkDiagnostics> records;
  records.reserve(snapshot.size());
  for (const auto& [network, session] : snapshot) {
    const auto state = session->room_state();
    NetworkDiagnostics record{.network_id = network, .state = std::string(state_text(state)),
                              .quality = state_quality(state)};
    bool starved = false;
    if (detailed) {
      if (auto room = std::dynamic_pointer_cast<RoomSession>(session)) {
        if (auto stats = co_await room_stats(room->room())) {
          add_stats(record, *stats);
          starved = nothing_received(record, *stats);
        }
      }
    }
    if (record.quality == 3 && record.stats_available) record.quality = stats_quality(record);
    // Counters that stand still say nothing about a link that is down.
    if (state == RoomState::connected && (session->media_interrupted() || starved)) record.quality = 1;
    records.push_back(std::move(record));
  }

  engine->status().quality.store(overall_quality(records));
  engine->store_diagnostics_cache(DiagnosticsCache{std::chrono::steady_clock::now(), detailed, records});
  co_return records;
}

std::uint8_t connection_quality(const Engine& engine) {
  const auto networks = engine.session_ids();
  if (networks.empty()) return 1;
  auto quality = static_cast<std::uint8_t>(std::clamp<std::uint32_t>(engine.status().quality.load(), 1, 3));
  // The stored figure is as old as the last gathering; a room reconnecting
  // or whose media stopped since lowers it at once.
  for (const auto& network : networks) {
    const auto session = engine.session(network);
    if (!session) continue;
    const auto state = session->room_state();
    if (state == RoomState::disconnected) continue;
    quality = std::min(quality, state == RoomState::connected && session->media_interrupted()
                                    ? std::uint8_t{1}
                                    : state_quality(state));
  }
  return quality;
}

}  // namespace zorvel::audio_engine::native

#pragma once
// A participant of the station's room, made with the room client, that keeps
// what it decodes of the broadcast track ("zorvel-radio", or another track
// name): each 10 ms frame with the time it came and its level, of each track
// in turn when the broadcast starts again, and each participant's coming and
// going; and the station's record that starts a broadcast. For the radio's
// and the voice's system tests and benchmarks.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "zorvel/backend_double/server.h"
#include "zorvel/base/runtime.h"
#include "zorvel/rtc/audio.h"
#include "zorvel/rtc/room.h"

namespace zorvel::desktop::testing {

// The backend double's station record as an operator's PLAY on another
// client leaves it, naming the default user as the source of `media` (the
// library's record).
inline nlohmann::json playing_station(const backend_double::Server& backend, const nlohmann::json& media,
                                      std::int64_t revision, std::int64_t position_ms) {
  nlohmann::json station = nlohmann::json::parse(backend.world())["organizations"][0]["station"];
  station["playback_state"] = "PLAYING";
  station["source_kind"] = "REGISSEUR";
  station["source_user_id"] = std::string(backend_double::kDefaultUser);
  station["current_media_hash"] = media["sha256"];
  station["current_title"] = media["title"];
  station["current_duration_ms"] = media["duration_ms"];
  station["current_position_ms"] = position_ms;
  station["revision"] = revision;
  return station;
}

inline double rms_of(std::span<const std::int16_t> frame) {
  double sum = 0;
  for (auto s : frame) sum += double(s) * s;
  return frame.empty() ? 0 : std::sqrt(sum / double(frame.size()));
}

inline int crossings_of(std::span<const std::int16_t> frame) {
  int crossings = 0;
  for (std::size_t i = 1; i < frame.size(); ++i) crossings += (frame[i - 1] < 0) != (frame[i] < 0);
  return crossings;
}

class StationListener {
 public:
  using Clock = std::chrono::steady_clock;
  struct Frame {
    Clock::time_point at;
    int subscription = 0;  // from 1
    double rms = 0;
    int crossings = 0;                  // sign changes: a tone's pitch
    std::vector<std::int16_t> samples;  // only when kept
  };
  // A participant seen joining (or in the room already), or leaving.
  struct Presence {
    Clock::time_point at;
    std::string identity, sid;
    bool present = false;
  };

  StationListener(const std::string& url, const std::string& token, bool keep_samples,
                  std::string track = "zorvel-radio")
      : keep_samples_(keep_samples), track_(std::move(track)) {
    // Through an optional: a future wants a value it can make empty.
    auto joining = [](std::string url, std::string token)
        -> boost::asio::awaitable<std::optional<std::expected<rtc::Room::Connected, base::Error>>> {
      co_return co_await rtc::Room::connect(std::move(url), std::move(token));
    };
    auto connected = *boost::asio::co_spawn(runtime_.executor(), joining(url, token), boost::asio::use_future).get();
    if (!connected) {
      error_ = connected.error().text();
      return;
    }
    room_.emplace(std::move(connected->room));
    for (const auto& participant : room_->remote_participants()) note(participant, true);
    thread_ = std::thread([this, events = std::move(connected->events)]() mutable { follow(events); });
  }
  ~StationListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (room_) (void)boost::asio::co_spawn(runtime_.executor(), room_->close(), boost::asio::use_future).get();
  }
  StationListener(const StationListener&) = delete;
  StationListener& operator=(const StationListener&) = delete;

  // Why it could not join; empty once joined.
  const std::string& error() const { return error_; }
  int subscriptions() {
    std::lock_guard lock(mutex_);
    return subscriptions_;
  }
  std::vector<Frame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::size_t frame_count() {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }
  std::vector<Presence> presence() {
    std::lock_guard lock(mutex_);
    return presence_;
  }
  // The most participants of this identity that were in the room at once
  // since the listener joined.
  int most_present(const std::string& identity) {
    std::lock_guard lock(mutex_);
    int now = 0;
    int most = 0;
    for (const auto& seen : presence_) {
      if (seen.identity != identity) continue;
      now += seen.present ? 1 : -1;
      most = std::max(most, now);
    }
    return most;
  }

 private:
  void follow(rtc::RoomEvents& events) {
    std::optional<rtc::NativeAudioStream> stream;
    while (!stop_) {
      auto event = events.receive_for(std::chrono::milliseconds(50));
      if (!event) continue;
      if (auto* joined = std::get_if<rtc::event::ParticipantConnected>(&*event)) {
        note(joined->participant, true);
      } else if (auto* left = std::get_if<rtc::event::ParticipantDisconnected>(&*event)) {
        note(left->participant, false);
      }
      auto* subscribed = std::get_if<rtc::event::TrackSubscribed>(&*event);
      if (!subscribed || subscribed->publication.name != track_) continue;
      stream.reset();
      int subscription = 0;
      {
        std::lock_guard lock(mutex_);
        subscription = ++subscriptions_;
      }
      // Runs on the playout's thread, as each frame is decoded.
      stream.emplace(subscribed->track, 48'000, 1, [this, subscription](std::span<const std::int16_t> samples) {
        Frame frame{Clock::now(), subscription, rms_of(samples), crossings_of(samples), {}};
        if (keep_samples_) frame.samples.assign(samples.begin(), samples.end());
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(frame));
      });
    }
    if (stream) stream->close();
  }
  void note(const rtc::ParticipantInfo& participant, bool present) {
    std::lock_guard lock(mutex_);
    presence_.push_back({Clock::now(), participant.identity, participant.sid, present});
  }

  const bool keep_samples_;
  const std::string track_;
  base::Runtime runtime_{base::Runtime::Options{.threads = 1}};
  std::optional<rtc::Room> room_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string error_;
  std::mutex mutex_;
  std::vector<Frame> frames_;  // guarded by mutex_
  int subscriptions_ = 0;      // guarded by mutex_
  std::vector<Presence> presence_;  // guarded by mutex_
};

}  // namespace zorvel::desktop::testing

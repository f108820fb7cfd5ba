#include "rooms.h"

#include <iostream>

#include "room_state.h"
#include "signal_messages.h"

namespace zorvel::media_double {

namespace asio = boost::asio;
using signal::DisconnectReason;
using signal::SignalResponse;

namespace {
constexpr std::size_t kBacklogLimit = 1000;
}  // namespace

void log(const std::string& line) { std::cerr << "media-double: " << line << "\n"; }

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Rooms::State::new_id(std::string_view prefix) {
  static constexpr std::string_view chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id(prefix);
  std::uniform_int_distribution<std::size_t> pick(0, chars.size() - 1);
  for (int i = 0; i < 12; ++i) id += chars[pick(rng)];
  return id;
}

void Rooms::State::send(Participant& p, SignalResponse r) {
  if (p.connection && p.connection->open()) {
    p.connection->send(r);
    return;
  }
  if (p.gone) return;
  p.backlog.push_back(std::move(r));
  if (p.backlog.size() > kBacklogLimit) p.backlog.pop_front();
}

void Rooms::State::send_update(Room& room, const Participant& about, signal::ParticipantInfo::State state,
                 DisconnectReason reason) {
  SignalResponse r;
  auto info = participant_info(about, state);
  if (reason != signal::UNKNOWN_REASON) info.set_disconnect_reason(reason);
  *r.mutable_update()->add_participants() = std::move(info);
  for (auto& q : room.participants) {
    if (q.get() != &about) send(*q, r);
  }
}

Room* Rooms::State::room_of(const Participant& p) {
  auto it = rooms.find(p.room);
  return it == rooms.end() ? nullptr : &it->second;
}

std::vector<ParticipantPtr> Rooms::State::by_identity(std::string_view identity) {
  std::vector<ParticipantPtr> out;
  for (auto& [name, room] : rooms) {
    for (auto& p : room.participants) {
      if (p->identity == identity) out.push_back(p);
    }
  }
  return out;
}

Track* Rooms::State::find_track(Participant& p, std::string_view sid) {
  for (auto& t : p.tracks) {
    if (t.sid == sid) return &t;
  }
  return nullptr;
}

Rooms::Rooms(asio::io_context& io, MediaEngine& media, RoomsOptions options)
    : state_(std::make_shared<State>(io, media, options)) {
  state_->start_speaker_timer();
}

Rooms::~Rooms() { state_->close_all(); }

void Rooms::attach(std::shared_ptr<Connection> connection, JoinRequest request) {
  state_->attach(std::move(connection), std::move(request));
}

std::string Rooms::control(std::string_view line) { return state_->control(line); }

void Rooms::close_all() { state_->close_all(); }

}  // namespace zorvel::media_double

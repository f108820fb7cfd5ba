// The control commands: one line in, one line out.
#include "room_state.h"

#include <cstdlib>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "signal_messages.h"

namespace zorvel::media_double {

using signal::LeaveRequest;

namespace {

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

std::string Rooms::State::control(std::string_view line) {
  const auto w = words(line);
  if (w.empty()) return "error empty command";
  const std::string& command = w[0];
  auto targets = [&](std::size_t index) -> std::expected<std::vector<ParticipantPtr>, std::string> {
    if (w.size() <= index) return std::unexpected("error " + command + " needs an identity");
    auto found = by_identity(w[index]);
    if (found.empty()) return std::unexpected("error no participant " + w[index]);
    return found;
  };
  auto on_off = [&](std::size_t index) -> std::optional<bool> {
    if (w.size() <= index) return std::nullopt;
    if (w[index] == "on") return true;
    if (w[index] == "off") return false;
    return std::nullopt;
  };

  if (command == "help") {
    return "ok commands: list | drop ID | kick ID | leave ID [disconnect|resume|reconnect] | pings on|off [ID] | "
           "delay MS [ID] | delay-in MS [ID] | mute ID SID|* [on|off] | unpublish ID SID|* | publish-answers on|off | publish-delay MS | "
           "resume-drop BYTES|off";
  }
  if (command == "list") return "ok " + list();
  if (command == "drop" || command == "kick") {
    auto found = targets(1);
    if (!found) return found.error();
    for (auto& p : *found) {
      if (command == "kick") {
        log("control: kick " + p->identity);
        if (p->connection) p->connection->drop();
        p->connection.reset();
        remove(p, signal::PARTICIPANT_REMOVED);
      } else if (p->connection) {
        log("control: drop " + p->identity);
        p->connection->drop();
      }
    }
    return "ok";
  }
  if (command == "leave") {
    auto found = targets(1);
    if (!found) return found.error();
    const std::string how = w.size() > 2 ? w[2] : "disconnect";
    LeaveRequest::Action action;
    if (how == "disconnect") action = LeaveRequest::DISCONNECT;
    else if (how == "resume") action = LeaveRequest::RESUME;
    else if (how == "reconnect") action = LeaveRequest::RECONNECT;
    else return "error leave takes disconnect, resume or reconnect";
    for (auto& p : *found) {
      log("control: leave " + p->identity + " " + how);
      if (action == LeaveRequest::RESUME) {
        ask_to_resume(p);
        continue;
      }
      send(*p, leave_response(action == LeaveRequest::DISCONNECT ? signal::PARTICIPANT_REMOVED : signal::UNKNOWN_REASON,
                              action));
      remove(p, action == LeaveRequest::DISCONNECT ? signal::PARTICIPANT_REMOVED : signal::STATE_MISMATCH);
    }
    return "ok";
  }
  if (command == "pings") {
    const auto on = on_off(1);
    if (!on) return "error pings takes on or off";
    if (w.size() == 2) {
      // Everyone, including those switched one by one, and whoever joins later.
      pings_answered = *on;
      for (auto& [name, room] : rooms) {
        for (auto& p : room.participants) p->answer_pings = *on;
      }
      return "ok";
    }
    auto found = targets(2);
    if (!found) return found.error();
    for (auto& p : *found) p->answer_pings = *on;
    return "ok";
  }
  if (command == "delay" || command == "delay-in") {
    if (w.size() < 2) return "error " + command + " needs milliseconds";
    char* end = nullptr;
    const long ms = std::strtol(w[1].c_str(), &end, 10);
    if (*end != '\0' || ms < 0 || ms > 600'000) return "error " + command + " takes 0..600000 milliseconds";
    std::vector<ParticipantPtr> chosen;
    if (w.size() > 2) {
      auto found = targets(2);
      if (!found) return found.error();
      chosen = *found;
    } else {
      for (auto& [name, room] : rooms) chosen.insert(chosen.end(), room.participants.begin(), room.participants.end());
    }
    for (auto& p : chosen) {
      if (command == "delay") {
        p->delay = std::chrono::milliseconds(ms);
        if (p->connection) p->connection->set_delay(p->delay);
      } else {
        p->inbound_delay = std::chrono::milliseconds(ms);
        if (p->connection) p->connection->set_inbound_delay(p->inbound_delay);
      }
    }
    return "ok";
  }
  if (command == "mute" || command == "unpublish") {
    auto found = targets(1);
    if (!found) return found.error();
    if (w.size() < 3) return "error " + command + " needs a track sid or *";
    bool muted = true;
    if (command == "mute" && w.size() > 3) {
      const auto on = on_off(3);
      if (!on) return "error mute takes on or off";
      muted = *on;
    }
    int done = 0;
    for (auto& p : *found) {
      std::vector<std::string> sids;
      for (auto& t : p->tracks) {
        if (w[2] == "*" || t.sid == w[2]) sids.push_back(t.sid);
      }
      for (auto& sid : sids) {
        if (command == "mute") mute(p, sid, muted, true);
        else unpublish(p, sid, true);
        ++done;
      }
    }
    return done > 0 ? "ok " + std::to_string(done) : "error no such track";
  }
  if (command == "publish-delay" || command == "resume-drop") {
    const bool off = command == "resume-drop" && w.size() == 2 && w[1] == "off";
    long value = 0;
    if (!off) {
      char* end = nullptr;
      value = w.size() == 2 ? std::strtol(w[1].c_str(), &end, 10) : -1;
      if (w.size() != 2 || *end != '\0' || value < 0 || value > 600'000) {
        return command == "publish-delay" ? "error publish-delay takes 0..600000 milliseconds"
                                          : "error resume-drop takes 1..600000 bytes or off";
      }
    }
    if (command == "publish-delay") {
      publish_delay = std::chrono::milliseconds(value);
    } else {
      if (!off && value == 0) return "error resume-drop takes 1..600000 bytes or off";
      resume_drop_bytes = static_cast<std::size_t>(value);
    }
    return "ok";
  }
  if (command == "publish-answers") {
    const auto on = on_off(1);
    if (!on) return "error publish-answers takes on or off";
    publish_answers = *on;
    return "ok";
  }
  return "error unknown command " + command;
}

std::string Rooms::State::list() {
  nlohmann::json out = nlohmann::json::array();
  for (auto& [name, room] : rooms) {
    nlohmann::json participants = nlohmann::json::array();
    for (auto& p : room.participants) {
      nlohmann::json tracks = nlohmann::json::array();
      for (auto& t : p->tracks) {
        const auto counters = t.relay ? t.relay->counters() : Relay::Counters{};
        const auto hops = t.relay ? t.relay->hops() : Relay::Hops{};
        tracks.push_back({{"sid", t.sid}, {"cid", t.cid}, {"name", t.name},
                          {"source", signal::TrackSource_Name(t.source)}, {"dtx", !t.disable_dtx},
                          {"muted", t.muted},
                          {"media", t.relay != nullptr}, {"frames", counters.frames},
                          {"loud_frames", counters.loud_frames}, {"loud_ms", counters.loud_ms},
                          {"forwarded", hops.forwarded},
                          {"late", hops.late},
                          {"hop_ms", {{"count", hops.count}, {"median", hops.median_ms}, {"p95", hops.p95_ms},
                                      {"max", hops.max_ms}}}});
      }
      participants.push_back({{"identity", p->identity},
                              {"name", p->name},
                              {"sid", p->sid},
                              {"signalling", p->connection != nullptr},
                              {"publisher", p->publisher_state},
                              {"subscriber", p->subscriber_state},
                              {"tracks", tracks},
                              {"receiving", p->receiving},
                              {"last_reliable_sequence", p->last_reliable_sequence}});
    }
    out.push_back({{"room", name}, {"sid", room.sid}, {"participants", participants}});
  }
  return out.dump();
}

}  // namespace zorvel::media_double

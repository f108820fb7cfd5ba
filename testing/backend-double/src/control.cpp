#include "control.h"

#include <charconv>
#include <sstream>

#include <nlohmann/json.hpp>

#include "zorvel/backend_double/server.h"

namespace zorvel::backend_double {
namespace {

constexpr std::string_view kHelp =
    "ok commands: session USER [TTL] | expire-access | revoke-refresh | approve USER | "
    "script[-always] METHOD PATH STATUS [BODY] | script-silent METHOD PATH | "
    "script-stall METHOD PATH BYTES STATUS BODY | clear-scripts | requests | clear-requests | world | "
    "set-world JSON | push ORG TEXT | push-binary ORG TEXT | push-ping ORG [PAYLOAD] | push-close ORG | "
    "close-events ORG | silence-events on|off | pongs | "
    "put-station ORG JSON (replaces the station record; null removes it) | "
    "station-position ORG MS (sets the station's position; the clock runs on from it while PLAYING) | "
    "station-clock ORG run|freeze (freeze: the position stands still whatever the state) | "
    "transfer-fault KEY MODE [N] (KEY: a transfer id or a file's sha256) | expire-transfer ID | "
    "transfer-quota BYTES | help";

std::optional<long> number(const std::string& text) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The rest of the line after the first `words` words.
std::string rest_after(std::string_view line, int words) {
  std::size_t at = 0;
  for (int i = 0; i < words; ++i) {
    at = line.find_first_not_of(' ', at);
    at = line.find(' ', at);
    if (at == std::string_view::npos) return {};
  }
  at = line.find_first_not_of(' ', at);
  return at == std::string_view::npos ? std::string() : std::string(line.substr(at));
}

nlohmann::json record_json(const Request& request) {
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : request.headers) headers.push_back({name, value});
  return {{"id", request.id},       {"connection", request.connection}, {"method", request.method},
          {"target", request.target}, {"headers", headers},             {"body", request.body},
          {"status", request.status}, {"client_closed", request.client_closed}};
}

}  // namespace

std::string run_control(Server& server, std::string_view line) {
  std::istringstream words{std::string(line)};
  std::string command;
  words >> command;
  if (command == "help") return std::string(kHelp);
  if (command == "session") {
    std::string user, ttl = "900";
    words >> user >> ttl;
    const auto seconds = number(ttl);
    if (user.empty() || !seconds || *seconds <= 0) return "error usage: session USER [TTL]";
    return "ok " + server.issue_session(user, std::chrono::seconds(*seconds)).json();
  }
  if (command == "expire-access") {
    server.expire_access_tokens();
    return "ok";
  }
  if (command == "revoke-refresh") {
    server.revoke_refresh_tokens();
    return "ok";
  }
  if (command == "approve") {
    std::string user;
    words >> user;
    if (user.empty()) return "error usage: approve USER";
    return "ok " + std::to_string(server.approve_sign_in(user));
  }
  if (command == "script" || command == "script-always") {
    std::string method, path, status;
    words >> method >> path >> status;
    const auto code = number(status);
    if (method.empty() || path.empty() || !code) return "error usage: script METHOD PATH STATUS [BODY]";
    server.script(method, path, Reply::json(static_cast<int>(*code), rest_after(line, 4)),
                  command == "script" ? 1 : 0);
    return "ok";
  }
  if (command == "script-silent") {
    std::string method, path;
    words >> method >> path;
    if (method.empty() || path.empty()) return "error usage: script-silent METHOD PATH";
    server.script(method, path, Reply{.no_answer = true});
    return "ok";
  }
  if (command == "script-stall") {
    std::string method, path, bytes, status;
    words >> method >> path >> bytes >> status;
    const auto part = number(bytes);
    const auto code = number(status);
    if (method.empty() || path.empty() || !part || *part < 0 || !code) {
      return "error usage: script-stall METHOD PATH BYTES STATUS BODY";
    }
    Reply reply = Reply::json(static_cast<int>(*code), rest_after(line, 5));
    reply.stall_after = static_cast<std::size_t>(*part);
    server.script(method, path, std::move(reply));
    return "ok";
  }
  if (command == "clear-scripts") {
    server.clear_scripts();
    return "ok";
  }
  if (command == "requests") {
    nlohmann::json all = nlohmann::json::array();
    for (const auto& request : server.requests()) all.push_back(record_json(request));
    return "ok " + all.dump();
  }
  if (command == "clear-requests") {
    server.clear_requests();
    return "ok";
  }
  if (command == "world") return "ok " + server.world();
  if (command == "set-world") {
    auto done = server.set_world(rest_after(line, 1));
    return done ? "ok" : "error " + done.error();
  }
  if (command == "push") {
    std::string organization;
    words >> organization;
    const std::string text = rest_after(line, 2);
    if (organization.empty() || text.empty()) return "error usage: push ORG TEXT";
    return "ok " + std::to_string(server.push_event(organization, text));
  }
  if (command == "push-binary" || command == "push-ping") {
    std::string organization;
    words >> organization;
    const std::string text = rest_after(line, 2);
    if (organization.empty()) return "error usage: " + command + " ORG [TEXT]";
    const auto reached = command == "push-ping" ? server.ping_event_connections(organization, text)
                                                : server.push_binary_event(organization, text);
    return "ok " + std::to_string(reached);
  }
  if (command == "push-close") {
    std::string organization;
    words >> organization;
    if (organization.empty()) return "error usage: push-close ORG";
    return "ok " + std::to_string(server.send_event_close(organization));
  }
  if (command == "silence-events") {
    std::string mode;
    words >> mode;
    if (mode != "on" && mode != "off") return "error usage: silence-events on|off";
    server.silence_events(mode == "on");
    return "ok";
  }
  if (command == "pongs") return "ok " + nlohmann::json(server.event_pongs()).dump();
  if (command == "close-events") {
    std::string organization;
    words >> organization;
    if (organization.empty()) return "error usage: close-events ORG";
    return "ok " + std::to_string(server.close_event_connections(organization));
  }
  if (command == "put-station") {
    std::string organization;
    words >> organization;
    const std::string text = rest_after(line, 2);
    if (organization.empty() || text.empty()) return "error usage: put-station ORG JSON";
    auto done = server.put_station(organization, text);
    return done ? "ok" : "error " + done.error();
  }
  if (command == "station-position") {
    std::string organization, position;
    words >> organization >> position;
    const auto ms = number(position);
    if (organization.empty() || !ms) return "error usage: station-position ORG MS";
    auto done = server.set_station_position(organization, *ms);
    return done ? "ok" : "error " + done.error();
  }
  if (command == "station-clock") {
    std::string organization, mode;
    words >> organization >> mode;
    if (organization.empty() || (mode != "run" && mode != "freeze")) return "error usage: station-clock ORG run|freeze";
    auto done = server.set_station_clock(organization, mode == "run");
    return done ? "ok" : "error " + done.error();
  }
  if (command == "transfer-fault") {
    std::string key, mode, value = "0";
    words >> key >> mode >> value;
    const auto n = number(value);
    if (key.empty() || mode.empty() || !n) return "error usage: transfer-fault KEY MODE [N]";
    auto done = server.set_transfer_fault(key, mode, *n);
    return done ? "ok" : "error " + done.error();
  }
  if (command == "expire-transfer") {
    std::string id;
    words >> id;
    auto done = server.expire_transfer(id);
    return done ? "ok" : "error " + done.error();
  }
  if (command == "transfer-quota") {
    std::string bytes;
    words >> bytes;
    const auto n = number(bytes);
    if (!n || *n < 0) return "error usage: transfer-quota BYTES";
    server.set_transfer_quota(*n);
    return "ok";
  }
  return "error unknown command (try help)";
}

}  // namespace zorvel::backend_double

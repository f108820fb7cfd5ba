// The station clock, and the controls that put a station record, set its
// position or freeze its clock.
#include <algorithm>
#include <limits>

#include "backend.h"

namespace zorvel::backend_double {
namespace {

using Clock = std::chrono::steady_clock;

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> int64_of(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  return value.get<std::int64_t>();
}

}  // namespace

Json station_now(const State& state, std::string_view organization, Json record) {
  if (!record.is_object() || record.value("playback_state", Json()) != "PLAYING") return record;
  const auto at = int64_of(record.value("current_position_ms", Json()));
  const auto clock = state.station_clocks.find(organization);
  if (!at || clock == state.station_clocks.end() || clock->second.frozen) return record;
  const std::int64_t elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clock->second.since).count();
  std::int64_t position =
      *at > std::numeric_limits<std::int64_t>::max() - elapsed ? std::numeric_limits<std::int64_t>::max() : *at + elapsed;
  // Playing stops at the end of a known duration, but never moves a position
  // set beyond it back.
  if (const auto duration = int64_of(record.value("current_duration_ms", Json()))) {
    position = std::min(position, std::max(*at, *duration));
  }
  record["current_position_ms"] = position;
  return record;
}

void settle_station(State& state, std::string_view organization, Json& record) {
  record = station_now(state, organization, std::move(record));
  restart_station_clock(state, organization);
}

void restart_station_clock(State& state, std::string_view organization) {
  auto it = state.station_clocks.find(organization);
  if (it == state.station_clocks.end()) it = state.station_clocks.emplace(std::string(organization), StationClock{}).first;
  it->second.since = Clock::now();
}

void reset_station_clocks(State& state) {
  state.station_clocks.clear();
  for (const auto& organization : state.world.value("organizations", Json::array())) {
    state.station_clocks[organization.value("id", "")] = StationClock{.since = Clock::now()};
  }
}

std::expected<void, std::string> Backend::put_station(std::string_view organization, std::string_view json_text) {
  Json record = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (record.is_discarded() || !(record.is_object() || record.is_null())) {
    return std::unexpected(std::string("the station is neither an object nor null"));
  }
  std::lock_guard lock(mutex_);
  Json* found = find_organization(state_, organization);
  if (found == nullptr) return std::unexpected(std::string("no such organisation"));
  if (record.is_null()) {
    found->erase("station");
  } else {
    (*found)["station"] = std::move(record);
  }
  restart_station_clock(state_, organization);
  return {};
}

std::expected<void, std::string> Backend::set_station_position(std::string_view organization,
                                                               std::int64_t position_ms) {
  std::lock_guard lock(mutex_);
  Json* found = find_organization(state_, organization);
  if (found == nullptr) return std::unexpected(std::string("no such organisation"));
  if (!found->contains("station") || !(*found)["station"].is_object()) {
    return std::unexpected(std::string("the organisation has no station"));
  }
  (*found)["station"]["current_position_ms"] = position_ms;
  restart_station_clock(state_, organization);
  return {};
}

std::expected<void, std::string> Backend::set_station_clock(std::string_view organization, bool running) {
  std::lock_guard lock(mutex_);
  Json* found = find_organization(state_, organization);
  if (found == nullptr) return std::unexpected(std::string("no such organisation"));
  if (found->contains("station")) settle_station(state_, organization, (*found)["station"]);
  restart_station_clock(state_, organization);
  state_.station_clocks.find(organization)->second.frozen = !running;
  return {};
}

}  // namespace zorvel::backend_double

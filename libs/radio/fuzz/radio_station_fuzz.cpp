// Feeds arbitrary bytes, as the backend could send them, to the readers of
// the station record, the control reply, the broadcast credential and the
// operators' list. None may crash on any value; a credential's volume cap
// stays within 0..2; an operator read is written with its four keys.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorvel/radio/station.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = base::json::parse(text);
  if (!value) return 0;
  const radio::StationView station = radio::read_station(*value);
  if (station.current_media_hash) {
    (void)radio::owns_playback(*value, *station.current_media_hash, station.revision.value_or(0));
  }
  (void)radio::read_control_reply(*value);
  if (auto credential = radio::read_credential(*value)) {
    if (!(credential->max_volume >= 0.0f && credential->max_volume <= 2.0f)) {
      std::fprintf(stderr, "radio_station_fuzz: a cap outside 0..2\n");
      std::abort();
    }
  }
  if (auto operators = radio::read_regisseurs(*value)) {
    for (const auto& regisseur : *operators) {
      const auto written = base::json::parse(base::json::to_compact(regisseur));
      if (!written || written->size() != 4) {
        std::fprintf(stderr, "radio_station_fuzz: an operator not written with its four keys\n");
        std::abort();
      }
    }
  }
  return 0;
}

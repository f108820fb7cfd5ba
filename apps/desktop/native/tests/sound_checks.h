// What the system tests hear: a sink's monitor recorded, its level and
// pitch, a tone played into a microphone feed, and who is in a media-double
// room. Shared by the tests that run real programs against the doubles.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvel/media_double/server.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop::sound_checks {

// Two seconds of `sink`'s monitor as 16-bit mono samples.
inline std::vector<std::int16_t> record(const std::string& sink) {
  const auto raw = zorvel::testing::run_capture(
      {"sh", "-c", "timeout 2 parec --raw -d " + sink +
                       ".monitor --format=s16le --rate=48000 --channels=1 --latency-msec=20; true"},
      std::chrono::seconds(10));
  std::vector<std::int16_t> samples(raw ? raw->size() / 2 : 0);
  if (raw) std::memcpy(samples.data(), raw->data(), samples.size() * 2);
  return samples;
}

inline double rms(const std::vector<std::int16_t>& s) {
  double sum = 0;
  for (auto v : s) sum += double(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / s.size());
}

// Zero crossings per second over the loud part: about twice a tone's frequency.
inline double crossings_per_second(const std::vector<std::int16_t>& s) {
  int crossings = 0;
  std::size_t loud = 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (std::abs(s[i]) > 200 || std::abs(s[i - 1]) > 200) {
      ++loud;
      if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    }
  }
  return loud == 0 ? 0 : crossings * 48000.0 / loud;
}

// Plays `seconds` of a 440 Hz tone into the sink `feed` (whose monitor a
// program takes as its microphone); the file is written to `file` first.
inline std::optional<zorvel::testing::Process> play_tone(const std::string& feed, const std::string& file,
                                                         int seconds) {
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 48000 * seconds; ++i) {
      const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / 48000.0));
      out.write(reinterpret_cast<const char*>(&v), 2);
    }
  }
  return zorvel::testing::Process::start(
      {"pacat", "--raw", "-d", feed, "--format=s16le", "--rate=48000", "--channels=1", file});
}

// Whether the media double has `identity` in `room`.
inline bool in_room(zorvel::media_double::Server& media, std::string_view room, std::string_view identity) {
  using nlohmann::json;
  const std::string reply = media.control("list");
  const json rooms = json::parse(reply.size() > 3 ? reply.substr(3) : "[]", nullptr, false);
  if (!rooms.is_array()) return false;
  for (const auto& entry : rooms) {
    if (entry.value("room", "") != room) continue;
    for (const auto& who : entry.value("participants", json::array())) {
      if (who.value("identity", "") == identity) return true;
    }
  }
  return false;
}

}  // namespace zorvel::desktop::sound_checks

#pragma once
// The telemetry report: once a minute, while the user shares diagnostics and
// an organisation is chosen, a summary of voice health goes to the backend.
// Nothing reaches the page; the loop never ends.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/json.h"
#include "zorvel/base/uuid.h"

namespace zorvel::audio_engine {
struct NetworkDiagnostics;
struct MixerDiagnostics;
}  // namespace zorvel::audio_engine

namespace zorvel::desktop {

struct Native;

inline constexpr std::chrono::seconds kTelemetryPeriod{60};
// A gathering that takes longer is dropped and the report sent without rooms.
inline constexpr std::chrono::seconds kTelemetryGatherLimit{4};

// What a report says besides the network records.
struct TelemetryFacts {
  base::Uuid organization;
  bool microphone = false;
  bool output = false;
  bool ptt = false;
  std::uint64_t discarded_tx_frames = 0;
};

// The report body (sorted keys). Loss, jitter and round-trip time are the
// maxima over every record; quality and rooms count the live ones. Pure.
base::json::Value telemetry_report(const std::vector<audio_engine::NetworkDiagnostics>& records,
                                   const audio_engine::MixerDiagnostics& mixer, const TelemetryFacts& facts);

// One pass: nothing without an organisation or without `share_diagnostics`;
// otherwise the rooms' detailed statistics, the report, one POST whose
// outcome is dropped. Runtime task.
boost::asio::awaitable<void> telemetry_pass(std::shared_ptr<Native> native);

// The clock seam: waits the given time.
using TelemetrySleep = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;

// Sleep a period, then a pass, forever. Runtime task.
boost::asio::awaitable<void> run_telemetry(std::shared_ptr<Native> native, TelemetrySleep sleep);
boost::asio::awaitable<void> telemetry_loop(std::shared_ptr<Native> native);

}  // namespace zorvel::desktop

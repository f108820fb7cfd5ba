#include "tasks/telemetry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "state/native.h"
#include "state/version.h"
#include "zorvel/audio-engine/diagnostics.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/records.h"

namespace zorvel::desktop {

namespace asio = boost::asio;
namespace json = base::json;
using audio_engine::NetworkDiagnostics;

namespace {

// The greatest value of a field; a NaN never wins over a number. Sent as a
// single-precision number, as the backend stores it.
json::Value greatest(const std::vector<NetworkDiagnostics>& records, double NetworkDiagnostics::*field) {
  std::optional<double> best;
  for (const auto& record : records) {
    const double value = record.*field;
    if (!best || std::isnan(*best) || (!std::isnan(value) && value > *best)) best = value;
  }
  if (!best) return nullptr;
  return static_cast<double>(static_cast<float>(*best));
}

json::Value greatest_rtt(const std::vector<NetworkDiagnostics>& records) {
  std::optional<double> best;
  for (const auto& record : records) {
    if (!record.rtt_ms || std::isnan(*record.rtt_ms)) continue;
    if (!best || *record.rtt_ms > *best) best = *record.rtt_ms;
  }
  if (!best) return nullptr;
  const double rounded = std::round(*best);  // halves away from zero
  if (!(rounded > 0)) return 0u;
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(rounded);
}

asio::awaitable<void> sleep_seconds(std::chrono::seconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

json::Value telemetry_report(const std::vector<NetworkDiagnostics>& records,
                             const audio_engine::MixerDiagnostics& mixer, const TelemetryFacts& facts) {
  std::optional<std::uint8_t> quality;
  std::uint64_t rooms = 0;
  for (const auto& record : records) {
    if (record.state == "DISCONNECTED") continue;
    ++rooms;
    quality = quality ? std::min(*quality, record.quality) : record.quality;
  }
  json::Value report = json::Value::object();
  report["audio_underruns"] = mixer.underruns;
  report["discarded_rx_samples"] = mixer.dropped_samples;
  report["discarded_tx_frames"] = facts.discarded_tx_frames;
  report["jitter_buffer_ms"] = greatest(records, &NetworkDiagnostics::jitter_buffer_ms);
  report["jitter_ms"] = greatest(records, &NetworkDiagnostics::jitter_ms);
  report["loss_percent"] = greatest(records, &NetworkDiagnostics::packet_loss_percent);
  report["microphone"] = facts.microphone;
  report["organization_id"] = facts.organization.to_string();
  report["output"] = facts.output;
  report["platform"] = "linux";
  report["ptt"] = facts.ptt;
  report["quality"] = quality ? json::Value(static_cast<unsigned>(*quality)) : json::Value(nullptr);
  report["rooms"] = rooms;
  report["rtt_ms"] = greatest_rtt(records);
  report["version"] = std::string(running_version());
  return report;
}

asio::awaitable<void> telemetry_pass(std::shared_ptr<Native> native) {
  using namespace asio::experimental::awaitable_operators;
  const auto [organization, share, ptt] = native->preferences.with([](const Preferences& p) {
    return std::tuple(p.organization, p.share_diagnostics, !p.bindings.empty());
  });
  if (!organization || !share) co_return;

  // States only: gathering the rooms' statistics holds the diagnostics lock
  // for up to 750 ms a room, which the diagnostics page would wait behind.
  std::vector<NetworkDiagnostics> records;
  asio::steady_timer limit(co_await asio::this_coro::executor, kTelemetryGatherLimit);
  auto gathered = co_await (audio_engine::native::network_diagnostics(native->engine, false) ||
                            limit.async_wait(asio::use_awaitable));
  if (gathered.index() == 0) records = std::move(std::get<0>(gathered));

  const auto mixer = native->engine->mixer_diagnostics();
  const auto& status = native->engine->status();
  const TelemetryFacts facts{.organization = *organization,
                             .microphone = status.input_ready.load(),
                             .output = status.output_ready.load(),
                             .ptt = ptt,
                             .discarded_tx_frames = native->engine->capture_dropped_frames()};
  auto sent = co_await native->request("POST", "/api/v1/telemetry", telemetry_report(records, mixer, facts));
  (void)sent;
}

asio::awaitable<void> run_telemetry(std::shared_ptr<Native> native, TelemetrySleep sleep) {
  for (;;) {
    co_await sleep(kTelemetryPeriod);
    co_await telemetry_pass(native);
  }
}

asio::awaitable<void> telemetry_loop(std::shared_ptr<Native> native) {
  co_await run_telemetry(std::move(native), sleep_seconds);
}

}  // namespace zorvel::desktop

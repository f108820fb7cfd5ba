#include "commands/diagnostics.h"

#include <chrono>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "state/native.h"
#include "state/version.h"
#include "zorvel/audio-engine/diagnostics.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/pulse.h"

namespace zorvel::desktop::diagnostics {

namespace asio = boost::asio;
namespace json = base::json;

// A caller waits no longer; the gathering is then dropped with its lock.
constexpr auto kReportTimeout = std::chrono::seconds(4);

boost::asio::awaitable<CommandResult> diagnostics(std::shared_ptr<Native> native, bool detailed_stats) {
  using namespace asio::experimental::awaitable_operators;
  auto& engine = native->engine;
  asio::steady_timer limit(co_await asio::this_coro::executor, kReportTimeout);
  auto gathered = co_await (audio_engine::native::network_diagnostics(engine, detailed_stats) ||
                            limit.async_wait(asio::use_awaitable));
  const bool timed_out = gathered.index() != 0;
  std::vector<audio_engine::NetworkDiagnostics> records;
  if (!timed_out) records = std::move(std::get<0>(gathered));

  const auto mixer = engine->mixer_diagnostics();
  const bool ptt = native->preferences.with([](const Preferences& p) { return !p.bindings.empty(); });
  // The devices the engine holds (or reopens), not the saved choice, which
  // may not have been applied yet.
  const auto devices = native->devices ? native->devices->devices() : std::nullopt;
  const auto input = devices ? devices->input : std::nullopt;
  const auto output = devices ? devices->output : std::nullopt;
  const auto dsp = engine->dsp();
  const auto& status = engine->status();

  json::Value report = json::Value::object();  // sorted keys
  report["audio"] = json::to_value(mixer);
  report["capture_dropped_frames"] = engine->capture_dropped_frames();
  report["dsp"] = json::to_value(dsp);
  report["input_device"] = input ? json::Value(*input) : json::Value(nullptr);
  report["level"] = status.input_peak.load();
  report["microphone"] = status.input_ready.load();
  report["network"] = json::to_value(records);
  report["network_stats_limited"] = !detailed_stats;
  report["network_stats_timed_out"] = timed_out;
  report["output"] = status.output_ready.load();
  report["output_device"] = output ? json::Value(*output) : json::Value(nullptr);
  report["overlay_backend"] = std::string(native->overlay_backend);
  report["overlay_wayland_limited"] = native->overlay_wayland_limited;
  report["platform"] = "linux";
  report["ptt"] = ptt;
  report["quality"] = audio_engine::native::connection_quality(*engine);
  report["rooms"] = records.size();
  report["version"] = std::string(running_version());
  co_return json::to_compact(report);
}

CommandResult connection_quality(Native& native) {
  return json::to_compact(static_cast<unsigned>(audio_engine::native::connection_quality(*native.engine)));
}

}  // namespace zorvel::desktop::diagnostics

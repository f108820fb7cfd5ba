// Gateway round trips on loopback against the backend double: one call at a
// time, and 32 in flight together. Reports calls per second and the median
// time of one call in microseconds ("call_us").
//   zorvel_gateway_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <vector>

#include "state/native.h"
#include "zorvel/backend_double/server.h"
#include "zorvel/base/runtime.h"

namespace {

using namespace zorvel;
using Clock = std::chrono::steady_clock;

struct Setup {
  std::unique_ptr<backend_double::Server> server;
  std::shared_ptr<desktop::Native> native;
  std::string ca_file;

  explicit Setup(int server_threads) {
    server = std::move(*backend_double::Server::start({.threads = server_threads}));
    ca_file = (std::filesystem::temp_directory_path() / ("zorvel-bench-ca-" + std::to_string(::getpid()) + ".pem"))
                  .string();
    (void)server->write_ca(ca_file);
    auto issued = server->issue_session(backend_double::kDefaultUser, std::chrono::hours(1));
    native = std::make_shared<desktop::Native>(desktop::Native::Parts{
        .session = desktop::Session{.access_token = issued.access_token, .refresh_token = issued.refresh_token},
        .http_client = *desktop::HttpClient::create({.ca_file = ca_file}),
        .api_base = server->base_url(),
        .persist_session = [](const desktop::Session&) -> std::expected<void, base::Error> { return {}; },
    });
  }
  ~Setup() {
    native.reset();
    server.reset();
    std::filesystem::remove(ca_file);
  }

  std::future<std::expected<base::json::Value, base::Error>> call() {
    return boost::asio::co_spawn(base::Runtime::start().executor(),
                                 native->request("GET", "/api/v1/version", std::nullopt), boost::asio::use_future);
  }
};

double median_us(std::vector<double>& samples) {
  if (samples.empty()) return 0;
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

void BM_GatewaySequential(benchmark::State& state) {
  Setup setup(2);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto started = Clock::now();
    auto answer = setup.call().get();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    if (!answer) state.SkipWithError(answer.error().code.c_str());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["call_us"] = median_us(samples);
}

void BM_GatewayParallel(benchmark::State& state) {
  const auto in_flight = static_cast<std::size_t>(state.range(0));
  Setup setup(4);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto started = Clock::now();
    std::vector<std::future<std::expected<base::json::Value, base::Error>>> calls;
    for (std::size_t i = 0; i < in_flight; ++i) calls.push_back(setup.call());
    for (auto& pending : calls) {
      auto answer = pending.get();
      if (!answer) state.SkipWithError(answer.error().code.c_str());
    }
    // Each call of a batch was in flight for the batch's time.
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in_flight));
  state.counters["call_us"] = median_us(samples);
}

BENCHMARK(BM_GatewaySequential)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GatewayParallel)->Arg(32)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

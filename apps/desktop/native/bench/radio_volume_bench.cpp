// What the broadcast volume slider costs the GTK thread: the command's own
// part, for a burst of 100 calls as a dragged slider sends them (divide the
// time by 100 for one call); the preferences writes it leaves to the runtime
// are coalesced there and not timed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "commands/radio_commands.h"
#include "state/native.h"
#include "zorvel/base/runtime.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvel;

void RadioBroadcastVolumeBurst(benchmark::State& state) {
  auto& runtime = base::Runtime::start();
  std::string pattern = (fs::temp_directory_path() / "zorvel-volume-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  auto native = std::make_shared<desktop::Native>(desktop::Native::Parts{.radio = desktop::RadioRuntime::create(1.0f)});
  std::vector<std::future<desktop::CommandResult>> answers;
  answers.reserve(100);
  for (auto _ : state) {
    for (int i = 1; i <= 100; ++i) {
      desktop::InlineReply reply =
          desktop::radio_commands::radio_broadcast_volume(native, static_cast<float>(i) / 50.0f);
      if (auto* rest = std::get_if<boost::asio::awaitable<desktop::CommandResult>>(&reply)) {
        answers.push_back(boost::asio::co_spawn(runtime.executor(), std::move(*rest), boost::asio::use_future));
      }
    }
    state.PauseTiming();
    for (auto& answer : answers) {
      if (!answer.get()) state.SkipWithError("a save failed");
    }
    answers.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 100);
  fs::remove_all(root);
}
BENCHMARK(RadioBroadcastVolumeBurst)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

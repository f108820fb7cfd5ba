// drift: the transport in this process for S seconds (600 by default): every
// 10 s the audio handed to the session against the time since its first
// block, what the session's source holds, and what the listener decoded.
#include <cmath>
#include <numeric>
#include <thread>

#include "in_process.h"

namespace zorvel::broadcast_bench {

int drift(const Options& options) {
  const int seconds = options.seconds;
  InProcess world;
  std::string error;
  if (!world.start(error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  const fs::path file = world.doubles.root / "long.mp3";
  if (!make_audio(file, tone(), seconds + 30)) return std::fprintf(stderr, "ffmpeg could not make the file\n"), 1;
  const auto media = world.import(file);
  if (!media) return std::fprintf(stderr, "the import failed\n"), 1;
  auto listener = listen(world.doubles.url());
  if (!listener) return 1;
  world.play(*media, 10);
  if (!first_heard(*listener, 0, 20s)) return std::fprintf(stderr, "the listener heard nothing\n"), 1;
  const std::size_t heard_at_start = listener->frame_count();
  const auto heard_since = Clock::now();
  std::vector<double> queued;
  double worst_drift = 0, worst_heard = 0, peak = 0;
  const auto end = heard_since + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    // Sampled every 100 ms, printed every 10 s.
    for (int i = 0; i < 100 && Clock::now() < end; ++i) {
      std::this_thread::sleep_for(100ms);
      std::lock_guard lock(world.handed->mutex);
      if (world.handed->session) {
        const auto stats = world.handed->session->source_stats();
        queued.push_back(stats.queued_samples / 48.0);
        peak = std::max(peak, stats.peak_queued_samples / 48.0);
      }
    }
    Clock::time_point first;
    std::uint64_t blocks = 0;
    {
      std::lock_guard lock(world.handed->mutex);
      first = *world.handed->first;
      blocks = world.handed->blocks;
    }
    const double elapsed = ms(Clock::now() - first);
    const double drift = double(blocks) * 10.0 - elapsed;
    const double heard = double(listener->frame_count() - heard_at_start) * 10.0 - ms(Clock::now() - heard_since);
    if (std::abs(drift) > std::abs(worst_drift)) worst_drift = drift;
    if (std::abs(heard) > std::abs(worst_heard)) worst_heard = heard;
    std::printf("%5.0f s: handed over %+.0f ms against the clock, decoded by the listener %+.0f ms, source holds %.0f ms\n",
                elapsed / 1000, drift, heard, queued.empty() ? 0.0 : queued.back());
    std::fflush(stdout);
  }
  const double mean = queued.empty() ? 0 : std::accumulate(queued.begin(), queued.end(), 0.0) / double(queued.size());
  std::printf("over %d s: handed over at most %+.0f ms off the clock, listener at most %+.0f ms; source queue mean "
              "%.1f ms, median %.1f ms, peak %.1f ms; %d subscriptions\n",
              seconds, worst_drift, worst_heard, mean, median(queued), peak, listener->subscriptions());
  return 0;
}

}  // namespace zorvel::broadcast_bench

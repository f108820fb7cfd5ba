// delay: the transport in this process, on a file of 20 ms bursts 500 ms
// apart: from the transport handing a burst's first block to the session to
// the listener decoding it; per run the median and p95 of its bursts, and how
// long after the room was joined the first block came (ffmpeg's start).
#include <algorithm>
#include <thread>

#include "in_process.h"

namespace zorvel::broadcast_bench {

int delay(const Options& options) {
  const int runs = options.runs;
  InProcess world;
  std::string error;
  if (!world.start(error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  const fs::path file = world.doubles.root / "bursts.mp3";
  if (!make_audio(file, bursts(), 12)) return std::fprintf(stderr, "ffmpeg could not make the file\n"), 1;
  const auto media = world.import(file);
  if (!media) return std::fprintf(stderr, "the import failed\n"), 1;
  std::vector<double> medians, p95s;
  for (int r = 0; r < runs; ++r) {
    auto listener = listen(world.doubles.url());
    if (!listener) return 1;
    {
      std::lock_guard lock(world.handed->mutex);
      world.handed->onsets.clear();
      world.handed->detector = Onsets();
    }
    world.play(*media, 10 + r);
    // The file lasts 12 s; the last bursts need the jitter buffer's time.
    std::this_thread::sleep_for(13s);
    world.stop();
    std::vector<Clock::time_point> sent;
    {
      std::lock_guard lock(world.handed->mutex);
      sent = world.handed->onsets;
    }
    // Each onset heard belongs to the last one handed over before it.
    std::vector<double> delays;
    Onsets heard_onsets;
    for (const auto& frame : listener->frames()) {
      if (!heard_onsets.feed(frame.rms)) continue;
      auto it = std::upper_bound(sent.begin(), sent.end(), frame.at);
      if (it == sent.begin()) continue;
      const double d = ms(frame.at - *std::prev(it));
      if (d < 450) delays.push_back(d);
    }
    medians.push_back(median(delays));
    p95s.push_back(p95(delays));
    double started = NAN;
    {
      std::lock_guard lock(world.handed->mutex);
      if (world.handed->joined && world.handed->first_of_session) {
        started = ms(*world.handed->first_of_session - *world.handed->joined);
      }
    }
    std::printf("run %d: %zu bursts handed over, %zu heard, delay median %.1f ms, p95 %.1f ms; the first block "
                "%.0f ms after the room was joined\n",
                r + 1, sent.size(), delays.size(), medians.back(), p95s.back(), started);
    std::this_thread::sleep_for(1s);  // the room lets the session go
  }
  std::printf("decoder to listener: median of the runs' medians %.1f ms, of their p95s %.1f ms (%d runs)\n",
              median(medians), median(p95s), runs);
  return 0;
}

}  // namespace zorvel::broadcast_bench

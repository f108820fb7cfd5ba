// notice: the program (the setup hook with a page that imports the file):
// from the station's record naming this user to the listener's first decoded
// frame and its first loud one.
#include <thread>

#include "fixture.h"

namespace zorvel::broadcast_bench {

int notice(const Options& options) {
  Doubles doubles;
  Program program(doubles);
  if (!program.start(backend::kDefaultUser, 600)) return std::fprintf(stderr, "%s\n", program.error.c_str()), 1;
  auto listener = listen(doubles.url());
  if (!listener) return 1;
  std::int64_t revision = 10;
  std::vector<double> first, loud;
  for (int r = 1; r <= options.runs; ++r) {
    const int subscriptions = listener->subscriptions();
    const auto noticed = Clock::now();
    doubles.put(playing(*doubles.api, program.media, ++revision));
    const auto heard = first_heard(*listener, subscriptions, 30s);
    if (!heard) return std::fprintf(stderr, "run %d: nothing heard\n%s", r, program.app->stderr_text().c_str()), 1;
    first.push_back(ms(heard->frame - noticed));
    loud.push_back(ms(heard->loud - noticed));
    std::printf("run %d: first frame %.0f ms, first loud frame %.0f ms after the notice\n", r, first.back(),
                loud.back());
    stop_station(program, ++revision);
    std::this_thread::sleep_for(1s);
  }
  std::printf("notice to the first decoded frame: median %.0f ms; to the first loud frame: median %.0f ms (%d runs)\n",
              median(first), median(loud), options.runs);
  return 0;
}

}  // namespace zorvel::broadcast_bench

// recovery: the program broadcasts (the station's record names this user);
// the media double's `drop` ends its signalling connection without a word,
// as a lost link does, and the session waits for a resume. From the drop to
// audio back at the listener: the end of the longest stretch without a loud
// frame in the seconds after it (none at all when the broadcast went on), and
// that stretch's length; whether the listener got a new track.
#include <thread>

#include "fixture.h"

namespace zorvel::broadcast_bench {

int recovery(const Options& options) {
  Doubles doubles;
  Program program(doubles);
  if (!program.start(backend::kDefaultUser, 600)) return std::fprintf(stderr, "%s\n", program.error.c_str()), 1;
  auto listener = listen(doubles.url());
  if (!listener) return 1;
  doubles.put(playing(*doubles.api, program.media, 11));
  if (!first_heard(*listener, 0, 30s)) return std::fprintf(stderr, "nothing heard\n"), 1;
  // Long enough for a restart on the watchdog's tick to show.
  constexpr auto kAfter = 5s;
  std::vector<double> back, silences;
  for (int r = 1; r <= options.runs; ++r) {
    std::this_thread::sleep_for(2s);
    const int subscriptions = listener->subscriptions();
    const auto dropped = Clock::now();
    if (const auto reply = doubles.media->control("drop " + std::string(backend::kDefaultUser)); reply != "ok") {
      return std::fprintf(stderr, "run %d: drop: %s\n", r, reply.c_str()), 1;
    }
    const bool heard = testing::eventually(
        [&] {
          const auto frames = listener->frames();
          return !frames.empty() && frames.back().rms > kLoud && frames.back().at > dropped + kAfter;
        },
        30s, 20ms);
    if (!heard) return std::fprintf(stderr, "run %d: the broadcast did not come back\n", r), 1;
    const auto silence = longest_silence(listener->frames(), dropped, dropped + kAfter);
    // A gap of a frame or two is the playout's jitter, not dead air.
    const bool gap = silence && silence->ms() >= 30;
    back.push_back(gap ? std::max(0.0, ms(silence->next_loud - dropped)) : 0);
    silences.push_back(gap ? silence->ms() : 0);
    std::printf("run %d: heard again %.0f ms after the drop, after %.0f ms of silence; %s\n", r, back.back(),
                silences.back(), listener->subscriptions() > subscriptions ? "a new track" : "the same track");
  }
  std::printf("recovery after a drop: audio back median %.0f ms after it, silence median %.0f ms (%d runs)\n",
              median(back), median(silences), options.runs);
  return 0;
}

}  // namespace zorvel::broadcast_bench

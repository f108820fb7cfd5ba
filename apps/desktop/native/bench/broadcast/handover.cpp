// handover: two operators' programs, each with a tone of its own, take the
// station over from each other and play, in turn: the silence the listener
// hears from the last loud frame of the one to the first loud frame of the
// other.
#include <thread>
#include <tuple>

#include "fixture.h"

namespace zorvel::broadcast_bench {

int handover(const Options& options) {
  const int runs = options.runs;
  Doubles doubles;
  Program a(doubles), b(doubles);
  auto measure = [](const std::string& who) {
    return "for (let r = 1; ; ++r) {\n"
           "  await signal('" + who + "-' + r);\n"
           "  const at = Date.now();\n"
           "  const took = await outcome(shell.invoke('radio_takeover', {}));\n"
           "  const taken = Date.now();\n"
           "  const played = await outcome(shell.invoke('radio_play', { mediaId: media.id }));\n"
           "  await report('took', { at, taken, answered: Date.now(), took, played });\n"
           "}\n";
  };
  for (auto [program, user, hz, who] : {std::tuple{&a, backend::kDefaultUser, 440, "a"},
                                        std::tuple{&b, backend::kSecondUser, 660, "b"}}) {
    if (!program->start(user, 600, tone(hz), measure(who))) {
      return std::fprintf(stderr, "%s\n", program->error.c_str()), 1;
    }
  }
  auto listener = listen(doubles.url());
  if (!listener) return 1;
  std::vector<double> silences, taken;
  // The first take, from automation, only starts the first broadcast.
  for (int k = 0; k <= runs; ++k) {
    Program& taker = k % 2 == 0 ? a : b;
    const std::string who = k % 2 == 0 ? "a" : "b";
    const std::size_t nth = std::size_t(k / 2 + 1);
    const int subscriptions = listener->subscriptions();
    taker.signal(who + "-" + std::to_string(nth));
    const auto heard = first_heard(*listener, subscriptions, 30s);
    if (!heard || !taker.wait_report("took", nth, 30s)) {
      return std::fprintf(stderr, "take %d: nothing heard\n%s", k, taker.app->stderr_text().c_str()), 1;
    }
    const json took = taker.reports("took").back();
    if (!took["took"].contains("ok") || !took["played"].contains("ok")) {
      return std::fprintf(stderr, "take %d: %s\n", k, took.dump().c_str()), 1;
    }
    if (k > 0) {
      std::optional<Clock::time_point> last;
      for (const auto& f : listener->frames()) {
        if (f.subscription <= subscriptions && f.rms > kLoud) last = f.at;
      }
      if (!last) return std::fprintf(stderr, "take %d: the one before was never heard\n", k), 1;
      const double at = took["at"];
      silences.push_back(ms(heard->loud - *last));
      taken.push_back(took["taken"].get<double>() - at);
      std::printf("take %d (%s): %.0f ms of silence; after the takeover was sent, the one before last heard at %.0f "
                  "ms, radio_takeover answered at %.0f ms, the new one first heard at %.0f ms\n",
                  k, k % 2 == 0 ? "A takes over from B" : "B takes over from A", silences.back(),
                  epoch_ms(*last) - at, taken.back(), epoch_ms(heard->loud) - at);
    }
    std::this_thread::sleep_for(3s);
  }
  std::printf("silence at a hand-over between two operators: median %.0f ms; radio_takeover answered: median %.0f ms "
              "(%d hand-overs)\n",
              median(silences), median(taken), runs);
  return 0;
}

}  // namespace zorvel::broadcast_bench

// play: the program as an operator's page drives it: from the page's
// radio_play to the listener's first decoded frame and its first loud one;
// the program took the station once, and stops it between runs.
#include <thread>

#include "fixture.h"

namespace zorvel::broadcast_bench {

int play(const Options& options) {
  const int runs = options.runs;
  Doubles doubles;
  Program program(doubles);
  const std::string measure =
      "await shell.invoke('radio_takeover', {});\n"
      "for (let r = 1; ; ++r) {\n"
      "  await signal('play-' + r);\n"
      "  const at = Date.now();\n"
      "  const played = await outcome(shell.invoke('radio_play', { mediaId: media.id }));\n"
      "  await report('play', { at, answered: Date.now(), played });\n"
      "  await signal('stop-' + r);\n"
      "  await report('stop', await outcome(shell.invoke('radio_stop', {})));\n"
      "}\n";
  if (!program.start(backend::kDefaultUser, 120, tone(440), measure)) {
    return std::fprintf(stderr, "%s\n", program.error.c_str()), 1;
  }
  auto listener = listen(doubles.url());
  if (!listener) return 1;
  std::vector<double> first, loud, answered, server;
  for (int r = 1; r <= runs; ++r) {
    const int subscriptions = listener->subscriptions();
    program.signal("play-" + std::to_string(r));
    const auto at_server = loud_at_server(*doubles.media, 30s);
    const auto heard = first_heard(*listener, subscriptions, 30s);
    if (!at_server || !heard || !program.wait_report("play", std::size_t(r), 30s)) {
      return std::fprintf(stderr, "run %d: nothing heard\n%s", r, program.app->stderr_text().c_str()), 1;
    }
    const json play = program.reports("play").back();
    if (!play["played"].contains("ok")) return std::fprintf(stderr, "run %d: %s\n", r, play.dump().c_str()), 1;
    const double at = play["at"];
    first.push_back(epoch_ms(heard->frame) - at);
    loud.push_back(epoch_ms(heard->loud) - at);
    answered.push_back(play["answered"].get<double>() - at);
    server.push_back(epoch_ms(*at_server) - at);
    std::printf("run %d: first frame %.0f ms, first loud frame %.0f ms after radio_play (answered after %.0f ms, the "
                "first loud frame at the media server after %.0f ms)\n",
                r, first.back(), loud.back(), answered.back(), server.back());
    program.signal("stop-" + std::to_string(r));
    program.wait_report("stop", std::size_t(r), 30s);
    testing::eventually([&] { return program_in_room(*doubles.media).is_null(); }, 20s);
    std::this_thread::sleep_for(1s);
  }
  std::printf("radio_play to the listener's first decoded frame: median %.0f ms; to its first loud frame: median %.0f "
              "ms; to the first loud frame at the media server: median %.0f ms; the command answered: median %.0f ms "
              "(%d runs)\n",
              median(first), median(loud), median(server), median(answered), runs);
  return 0;
}

}  // namespace zorvel::broadcast_bench

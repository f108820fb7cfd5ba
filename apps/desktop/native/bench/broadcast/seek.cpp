// seek: the program as an operator's page drives it plays a file whose first
// half is a low tone and whose second half a high one, and seeks from one half
// into the other, in turn. The listener tells the halves apart by pitch: the
// silence it hears from the last loud frame of the old position to the first
// loud frame of the target; and the station's participants it saw from the
// seek until a second after that frame: the most and the fewest at once, and
// how many joined.
#include <thread>

#include "fixture.h"

namespace zorvel::broadcast_bench {

namespace {

constexpr int kHalfSeconds = 60;
constexpr std::int64_t kIntoLow = 10'000, kIntoHigh = kHalfSeconds * 1000 + 10'000;

// 440 Hz, then 1,320 Hz: about 9 and 26 sign changes in a 10 ms frame.
std::string halves() {
  return "aevalsrc=0.5*sin(2*PI*if(lt(t\\," + std::to_string(kHalfSeconds) + ")\\,440\\,1320)*t):s=48000";
}
bool high(const Listener::Frame& frame) { return frame.crossings > 17; }

}  // namespace

int seek(const Options& options) {
  const int runs = options.runs;
  Doubles doubles;
  Program program(doubles);
  const std::string measure =
      "await shell.invoke('radio_takeover', {});\n"
      "await report('play', await outcome(shell.invoke('radio_play', { mediaId: media.id })));\n"
      "for (let r = 1; ; ++r) {\n"
      "  await signal('seek-' + r);\n"
      "  const positionMs = r % 2 === 1 ? " + std::to_string(kIntoHigh) + " : " + std::to_string(kIntoLow) + ";\n"
      "  const at = Date.now();\n"
      "  const sought = await outcome(shell.invoke('radio_seek', { positionMs }));\n"
      "  await report('seek', { at, answered: Date.now(), positionMs, sought });\n"
      "}\n";
  auto listener = listen(doubles.url());
  if (!listener) return 1;
  if (!program.start(backend::kDefaultUser, 2 * kHalfSeconds, halves(), measure)) {
    return std::fprintf(stderr, "%s\n", program.error.c_str()), 1;
  }
  if (!first_heard(*listener, 0, 30s)) {
    return std::fprintf(stderr, "nothing heard\n%s", program.app->stderr_text().c_str()), 1;
  }
  std::this_thread::sleep_for(2s);
  std::vector<double> silences, to_target, answered, most, joined;
  for (int r = 1; r <= runs; ++r) {
    const bool into_high = r % 2 == 1;
    const auto sent = Clock::now();
    program.signal("seek-" + std::to_string(r));
    std::optional<Clock::time_point> target, old_last;
    testing::eventually(
        [&] {
          for (const auto& f : listener->frames()) {
            if (f.rms <= kLoud) continue;
            if (f.at > sent && high(f) == into_high) return (target = f.at), true;
            if (high(f) != into_high) old_last = f.at;
          }
          return false;
        },
        30s, 5ms);
    if (!target || !old_last || !program.wait_report("seek", std::size_t(r), 30s)) {
      return std::fprintf(stderr, "seek %d: the target was never heard\n%s", r, program.app->stderr_text().c_str()), 1;
    }
    const json sought = program.reports("seek").back();
    if (!sought["sought"].contains("ok")) return std::fprintf(stderr, "seek %d: %s\n", r, sought.dump().c_str()), 1;
    std::this_thread::sleep_for(2s);
    const double at = sought["at"];
    const Presence seen = presence(*listener, backend::kDefaultUser, sent, *target + 1s);
    silences.push_back(ms(*target - *old_last));
    to_target.push_back(epoch_ms(*target) - at);
    answered.push_back(sought["answered"].get<double>() - at);
    most.push_back(seen.most);
    joined.push_back(seen.joined);
    std::printf("seek %d (to %s): %.0f ms of silence; after radio_seek was sent, the old position last heard at %.0f "
                "ms, radio_seek answered at %.0f ms, the target first heard at %.0f ms; the station's participants "
                "at once: %d to %d, %d joined\n",
                r, into_high ? "the high half" : "the low half", silences.back(), epoch_ms(*old_last) - at,
                answered.back(), to_target.back(), seen.fewest, seen.most, seen.joined);
  }
  std::printf("silence at a seek: median %.0f ms; radio_seek to the target's first loud frame: median %.0f ms; "
              "radio_seek answered: median %.0f ms; the station's participants at once: median of the most %.0f, "
              "joined: median %.0f (%d seeks)\n",
              median(silences), median(to_target), median(answered), median(most), median(joined), runs);
  return 0;
}

}  // namespace zorvel::broadcast_bench

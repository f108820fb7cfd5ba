// The station's broadcast, heard by a participant of the room client in a
// room of the media-server double, against the backend double. Not a test:
// it prints figures, each measure's runs and their medians, after the
// command and the machine's load. Run inside testing/services/with-services.sh:
//
//   zorvel_broadcast_bench delay|notice|play|handover|seek|recovery|cpu [--runs N]
//   zorvel_broadcast_bench drift [--seconds S]
//
// delay and drift run the transport in this process; the others the program
// (the setup hook with a page that imports the file), driven by its page or
// by the station's record. Each measure's file says what it counts. Runs
// default to 5. Every address is on loopback.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixture.h"

namespace {

using namespace zorvel::broadcast_bench;

struct Measure {
  const char* name;
  int (*run)(const Options&);
};
constexpr Measure kMeasures[] = {{"delay", delay},       {"drift", drift},   {"notice", notice},
                                 {"play", play},         {"handover", handover}, {"seek", seek},
                                 {"recovery", recovery}, {"cpu", cpu}};

int usage(const char* program) {
  std::string names;
  for (const auto& m : kMeasures) names += (names.empty() ? "" : "|") + std::string(m.name);
  std::fprintf(stderr, "usage: %s %s [--runs N] [--seconds S]\n", program, names.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(argv[0]);
  Options options;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) options.runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--seconds") == 0) options.seconds = std::max(10, std::atoi(argv[i + 1]));
  }
  const auto* measure = std::find_if(std::begin(kMeasures), std::end(kMeasures),
                                     [&](const Measure& m) { return std::strcmp(m.name, argv[1]) == 0; });
  if (measure == std::end(kMeasures)) return usage(argv[0]);
  ::signal(SIGPIPE, SIG_IGN);
  std::string command;
  for (int i = 0; i < argc; ++i) command += (i ? " " : "") + std::string(argv[i]);
  std::printf("command: %s\nload before: %s\n", command.c_str(), zorvel::testing::load_average().c_str());
  std::fflush(stdout);
  const int status = measure->run(options);
  std::printf("load after: %s\n", zorvel::testing::load_average().c_str());
  return status;
}

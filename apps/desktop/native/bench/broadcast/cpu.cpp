// cpu: the program broadcasting (the station's record names this user) and
// its ffmpeg, against ffmpeg alone with the same decoder line at real-time
// pace (-re) into /dev/null on the same file, both counted over the same
// 10 s windows: % of one core and wake-ups a second (voluntary context
// switches); the program's threads by name; then as many windows after the
// broadcast, signed in and idle.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "fixture.h"
#include "zorvel/radio/child_process.h"
#include "zorvel/radio/station.h"

namespace zorvel::broadcast_bench {

namespace {

constexpr auto kWindow = 10s;

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A /proc stat line's name and its user plus system ticks.
std::pair<std::string, double> name_and_ticks(const std::string& stat) {
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return {};
  std::vector<std::string> fields;
  std::string field;
  for (std::istringstream rest(stat.substr(close + 2)); rest >> field;) fields.push_back(field);
  // utime and stime are fields 14 and 15; the list starts at field 3.
  if (fields.size() < 13) return {};
  return {stat.substr(open + 1, close - open - 1), std::stod(fields[11]) + std::stod(fields[12])};
}

struct Times {
  double ticks = 0;  // the process's, its ended threads included
  struct Thread {
    std::string name;
    double ticks = 0, sleeps = 0;
  };
  std::map<std::string, Thread> threads;  // by thread id
};

Times times_of(pid_t pid) {
  Times times;
  const fs::path proc = "/proc/" + std::to_string(pid);
  times.ticks = name_and_ticks(read_all(proc / "stat")).second;
  std::error_code error;
  for (const auto& task : fs::directory_iterator(proc / "task", error)) {
    auto [name, ticks] = name_and_ticks(read_all(task.path() / "stat"));
    if (name.empty()) continue;
    std::istringstream status(read_all(task.path() / "status"));
    double sleeps = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) sleeps = std::stod(line.substr(line.find(':') + 1));
    }
    const std::string id = task.path().filename();
    times.threads[id] = {id == std::to_string(pid) ? "main" : name, ticks, sleeps};
  }
  return times;
}

struct Share {
  double cpu = 0, wakeups = 0;  // % of one core, a second
  int threads = 0;              // that ran the whole window
  Share& operator+=(const Share& other) {
    cpu += other.cpu;
    wakeups += other.wakeups;
    threads += other.threads;
    return *this;
  }
};

double tick_seconds() { return 1.0 / double(::sysconf(_SC_CLK_TCK)); }

// A process's share over a window, and each thread name's (threads that ran
// the whole window).
Share share_of(const Times& before, const Times& after, double wall, std::map<std::string, Share>* by_name = nullptr) {
  Share total{(after.ticks - before.ticks) * tick_seconds() / wall * 100, 0, 0};
  for (const auto& [id, thread] : after.threads) {
    const auto was = before.threads.find(id);
    if (was == before.threads.end()) continue;
    const Share one{(thread.ticks - was->second.ticks) * tick_seconds() / wall * 100,
                    (thread.sleeps - was->second.sleeps) / wall, 1};
    total.wakeups += one.wakeups;
    ++total.threads;
    if (by_name) (*by_name)[thread.name] += one;
  }
  return total;
}

// The program's decoder line at real-time pace into /dev/null.
std::optional<radio::Child> decoder_alone(const fs::path& file) {
  std::vector<std::string> args = radio::decoder_args(file, 0);
  args.insert(std::find(args.begin(), args.end(), "-i"), "-re");
  std::replace(args.begin(), args.end(), std::string("pipe:1"), std::string("/dev/null"));
  args.insert(args.begin(), "-y");
  auto child = radio::Child::spawn({.program = "ffmpeg", .args = args, .deadline = 10min, .capture_stderr = false});
  if (!child) {
    std::fprintf(stderr, "ffmpeg alone: %s\n", child.error().text().c_str());
    return std::nullopt;
  }
  return std::move(*child);
}

// Each thread name's figures over several windows.
struct ThreadMedians {
  struct Named {
    std::vector<double> cpu, wakeups;
    int threads = 0;
  };
  std::map<std::string, Named> names;

  void add(const std::map<std::string, Share>& window) {
    for (const auto& [name, share] : window) {
      auto& named = names[name];
      named.cpu.push_back(share.cpu);
      named.wakeups.push_back(share.wakeups);
      named.threads = std::max(named.threads, share.threads);
    }
  }
  void print(int windows) {
    std::vector<std::tuple<double, double, std::string>> rows;
    for (auto& [name, named] : names) {
      // A name missing from some windows counts as idle in them.
      named.cpu.resize(std::size_t(windows), 0);
      named.wakeups.resize(std::size_t(windows), 0);
      rows.emplace_back(median(named.cpu), median(named.wakeups),
                        name + (named.threads > 1 ? " ×" + std::to_string(named.threads) : ""));
    }
    std::sort(rows.rbegin(), rows.rend());
    for (const auto& [cpu, wakeups, name] : rows) {
      if (cpu >= 0.05 || wakeups >= 1) std::printf("  %-20s %6.2f %%  %6.0f wake-ups/s\n", name.c_str(), cpu, wakeups);
    }
  }
};

}  // namespace

int cpu(const Options& options) {
  const int runs = options.runs;
  Doubles doubles;
  Program program(doubles);
  // The file outlasts every window; ffmpeg alone starts at its beginning.
  if (!program.start(backend::kDefaultUser, 60 + runs * 15)) {
    return std::fprintf(stderr, "%s\n", program.error.c_str()), 1;
  }
  auto listener = listen(doubles.url());
  if (!listener) return 1;
  doubles.put(playing(*doubles.api, program.media, 11));
  if (!first_heard(*listener, 0, 30s)) return std::fprintf(stderr, "nothing heard\n"), 1;

  struct Window {
    Share program, decoder, alone;
    std::map<std::string, Share> threads;
  };
  auto window = [&](bool broadcasting) -> std::optional<Window> {
    std::optional<radio::Child> alone;
    if (broadcasting) {
      alone = decoder_alone(program.file);
      if (!alone) return std::nullopt;
      std::this_thread::sleep_for(2s);  // its start is not what is counted
    }
    const auto decoders = program.ffmpeg_children();
    const Times program_before = times_of(program.app->pid());
    std::vector<Times> decoders_before;
    for (pid_t pid : decoders) decoders_before.push_back(times_of(pid));
    const Times alone_before = alone ? times_of(alone->pid()) : Times{};
    const auto since = Clock::now();
    std::this_thread::sleep_for(kWindow);
    const Times program_after = times_of(program.app->pid());
    std::vector<Times> decoders_after;
    for (pid_t pid : decoders) decoders_after.push_back(times_of(pid));
    const Times alone_after = alone ? times_of(alone->pid()) : Times{};
    const double wall = ms(Clock::now() - since) / 1000;
    Window w;
    w.program = share_of(program_before, program_after, wall, &w.threads);
    for (std::size_t i = 0; i < decoders.size(); ++i) {
      w.decoder += share_of(decoders_before[i], decoders_after[i], wall);
    }
    if (alone) w.alone = share_of(alone_before, alone_after, wall);
    std::printf("%s: program %.1f %% (%.0f wake-ups/s), its ffmpeg %.1f %% (%.0f wake-ups/s, %zu running), together "
                "%.1f %% of one core",
                broadcasting ? "broadcasting" : "not broadcasting", w.program.cpu, w.program.wakeups, w.decoder.cpu,
                w.decoder.wakeups, decoders.size(), w.program.cpu + w.decoder.cpu);
    if (alone) {
      std::printf("; ffmpeg alone %.1f %% (%.0f wake-ups/s): %.1f×", w.alone.cpu, w.alone.wakeups,
                  (w.program.cpu + w.decoder.cpu) / w.alone.cpu);
    }
    std::printf("; load %s\n", testing::load_average().c_str());
    std::fflush(stdout);
    return w;
  };

  std::vector<double> own, decoder, together, alone, ratio;
  ThreadMedians broadcasting, idle;
  for (int r = 0; r < runs; ++r) {
    auto w = window(true);
    if (!w) return 1;
    own.push_back(w->program.cpu);
    decoder.push_back(w->decoder.cpu);
    together.push_back(w->program.cpu + w->decoder.cpu);
    alone.push_back(w->alone.cpu);
    ratio.push_back(together.back() / w->alone.cpu);
    broadcasting.add(w->threads);
  }
  stop_station(program, 12);
  std::vector<double> idle_cpu, idle_wakeups;
  for (int r = 0; r < runs; ++r) {
    auto w = window(false);
    if (!w) return 1;
    idle_cpu.push_back(w->program.cpu);
    idle_wakeups.push_back(w->program.wakeups);
    idle.add(w->threads);
  }

  std::printf("while broadcasting: program median %.1f %%, its ffmpeg median %.1f %%, together median %.1f %% of one "
              "core; ffmpeg alone (-re) median %.1f %%; together against alone: median %.1f× (%d windows of %lld s)\n",
              median(own), median(decoder), median(together), median(alone), median(ratio), runs,
              static_cast<long long>(std::chrono::seconds(kWindow).count()));
  std::printf("the program's threads while broadcasting (those of a name together), medians:\n");
  broadcasting.print(runs);
  std::printf("after the broadcast, signed in and idle: program median %.2f %% (%.0f wake-ups/s); its threads, "
              "medians:\n",
              median(idle_cpu), median(idle_wakeups));
  idle.print(runs);
  return 0;
}

}  // namespace zorvel::broadcast_bench

#pragma once
// What the broadcast bench's measures share: the doubles, the listener in
// the station's room, the operator's program driven by a page script, and
// the figures' arithmetic. Every address is on loopback.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorvel/backend_double/server.h"
#include "zorvel/media_double/server.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"
#include "../../tests/station_listener.h"

namespace zorvel::broadcast_bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using Listener = desktop::testing::StationListener;
namespace fs = std::filesystem;
namespace backend = backend_double;

constexpr const char* kMediaSecret = "broadcast-bench-secret";
constexpr double kLoud = 1000;  // a frame's RMS, about -30 dBFS

struct Options {
  int runs = 5;
  int seconds = 600;
};

// The measures, one file each; each prints its runs and their medians.
int delay(const Options& options);
int drift(const Options& options);
int notice(const Options& options);
int play(const Options& options);
int handover(const Options& options);
int seek(const Options& options);
int recovery(const Options& options);
int cpu(const Options& options);

double median(std::vector<double> values);
double p95(std::vector<double> values);
double ms(Clock::duration d);
// The system clock's milliseconds (the page's Date.now()) at a moment of the
// steady clock.
double epoch_ms(Clock::time_point at);

// Where loud audio starts after at least 100 ms of quiet.
class Onsets {
 public:
  bool feed(double rms);

 private:
  int quiet_ = 10;
};

// A participant of the station's room; null (after a line on stderr) when it
// could not join.
std::unique_ptr<Listener> listen(const std::string& url, bool keep_samples = false);
// The first frame, and the first loud one, of the listener's subscriptions
// after `after`, once both came within `limit`.
struct FirstHeard {
  Clock::time_point frame, loud;
};
std::optional<FirstHeard> first_heard(Listener& listener, int after, std::chrono::milliseconds limit);
// The longest stretch without a loud frame that ends in [from, to]: from the
// last loud frame before it to the first after it (any subscription).
struct Silence {
  Clock::time_point last_loud, next_loud;
  double ms() const { return broadcast_bench::ms(next_loud - last_loud); }
};
std::optional<Silence> longest_silence(const std::vector<Listener::Frame>& frames, Clock::time_point from,
                                       Clock::time_point to);
// The station's participants (those of `identity`) as the listener saw them
// over [from, to]: the most and the fewest at once, and how many joined.
struct Presence {
  int most = 0, fewest = 0, joined = 0;
};
Presence presence(Listener& listener, std::string_view identity, Clock::time_point from, Clock::time_point to);

bool make_audio(const fs::path& file, const std::string& source, int seconds);
// 20 ms of 1 kHz every 500 ms.
std::string bursts();
std::string tone(int hz = 440);

json playing(backend::Server& api, const json& media, std::int64_t revision);
// The program's participant in the media double, or null.
json program_in_room(media_double::Server& media);

struct Doubles {
  std::unique_ptr<media_double::Server> media;
  std::unique_ptr<backend::Server> api;
  std::string error;
  fs::path root;

  Doubles();
  ~Doubles();
  std::string url() const;
  bool put(const json& record);
};

// One operator's program (the setup hook) on a desktop of its own, against
// the shared doubles. Its page imports a file and reports it as "media",
// then runs the measure's script, in which `signal(name)` waits for the
// bench's word (a path of the backend double that answers once the bench
// scripts it) and `report(name, value)` prints a line the bench reads.
struct Program {
  Doubles& doubles;
  std::optional<testing::DesktopSession> desktop;
  std::optional<testing::Process> keyring, app;
  fs::path file;
  json media;
  std::string error;

  explicit Program(Doubles& d) : doubles(d) {}
  ~Program();
  // Signed in as `user`, with `seconds_of_audio` of `source` (an ffmpeg
  // filter graph) imported by the page, which then runs `measure`.
  bool start(std::string_view user, int seconds_of_audio, const std::string& source = tone(),
             const std::string& measure = "");
  bool fail(std::string why);
  // What the page reported under `name`, in order.
  std::vector<json> reports(const std::string& name) const;
  bool wait_report(const std::string& name, std::size_t count, std::chrono::milliseconds limit) const;
  // The page's signal(name) returns.
  void signal(const std::string& name);
  std::vector<pid_t> ffmpeg_children() const;
};

// The station stopped, and the program out of its room.
void stop_station(Program& program, std::int64_t revision);

// When the media double first counted a loud frame of the program's
// broadcast track.
std::optional<Clock::time_point> loud_at_server(media_double::Server& media, std::chrono::milliseconds limit);

}  // namespace zorvel::broadcast_bench

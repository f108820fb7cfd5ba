// The double's own hop and the path through it, on loopback: one publisher
// (libwebrtc, test audio device) and one or more subscribers, all in this
// process with the double.
//   double's hop: a frame taken off the publisher's connection until it is
//     handed to a subscriber's sender (the double's own figures, `list`)
//   through the double: the publisher's encoder handing a frame to its
//     packetizer until the subscriber's depacketizer hands the same bytes on
//   steadiness: the spread of that figure (its 5th to 95th percentile)
// Usage: zorvel_media_double_bench [--seconds N] [--subscribers N] [--dtx]
// (prints one line per figure)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "webrtc_client.h"
#include "zorvel/media_double/server.h"

using namespace zorvel::media_double;
using namespace zorvel::media_double::testing;
using namespace std::chrono_literals;

namespace {

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  int subscribers = 1;
  bool dtx = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--subscribers") && i + 1 < argc) subscribers = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--dtx")) dtx = true;
    else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--subscribers N] [--dtx]\n", argv[0]);
      return 2;
    }
  }
  auto server = Server::start({.secret = kMediaSecret});
  if (!server) {
    std::fprintf(stderr, "cannot start the double: %s\n", server.error().c_str());
    return 1;
  }
  const auto port = (*server)->port();
  // Talk spurts when the publisher uses discontinuous transmission, so that
  // its gaps go through the double too.
  ClientMedia media(dtx ? std::make_unique<BurstCapturer>(600ms, 400ms) : std::make_unique<BurstCapturer>(1000ms, 0ms));
  TestParticipant alice(media, "alice");
  std::vector<std::unique_ptr<TestParticipant>> listeners;
  if (!alice.join(port)) return 1;
  for (int i = 0; i < subscribers; ++i) {
    listeners.push_back(std::make_unique<TestParticipant>(media, "listener-" + std::to_string(i)));
    if (!listeners.back()->join(port)) return 1;
  }
  alice.publish("alice-microphone", dtx);
  auto pump_all = [&] {
    alice.pump(5ms);
    for (auto& l : listeners) l->pump(5ms);
  };
  const auto heard = [&] {
    return std::all_of(listeners.begin(), listeners.end(), [](auto& l) { return l->received().recorder->count() > 0; });
  };
  for (auto deadline = Clock::now() + 20s; !heard() && Clock::now() < deadline;) pump_all();
  if (!heard()) {
    std::fprintf(stderr, "no audio reached the listeners\n");
    return 1;
  }
  for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;) pump_all();

  // Sent frames by their bytes (noise frames do not repeat), then each
  // received frame's time after its sending.
  std::map<std::vector<std::uint8_t>, Clock::time_point> sent_at;
  for (const auto& f : alice.sent->seen()) {
    if (!f.bytes.empty()) sent_at.emplace(f.bytes, f.at);
  }
  std::vector<double> through;
  std::size_t unmatched = 0;
  for (auto& l : listeners) {
    for (const auto& f : l->received().recorder->seen()) {
      if (f.bytes.empty()) continue;  // padding the double's sender probes with
      auto it = sent_at.find(f.bytes);
      if (it == sent_at.end()) {
        ++unmatched;
        continue;
      }
      through.push_back(std::chrono::duration<double, std::milli>(f.at - it->second).count());
    }
  }
  const auto list = nlohmann::json::parse((*server)->control("list").substr(3));
  nlohmann::json hop;
  for (const auto& p : list[0]["participants"]) {
    if (p["identity"] == "alice") hop = p["tracks"][0];
  }
  std::printf("setup: %d s, %d subscriber(s), %s\n", seconds, subscribers, dtx ? "talk spurts with DTX" : "steady noise");
  std::printf("double's hop (receive to sender), ms: median %.3f  p95 %.3f  max %.3f  (%d frames)\n",
              hop["hop_ms"]["median"].get<double>(), hop["hop_ms"]["p95"].get<double>(),
              hop["hop_ms"]["max"].get<double>(), hop["hop_ms"]["count"].get<int>());
  std::printf("through the double (packetizer to depacketizer), ms: median %.2f  p95 %.2f  (%zu frames)\n",
              percentile(through, 0.5), percentile(through, 0.95), through.size());
  std::printf("steadiness (p95 - p5 of that), ms: %.2f\n", percentile(through, 0.95) - percentile(through, 0.05));
  std::printf("frames forwarded %d, too late %d, not the publisher's %zu\n", hop["forwarded"].get<int>(),
              hop["late"].get<int>(), unmatched);
  return 0;
}

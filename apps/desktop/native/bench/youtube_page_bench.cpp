// The page while a 250-entry YouTube analysis reports its entries: the real
// program under a private X server and bus, yt-dlp the stand-in of
// testing/fake-yt-dlp installed from the release site's double. For each run
// the page times the progress events as they arrive, the gaps between its
// animation frames and the round trips of a command it sends every 20 ms
// meanwhile. Prints the median over the runs. Run it inside
// testing/services/with-services.sh.
//   zorvel_youtube_page_bench [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "program/automation.h"
#include "state/ytdlp_settings.h"
#include "zorvel/radio/import.h"
#include "zorvel/release_site/server.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"
#include "zorvel/testing/webdriver.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvel;
using namespace std::chrono_literals;
using nlohmann::json;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "youtube_page_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr const char* kRun = R"JS(
  const [url, id] = arguments;
  const shell = window.__ZORVEL__;
  window.__progress = [];
  const frames = [], pings = [];
  let running = true;
  const frame = (t) => { frames.push(t); if (running) requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  const ping = async () => {
    while (running) {
      const start = performance.now();
      await shell.invoke('radio_library');
      pings.push(performance.now() - start);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  const pinging = ping();
  return shell.invoke('radio_youtube_metadata', { url, analysisId: id }).then(async (metadata) => {
    await new Promise((r) => setTimeout(r, 100));
    running = false;
    await pinging;
    return { count: metadata.entry_count, events: window.__progress, frames, pings };
  });)JS";

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (!desktop::automation::available()) fail("a release build has no automation mode");
  auto desktop = testing::DesktopSession::start("zorvel-youtube-bench");
  if (!desktop) fail("no private X server and bus");
  const fs::path home = desktop->home();

  auto site = release_site::Server::start();
  if (!site) fail(site.error());
  const fs::path ca = home / "release-ca.pem";
  if (!(*site)->write_ca(ca.string())) fail("cannot write the CA");
  std::string asset = read_file(fs::path(ZORVEL_SOURCE_DIR) / "testing/fake-yt-dlp/fake-yt-dlp.sh");
  asset += "#" + std::string(1'000'000, '-') + "\n";
  (*site)->put_asset("yt-dlp/yt-dlp", "2026.08.19", "yt-dlp_linux", asset);
  const fs::path asset_file = home / "asset";
  std::ofstream(asset_file, std::ios::binary) << asset;
  const std::string digest = radio::file_hash(asset_file)->sha256;

  testing::Process::Options options;
  options.env = desktop->env();
  const int inspector = testing::free_loopback_port();
  options.env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector);
  options.env[desktop::kDevYtdlpManifest] =
      json{{"version", "2026.08.19"}, {"assets", {{"yt-dlp_linux", digest}}}}.dump();
  options.env[desktop::kDevYtdlpSite] = (*site)->base_url();
  options.env["ZORVEL_DEV_CA_FILE"] = ca.string();
  options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
  auto program = testing::Process::start({ZORVEL_PROGRAM, desktop::automation::kSwitch}, options);
  if (!program) fail("the program did not start");
  if (desktop->wait_for_window("^ZORVEL$").empty()) fail("no window\n" + program->stderr_text());
  auto opened = testing::WebDriverSession::open(inspector, desktop->env(), 30s);
  if (!opened) fail(opened.error());
  std::optional<testing::WebDriverSession> session(std::move(*opened));

  auto listening = session->execute(R"(
    window.__progress = [];
    return window.__ZORVEL__.listen('youtube-analysis-progress', () => window.__progress.push(performance.now()))
      .then(() => window.__ZORVEL__.invoke('radio_youtube_metadata',
                                           { url: 'https://youtu.be/x?v=single', analysisId: 'install' }))
      .then(() => true);)");
  if (!listening) fail("install: " + listening.error() + "\n" + program->stderr_text());

  std::vector<double> rates, spans, frame_gaps, ping_medians, ping_maxima;
  for (int run = 0; run < runs; ++run) {
    auto result = session->execute(kRun, json::array({"https://www.youtube.com/playlist?list=n250",
                                                      "run-" + std::to_string(run)})
                                             .dump());
    if (!result) fail(result.error());
    const json measured = json::parse(*result);
    const auto events = measured["events"].get<std::vector<double>>();
    if (measured["count"] != 250 || events.size() != 250) fail("not 250 events: " + *result);
    const double span_ms = events.back() - events.front();
    spans.push_back(span_ms);
    rates.push_back(span_ms > 0 ? 249.0 / (span_ms / 1000.0) : 0.0);
    const auto frames = measured["frames"].get<std::vector<double>>();
    double gap = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) gap = std::max(gap, frames[i] - frames[i - 1]);
    frame_gaps.push_back(gap);
    auto pings = measured["pings"].get<std::vector<double>>();
    ping_medians.push_back(median(pings));
    ping_maxima.push_back(pings.empty() ? 0.0 : *std::max_element(pings.begin(), pings.end()));
  }
  std::printf("250-entry analysis at the page, median of %d runs:\n", runs);
  std::printf("  progress events: %.0f events/s (first to last %.0f ms)\n", median(rates), median(spans));
  std::printf("  longest gap between animation frames: %.1f ms\n", median(frame_gaps));
  std::printf("  radio_library round trip meanwhile: median %.1f ms, longest %.1f ms\n", median(ping_medians),
              median(ping_maxima));
  session.reset();
  program->kill_group(SIGTERM);
  program->wait(10s);
  return 0;
}

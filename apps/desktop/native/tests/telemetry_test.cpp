// The telemetry report: its body from network records, one pass against the
// backend double with a live room, and the loop's rules (driven through its
// clock seam: each 60 s sleep ends when the test says so).
#include "tasks/telemetry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "backend_fixture.h"
#include "zorvel/audio-engine/diagnostics.h"
#include "zorvel/audio-engine/records.h"
#include "zorvel/audio-engine/rooms.h"
#include "zorvel/base/task.h"
#include "zorvel/base/wakeup.h"
#include "zorvel/media_double/server.h"
#include "zorvel/media_double/token.h"

namespace zorvel::desktop {
namespace {

using testing::BackendFixture;
using namespace std::chrono_literals;
namespace backend = zorvel::backend_double;
using audio_engine::NetworkDiagnostics;
using nlohmann::json;

base::Uuid network(int n) { return *base::Uuid::parse("00000000-0000-4000-8000-00000000000" + std::to_string(n)); }
const base::Uuid kOrganization = *base::Uuid::parse(backend::kDefaultOrganization);

NetworkDiagnostics record(int n, const char* state, std::uint8_t quality, double loss, double jitter,
                          std::optional<double> rtt, double buffer = 0.0) {
  return NetworkDiagnostics{.network_id = network(n), .state = state, .quality = quality,
                            .packet_loss_percent = loss, .jitter_ms = jitter, .jitter_buffer_ms = buffer,
                            .rtt_ms = rtt};
}

TEST(TelemetryReport, FifteenSortedKeysFromTheFacts) {
  const audio_engine::MixerDiagnostics mixer{.underruns = 7, .dropped_samples = 480};
  const TelemetryFacts facts{.organization = kOrganization, .microphone = true, .output = false, .ptt = true,
                             .discarded_tx_frames = 3};
  const auto report = telemetry_report({}, mixer, facts);
  EXPECT_EQ(report, json::parse(R"({"audio_underruns":7,"discarded_rx_samples":480,"discarded_tx_frames":3,
      "jitter_buffer_ms":null,"jitter_ms":null,"loss_percent":null,"microphone":true,
      "organization_id":"0d1e2f3a-4b5c-4d6e-8f7a-9b0c1d2e3f4a","output":false,"platform":"linux","ptt":true,
      "quality":null,"rooms":0,"rtt_ms":null,"version":"0.7.1"})"));
  EXPECT_EQ(report.size(), 15u);
}

TEST(TelemetryReport, MaximaOverAllRecordsQualityOverLiveOnes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<NetworkDiagnostics> records;
    json expected;  // the keys that depend on the records
  };
  const std::vector<Case> cases = {
      {"two live, one disconnected",
       {record(1, "CONNECTED", 3, 0.5, 2.0, 20.4, 40.0), record(2, "RECONNECTING", 2, 1.0, 3.0, std::nullopt),
        record(3, "DISCONNECTED", 1, 9.0, 50.0, 90.5)},
       {{"quality", 2}, {"rooms", 2}, {"loss_percent", 9.0}, {"jitter_ms", 50.0}, {"jitter_buffer_ms", 40.0},
        {"rtt_ms", 91}}},
      {"single precision",
       {record(1, "CONNECTED", 3, 0.1, 0.1, 12.5)},
       {{"quality", 3}, {"rooms", 1}, {"loss_percent", 0.10000000149011612}, {"jitter_ms", 0.10000000149011612},
        {"jitter_buffer_ms", 0.0}, {"rtt_ms", 13}}},
      {"a NaN never wins; no round-trip time",
       {record(1, "CONNECTED", 3, nan, 1.5, std::nullopt), record(2, "CONNECTED", 1, 2.0, nan, std::nullopt)},
       {{"quality", 1}, {"rooms", 2}, {"loss_percent", 2.0}, {"jitter_ms", 1.5}, {"jitter_buffer_ms", 0.0},
        {"rtt_ms", nullptr}}},
      {"only disconnected; a negative round-trip time",
       {record(1, "DISCONNECTED", 1, 0.0, 0.0, -4.0)},
       {{"quality", nullptr}, {"rooms", 0}, {"loss_percent", 0.0}, {"jitter_ms", 0.0}, {"jitter_buffer_ms", 0.0},
        {"rtt_ms", 0}}},
  };
  for (const auto& c : cases) {
    const auto report = telemetry_report(c.records, {}, {.organization = kOrganization});
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(report[key], value) << c.name << ": " << key;
  }
}

// The loop with its sleeps under the test's hand.
class TelemetryLoop : public BackendFixture {
 protected:
  void TearDown() override {
    task_.abort();
    for (int i = 0; i < 500 && !task_.is_finished(); ++i) std::this_thread::sleep_for(10ms);
    BackendFixture::TearDown();
  }
  void start() {
    TelemetrySleep sleep = [this](std::chrono::seconds duration) { return sleep_on(this, duration); };
    task_ = base::spawn_task(runtime().executor(), run_telemetry(native_, sleep), "telemetry");
  }
  static boost::asio::awaitable<void> sleep_on(TelemetryLoop* self, std::chrono::seconds duration) {
    {
      std::lock_guard lock(self->mutex_);
      self->sleeps_.push_back(duration);
    }
    co_await self->wake_.wait();
  }
  std::size_t sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_.size();
  }
  // Ends the current sleep and waits until the pass is over.
  void pass() {
    const auto before = sleeps();
    wake_.notify();
    for (int i = 0; i < 1000 && sleeps() == before; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(sleeps(), before + 1);
  }
  std::size_t reports() { return double_->requests("POST", "/api/v1/telemetry").size(); }
  void prefer(std::optional<base::Uuid> organization, bool share) {
    native_->preferences.with([&](Preferences& p) {
      p.organization = organization;
      p.share_diagnostics = share;
    });
  }

  base::Wakeup wake_;
  std::vector<std::chrono::seconds> sleeps_;  // guarded by mutex_
  base::Task task_;
};

TEST_F(TelemetryLoop, SendsOnlyWhenSharedWithAnOrganisationAndRetriesAMinuteLater) {
  start();
  for (int i = 0; i < 200 && sleeps() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(sleeps(), 1u) << "the first report waits a minute";

  prefer(kOrganization, false);
  pass();
  prefer(std::nullopt, true);
  pass();
  EXPECT_EQ(reports(), 0u);

  prefer(kOrganization, true);
  double_->script("POST", "/api/v1/telemetry", backend::Reply::json(500, R"({"code":"internal"})"));
  pass();
  ASSERT_EQ(reports(), 1u);
  EXPECT_EQ(double_->requests("POST", "/api/v1/telemetry")[0].status, 500);
  pass();
  ASSERT_EQ(reports(), 2u) << "the next pass sends again";
  EXPECT_EQ(double_->requests("POST", "/api/v1/telemetry")[1].status, 202);
  const auto body = json::parse(double_->requests("POST", "/api/v1/telemetry")[1].body);
  EXPECT_EQ(body["organization_id"], backend::kDefaultOrganization);
  EXPECT_EQ(body["rooms"], 0);

  std::lock_guard lock(mutex_);
  for (const auto duration : sleeps_) EXPECT_EQ(duration, 60s);
}

// A pass with a live room: the body carries the room's state, not its media
// statistics, whose gathering would hold the diagnostics up for the pass.
class LiveTelemetry : public BackendFixture {
 protected:
  static constexpr char kSecret[] = "telemetry-room-secret";
  void SetUp() override {
    BackendFixture::SetUp();
    auto started = media_double::Server::start({.secret = kSecret});
    ASSERT_TRUE(started) << started.error();
    media_ = std::move(*started);
  }
  void TearDown() override {
    pumping_ = false;
    if (pump_.joinable()) pump_.join();
    for (auto& engine : {sender_, listener_}) {
      if (engine) run(audio_engine::native::disconnect_all(engine));
    }
    if (media_) media_->stop();
    BackendFixture::TearDown();
  }
  std::expected<void, base::Error> join(const std::shared_ptr<audio_engine::Engine>& engine, const char* identity,
                                        bool publish) {
    const auto token = media_double::make_token({.room = "team", .identity = identity, .name = identity}, kSecret);
    return run(audio_engine::native::connect(engine, network(1), "ws://127.0.0.1:" + std::to_string(media_->port()),
                                             token, publish));
  }

  std::unique_ptr<media_double::Server> media_;
  std::shared_ptr<audio_engine::Engine> sender_;
  std::shared_ptr<audio_engine::Engine> listener_;
  std::atomic<bool> pumping_{true};
  std::thread pump_;
};

TEST_F(LiveTelemetry, TheReportCarriesTheRoomsStatesWithoutGatheringTheirStatistics) {
  sender_ = audio_engine::Engine::create(runtime().executor());
  listener_ = audio_engine::Engine::create(runtime().executor());
  ASSERT_TRUE(join(sender_, "alice", true));
  ASSERT_TRUE(join(listener_, "bob", false));
  sender_->status().input_ready = true;
  sender_->set_target(network(1));
  pump_ = std::thread([this, source = audio_engine::native::room_source(*sender_, network(1))] {
    std::vector<std::int16_t> frame(480);
    auto due = std::chrono::steady_clock::now();
    for (std::uint64_t n = 0; pumping_; n += 480) {
      for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<std::int16_t>(8000 * std::sin(2.0 * M_PI * 440.0 * double(n + i) / 48'000.0));
      }
      source->capture_frame(frame);
      due += 10ms;
      std::this_thread::sleep_until(due);
    }
  });

  auto native = std::make_shared<Native>(Native::Parts{
      .engine = sender_, .session = to_session(issued_), .http_client = client_, .api_base = double_->base_url(), .realtime_ca_file = ca_file_});
  native->preferences.with([](Preferences& p) {
    p.organization = kOrganization;
    p.share_diagnostics = true;
  });
  // The room has statistics to give: round-trip times come with the first
  // receiver reports.
  for (int i = 0; i < 100; ++i) {
    sender_->clear_diagnostics_cache();
    const auto records = run(audio_engine::native::network_diagnostics(sender_, true));
    if (!records.empty() && records[0].rtt_ms) break;
    std::this_thread::sleep_for(100ms);
  }

  sender_->clear_diagnostics_cache();
  run(telemetry_pass(native));
  // Within a second the same records are served from the cache: what the pass
  // saw. It asked for none of the statistics the room now has.
  const auto seen = run(audio_engine::native::network_diagnostics(sender_, false));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].stats_available);

  const auto sent = double_->requests("POST", "/api/v1/telemetry");
  ASSERT_EQ(sent.size(), 1u);
  const auto body = json::parse(sent[0].body);
  EXPECT_EQ(body.size(), 15u);
  EXPECT_EQ(body["rooms"], 1);
  EXPECT_EQ(body["quality"], seen[0].quality);
  EXPECT_EQ(body["rtt_ms"], nullptr);
  EXPECT_EQ(body["loss_percent"], 0.0);
  EXPECT_EQ(body["jitter_ms"], 0.0);
  EXPECT_EQ(body["jitter_buffer_ms"], 0.0);
  EXPECT_EQ(body["microphone"], true);
  EXPECT_EQ(body["output"], false);
  EXPECT_EQ(body["ptt"], false);
  EXPECT_EQ(body["discarded_tx_frames"], sender_->capture_dropped_frames());
  EXPECT_EQ(body["organization_id"], backend::kDefaultOrganization);
  EXPECT_EQ(body["platform"], "linux");
  EXPECT_EQ(body["version"], "0.7.1");
  const auto mixer = sender_->mixer_diagnostics();
  EXPECT_EQ(body["audio_underruns"], mixer.underruns);
  EXPECT_EQ(body["discarded_rx_samples"], mixer.dropped_samples);
}

}  // namespace
}  // namespace zorvel::desktop

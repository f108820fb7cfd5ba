// The realtime channel against the backend double: tickets, the socket,
// notices and their refreshes (recorded, not run), control frames, and every
// way a connection ends. The restart wait is the real 2 s; the owner check
// runs every 200 ms and the connect limit is 600 ms to keep the tests short.
#include "tasks/realtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "backend_fixture.h"
#include "tasks/realtime_refresh.h"
#include "tasks/realtime_socket.h"
#include "tasks/realtime_roots.h"
#include "zorvel/base/task.h"

namespace zorvel::desktop {
namespace {

using testing::BackendFixture;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace backend = zorvel::backend_double;
using nlohmann::json;

constexpr std::string_view kOtherOrganization = "6e7f8a9b-0c1d-4e2f-8a3b-4c5d6e7f8a9b";
constexpr RealtimeTimings kTimings{.restart = 2'000ms, .check = 200ms, .connect_limit = 600ms};

// Refreshes as they were asked for, with the time.
class Recorder {
 public:
  RealtimeRefreshes refreshes() {
    return {.general = [this](std::shared_ptr<Native>) { return record(this, "general"); },
            .radio = [this](std::shared_ptr<Native>) { return record(this, "radio"); }};
  }
  // Waits for `count` calls in all.
  std::vector<std::pair<std::string, Clock::time_point>> wait(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
    return calls_;
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, at] : calls_) names.push_back(name);
    return names;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // While held, each refresh waits after it was recorded, as a slow one would.
  void hold(bool held) { held_ = held; }

 private:
  static boost::asio::awaitable<void> record(Recorder* self, std::string name) {
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.emplace_back(std::move(name), Clock::now());
      self->changed_.notify_all();
    }
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (self->held_) {
      timer.expires_after(5ms);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  }
  std::atomic<bool> held_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Clock::time_point>> calls_;  // guarded by mutex_
};

class Realtime : public BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    // A second organisation the user belongs to.
    auto world = json::parse(double_->world());
    auto other = world["organizations"][0];
    other["id"] = kOtherOrganization;
    other["name"] = "Other Organisation";
    other["station"] = nullptr;
    world["organizations"].push_back(other);
    ASSERT_TRUE(double_->set_world(world.dump()));
  }
  void TearDown() override {
    task_.abort();
    for (int i = 0; i < 500 && !task_.is_finished(); ++i) std::this_thread::sleep_for(10ms);
    BackendFixture::TearDown();
  }

  void choose(std::optional<std::string_view> organization) {
    native_->preferences.with([&](Preferences& p) {
      p.organization = organization ? base::Uuid::parse(*organization) : std::nullopt;
    });
  }
  void start(RealtimeTimings timings = kTimings) {
    task_ = base::spawn_task(runtime().executor(), run_realtime(native_, recorder_.refreshes(), timings), "realtime");
  }
  bool wait_connections(std::string_view organization, std::size_t count, std::chrono::milliseconds timeout) {
    for (const auto until = Clock::now() + timeout; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
      if (double_->event_connections(organization) == count) return true;
    }
    return double_->event_connections(organization) == count;
  }
  std::vector<backend::Request> tickets() { return double_->requests("POST", "/api/v1/events/ticket"); }
  bool wait_tickets(std::size_t count, std::chrono::milliseconds timeout) {
    for (const auto until = Clock::now() + timeout; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
      if (tickets().size() >= count) return true;
    }
    return tickets().size() >= count;
  }
  // When the ticket request with this index arrived, as near as polling tells.
  Clock::time_point ticket_arrival(std::size_t index) {
    while (tickets().size() <= index) std::this_thread::sleep_for(2ms);
    return Clock::now();
  }

  Recorder recorder_;
  base::Task task_;
};

TEST_F(Realtime, NoticesStartTheirRefreshesAtOnce) {
  choose(backend::kDefaultOrganization);
  start();
  ASSERT_TRUE(wait_connections(backend::kDefaultOrganization, 1, 5s));
  const auto ticket = tickets();
  ASSERT_EQ(ticket.size(), 1u);
  EXPECT_EQ(json::parse(ticket[0].body), json({{"organization_id", backend::kDefaultOrganization}}));
  EXPECT_FALSE(double_->requests("GET", "/api/v1/events").at(0).header("authorization")) << "the ticket alone";

  struct Case {
    const char* notice;
    std::vector<std::string> refreshes;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"state.changed","change_kind":"radio_playback"})", {"radio"}},
      {R"({"kind":"state.changed"})", {"general", "radio"}},
      {R"({"kind":"network_update"})", {"general", "radio"}},
      {R"({"kind":"membership_changed"})", {"general"}},
      {R"({"kind":"state.resync","change_kind":"nothing"})", {"general", "radio"}},
      {R"({"kind":"radio_x","change_kind":"emergency"})", {"general"}},
  };
  for (const auto& c : cases) {
    recorder_.clear();
    const auto sent = Clock::now();
    ASSERT_EQ(double_->push_event(backend::kDefaultOrganization, c.notice), 1u);
    const auto calls = recorder_.wait(c.refreshes.size(), 2s);
    ASSERT_EQ(recorder_.names(), c.refreshes) << c.notice;
    EXPECT_LT(calls.front().second - sent, 100ms) << c.notice;
  }
  EXPECT_EQ(tickets().size(), 1u) << "one connection throughout";
}

// Notices that come while a refresh runs fold into one more run of each
// kind, which starts after the last of them.
TEST_F(Realtime, AFloodOfNoticesFoldsIntoOneMoreRunOfEachKind) {
  choose(backend::kDefaultOrganization);
  start();
  ASSERT_TRUE(wait_connections(backend::kDefaultOrganization, 1, 5s));

  recorder_.hold(true);
  ASSERT_EQ(double_->push_event(backend::kDefaultOrganization, R"({"kind":"membership_added"})"), 1u);
  ASSERT_EQ(recorder_.wait(1, 2s).size(), 1u);
  for (int i = 0; i < 1'000; ++i) {
    double_->push_event(backend::kDefaultOrganization, R"({"kind":"network_update"})");
    double_->push_event(backend::kDefaultOrganization, R"({"kind":"state.changed","change_kind":"radio_seek"})");
  }
  std::this_thread::sleep_for(1s);  // every notice read meanwhile
  EXPECT_EQ(recorder_.names(), std::vector<std::string>{"general"}) << "nothing starts while one runs";
  recorder_.hold(false);
  recorder_.wait(3, 2s);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder_.names(), (std::vector<std::string>{"general", "general", "radio"}));

  double_->push_event(backend::kDefaultOrganization, R"({"kind":"radio_stop"})");
  recorder_.wait(4, 2s);
  EXPECT_EQ(recorder_.names().back(), "radio") << "a later notice starts a run of its own";
}

// The program's own refreshes: a flood costs a few synchronisations' requests.
TEST_F(Realtime, AFloodCostsTheBackendAFewSynchronisations) {
  choose(backend::kDefaultOrganization);
  task_ = base::spawn_task(runtime().executor(),
                           run_realtime(native_, {.general = realtime_general_refresh, .radio = nullptr}, kTimings),
                           "realtime");
  ASSERT_TRUE(wait_connections(backend::kDefaultOrganization, 1, 5s));
  const std::size_t before = double_->requests().size();
  for (int i = 0; i < 2'000; ++i) double_->push_event(backend::kDefaultOrganization, R"({"kind":"network_update"})");
  std::this_thread::sleep_for(3s);
  const std::size_t during = double_->requests().size() - before;
  EXPECT_GE(during, 1u);
  // Unfolded, each notice cost four requests (8,000); how many runs the
  // flood folds into depends on how fast the machine reads it.
  EXPECT_LT(during, 400u) << "requests for 2,000 notices";
  std::printf("backend requests for 2,000 notices: %zu\n", during);
}

TEST_F(Realtime, PingsAreAnsweredAndGarbageIgnored) {
  choose(backend::kDefaultOrganization);
  start();
  ASSERT_TRUE(wait_connections(backend::kDefaultOrganization, 1, 5s));

  ASSERT_EQ(double_->ping_event_connections(backend::kDefaultOrganization, "payload-\x01\x7f-end"), 1u);
  for (int i = 0; i < 200 && double_->event_pongs().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(double_->event_pongs(), std::vector<std::string>{"payload-\x01\x7f-end"});

  for (const char* garbage : {"not json", "[1,2,3]", "\"network_update\"", "{\"kind\":", "null", "{}"}) {
    double_->push_event(backend::kDefaultOrganization, garbage);
  }
  double_->push_binary_event(backend::kDefaultOrganization, R"({"kind":"network_update"})");
  double_->push_event(backend::kDefaultOrganization, R"({"kind":"membership_x"})");
  recorder_.wait(1, 2s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder_.names(), std::vector<std::string>{"general"}) << "only the last notice counted";
  EXPECT_EQ(double_->event_connections(backend::kDefaultOrganization), 1u);
  EXPECT_EQ(tickets().size(), 1u);
}

TEST_F(Realtime, ACloseOrADropLeadsToANewTicketAfterTwoSeconds) {
  choose(backend::kDefaultOrganization);
  start();
  ASSERT_TRUE(wait_connections(backend::kDefaultOrganization, 1, 5s));

  const auto closed = Clock::now();
  ASSERT_EQ(double_->send_event_close(backend::kDefaultOrganization), 1u);
  const auto second = ticket_arrival(1);
  EXPECT_GE(second - closed, 1'900ms);
  EXPECT_LT(second - closed, 3'500ms);
  ASSERT_TRUE(wait_connections(backend::kDefaultOrganization, 1, 5s));

  const auto dropped = Clock::now();
  ASSERT_EQ(double_->close_event_connections(backend::kDefaultOrganization), 1u);
  const auto third = ticket_arrival(2);
  EXPECT_GE(third - dropped, 1'900ms);
  EXPECT_LT(third - dropped, 3'500ms);
  EXPECT_TRUE(wait_connections(backend::kDefaultOrganization, 1, 5s));
}

TEST_F(Realtime, AnotherOrganisationOnAQuietConnectionReopensForIt) {
  choose(backend::kDefaultOrganization);
  start();
  ASSERT_TRUE(wait_connections(backend::kDefaultOrganization, 1, 5s));

  const auto changed = Clock::now();
  choose(kOtherOrganization);
  ASSERT_TRUE(wait_connections(backend::kDefaultOrganization, 0, 1s)) << "dropped within the check period";
  EXPECT_LT(Clock::now() - changed, 1s);
  ASSERT_TRUE(wait_connections(kOtherOrganization, 1, 5s));
  const auto all = tickets();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(json::parse(all[1].body), json({{"organization_id", kOtherOrganization}}));

  double_->push_event(kOtherOrganization, R"({"kind":"network_create"})");
  EXPECT_EQ(recorder_.wait(1, 2s).size(), 1u);
}

TEST_F(Realtime, SigningOutClosesTheConnectionAndNoTicketFollows) {
  choose(backend::kDefaultOrganization);
  start();
  ASSERT_TRUE(wait_connections(backend::kDefaultOrganization, 1, 5s));

  sign_in_as(std::nullopt);
  EXPECT_TRUE(wait_connections(backend::kDefaultOrganization, 0, 1s));
  std::this_thread::sleep_for(2'500ms);
  EXPECT_EQ(tickets().size(), 1u);
}

TEST_F(Realtime, WithoutAnOrganisationNoTicketIsAsked) {
  start();
  std::this_thread::sleep_for(4'500ms);
  EXPECT_TRUE(tickets().empty());
  choose(backend::kDefaultOrganization);
  EXPECT_TRUE(wait_connections(backend::kDefaultOrganization, 1, 5s));
}

TEST_F(Realtime, AHandshakeThatNeverCompletesEndsAtTheLimit) {
  double_->silence_events(true);
  choose(backend::kDefaultOrganization);
  start();
  ASSERT_TRUE(wait_tickets(1, 5s));
  for (int i = 0; i < 500 && double_->requests("GET", "/api/v1/events").empty(); ++i) std::this_thread::sleep_for(5ms);
  const auto upgrades = double_->requests("GET", "/api/v1/events");
  ASSERT_EQ(upgrades.size(), 1u);
  const auto asked = Clock::now();
  ASSERT_TRUE(double_->wait_until_finished(upgrades[0].id, 3s)) << "the client gave up";
  EXPECT_LT(Clock::now() - asked, 1'500ms);
  EXPECT_TRUE(double_->requests("GET", "/api/v1/events")[0].client_closed);

  double_->silence_events(false);
  ASSERT_TRUE(wait_tickets(2, 4s)) << "a new attempt after the wait";
  EXPECT_TRUE(wait_connections(backend::kDefaultOrganization, 1, 5s));
}

TEST_F(Realtime, TicketFailuresAndRefusedTicketsRetry) {
  double_->script("POST", "/api/v1/events/ticket", backend::Reply::json(503, R"({"code":"unavailable"})"));
  double_->script("POST", "/api/v1/events/ticket", backend::Reply::json(200, R"({"expires_in":30})"));
  choose(backend::kDefaultOrganization);
  start();
  // 503, then a reply without a ticket: the empty first message is refused
  // by the backend, then a real ticket.
  ASSERT_TRUE(wait_connections(backend::kDefaultOrganization, 1, 9s));
  EXPECT_EQ(tickets().size(), 3u);
  EXPECT_GE(double_->requests("GET", "/api/v1/events").size(), 2u);
}

TEST(RealtimeSocket, TheSocketUrlFollowsTheApiScheme) {
  struct Case {
    const char* base;
    const char* url;
  };
  for (const auto& c : std::vector<Case>{{"https://api.zorvel.app", "wss://api.zorvel.app/api/v1/events"},
                                         {"https://127.0.0.1:8443", "wss://127.0.0.1:8443/api/v1/events"},
                                         {"http://localhost:8080", "ws://localhost:8080/api/v1/events"},
                                         {"ftp://example.test", "ws://example.test/api/v1/events"},
                                         {"HTTPS://example.test", "ws://example.test/api/v1/events"}}) {
    auto url = events_url(c.base);
    ASSERT_TRUE(url) << c.base;
    EXPECT_EQ(*url, c.url);
  }
  EXPECT_FALSE(events_url("not a url"));
}

TEST(RealtimeSocket, TheBuiltInRootsLoadAndLeaveTheSystemStoreOut) {
  EXPECT_GT(builtin_root_count(), 100u);
  std::size_t pems = 0;
  for (auto at = builtin_root_pems().find("BEGIN CERTIFICATE"); at != std::string_view::npos;
       at = builtin_root_pems().find("BEGIN CERTIFICATE", at + 1)) {
    ++pems;
  }
  EXPECT_EQ(pems, builtin_root_count());
  EXPECT_TRUE(RealtimeTrust::create(""));
  EXPECT_FALSE(RealtimeTrust::create("/nonexistent/ca.pem"));
}

// The double's certificate comes from its own CA: without that CA a
// connection is refused, whatever the system trusts.
TEST_F(Realtime, OnlyTheTrustedRootsAreAccepted) {
  auto url = events_url(double_->base_url());
  ASSERT_TRUE(url);
  auto open = [&](std::string ca) {
    auto trust = RealtimeTrust::create(ca);
    EXPECT_TRUE(trust);
    auto socket = run(RealtimeSocket::open(*url, "no-ticket", *trust, 2s));
    return socket ? std::string("open") : socket.error().code;
  };
  EXPECT_EQ(open(""), "connect_failed");
  EXPECT_EQ(open(ca_file_), "open");
}

}  // namespace
}  // namespace zorvel::desktop

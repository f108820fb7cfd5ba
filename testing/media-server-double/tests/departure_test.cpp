// What a departed participant's track took in the double (a sender with its
// encoder thread on every subscriber connection) is released when it goes.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "webrtc_client.h"
#include "zorvel/media_double/server.h"

namespace zorvel::media_double {
namespace {

using testing::ClientMedia;
using testing::kMediaSecret;
using testing::pump_until;
using testing::TestParticipant;
using namespace std::chrono_literals;

// libwebrtc runs each audio sender's encoder on a thread of this name; the
// test's own publishers have theirs too, until they are gone.
int encoder_threads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("AudioEncoder")) ++count;
  }
  return count;
}

TEST(DoubleRelay, DepartedTracksLeaveNoSenderBehind) {
  auto server = Server::start({.secret = kMediaSecret});
  ASSERT_TRUE(server) << server.error();
  ClientMedia media;
  TestParticipant bob(media, "bob");
  ASSERT_TRUE(bob.join((*server)->port()));
  ASSERT_TRUE(pump_until({&bob}, [&] { return !bob.offers.empty(); }));
  const int before = encoder_threads();

  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      TestParticipant alice(media, "alice");
      ASSERT_TRUE(alice.join((*server)->port()));
      alice.publish("alice-microphone-" + std::to_string(round));
      const auto heard = bob.received().recorder->count();
      ASSERT_TRUE(pump_until({&alice, &bob}, [&] { return bob.received().recorder->count() > heard + 10; }));
      signal::SignalRequest leave;
      leave.mutable_leave()->set_reason(signal::CLIENT_INITIATED);
      alice.signalling().send(leave);
    }
    // Bob answers the offer that drops the track; then the sender is gone.
    EXPECT_TRUE(pump_until({&bob}, [&] { return encoder_threads() <= before; }, 10s))
        << encoder_threads() << " encoder threads, " << before << " before";
  }
  const auto list = nlohmann::json::parse((*server)->control("list").substr(3));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["participants"].size(), 1u);
  EXPECT_TRUE(list[0]["participants"][0]["receiving"].empty());
}

}  // namespace
}  // namespace zorvel::media_double

#include "zorvel/input-engine/input_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zorvel::input_engine {
namespace {

using namespace std::chrono_literals;

InputEvent key(std::uint16_t code, bool pressed = true) { return {.device = "event7", .code = code, .pressed = pressed}; }

TEST(InputChannel, DeliversInOrderAndClosesWhenTheSendersAreGone) {
  auto [sender, receiver] = make_input_channel(4);
  std::thread listener([sender = std::move(sender)] {
    for (std::uint16_t code = 1; code <= 50; ++code) ASSERT_TRUE(sender.send(key(code, code % 2 == 0)));
    ASSERT_TRUE(sender.send(key(kDeviceLost, false)));
  });
  std::vector<InputEvent> received;
  while (auto event = receiver.receive()) received.push_back(*event);
  listener.join();
  ASSERT_EQ(received.size(), 51u);
  for (std::uint16_t i = 0; i < 50; ++i) EXPECT_EQ(received[i], key(i + 1, (i + 1) % 2 == 0));
  EXPECT_EQ(received.back().code, kDeviceLost);
}

TEST(InputChannel, AFullChannelBlocksTheSenderUntilOneIsTaken) {
  auto [sender, receiver] = make_input_channel();
  for (std::uint16_t code = 0; code < kInputChannelCapacity; ++code) ASSERT_TRUE(sender.send(key(code)));
  std::atomic<bool> sent{false};
  std::thread listener([&, sender] {
    sender.send(key(999));
    sent = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(sent.load()) << "the 129th event must wait";
  EXPECT_EQ(receiver.receive(), key(0));
  listener.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(receiver.queued(), kInputChannelCapacity);
}

TEST(InputChannel, SendingFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_input_channel(1);
  ASSERT_TRUE(sender.send(key(1)));
  std::thread listener([sender] { EXPECT_FALSE(sender.send(key(2))); });  // blocked on the full channel
  std::this_thread::sleep_for(50ms);
  { auto gone = std::move(receiver); }
  listener.join();
  EXPECT_FALSE(sender.send(key(3)));
}

TEST(InputChannel, ACopiedSenderKeepsTheChannelOpen) {
  auto [sender, receiver] = make_input_channel(8);
  auto copy = sender;
  { auto dropped = std::move(sender); }
  ASSERT_TRUE(copy.send(key(5)));
  EXPECT_EQ(receiver.receive(), key(5));
  { auto dropped = std::move(copy); }
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

}  // namespace
}  // namespace zorvel::input_engine

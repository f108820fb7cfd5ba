#include "zorvel/input-engine/listener.h"

#include <gtest/gtest.h>

#include <thread>

#include "scripted_source.h"

namespace zorvel::input_engine {
namespace {

using namespace std::chrono_literals;
using testing::kEvAbs;
using testing::kEvKey;
using testing::kEvRel;
using testing::kEvSyn;
using testing::ScriptedSource;

constexpr const char* kKeyboard = "/dev/input/event3";
constexpr const char* kMouse = "/dev/input/event5";
const std::string kKeyboardId = "evdev:046d:c31c::usb-1/input0";
const std::string kMouseId = "evdev:1234:0002::/dev/input/event5";

InputEvent event(const std::string& device, std::uint16_t code, bool pressed) { return {device, code, pressed}; }
InputEvent lost(const std::string& device) { return {device, kDeviceLost, false}; }

class ListenerTest : public ::testing::Test {
 protected:
  ListenerTest() {
    source_.plug(kKeyboard, {.vendor = 0x046d, .product = 0xc31c, .name = "Keyboard", .phys = "usb-1/input0"});
    source_.plug(kMouse, {.vendor = 0x1234, .product = 0x0002, .name = "Mouse"});
  }
  // One pass at `at` after the start; what it sent.
  std::vector<InputEvent> step(Listener::Clock::duration at) {
    std::vector<InputEvent> sent;
    listener_.step(start_ + at, [&](InputEvent e) { sent.push_back(std::move(e)); });
    return sent;
  }

  ScriptedSource source_;
  const Listener::Clock::time_point start_ = Listener::Clock::now();
  Listener listener_{source_, start_};
};

TEST_F(ListenerTest, OnlyKeyPressesAndReleasesReachTheChannel) {
  ASSERT_TRUE(step(0s).empty());
  struct Case {
    const char* what;
    const char* node;
    std::vector<RawEvent> raw;
    std::vector<InputEvent> sent;
  };
  const Case cases[] = {
      {"press and release", kKeyboard, {{kEvKey, 30, 1}, {kEvSyn, 0, 0}, {kEvKey, 30, 0}, {kEvSyn, 0, 0}},
       {event(kKeyboardId, 30, true), event(kKeyboardId, 30, false)}},
      {"auto-repeat is left out", kKeyboard, {{kEvKey, 30, 1}, {kEvKey, 30, 2}, {kEvKey, 30, 2}, {kEvKey, 30, 0}},
       {event(kKeyboardId, 30, true), event(kKeyboardId, 30, false)}},
      {"any non-zero value presses", kKeyboard, {{kEvKey, 57, 7}}, {event(kKeyboardId, 57, true)}},
      {"motion, axes and synchronisation are left out", kMouse,
       {{kEvRel, 0, 5}, {kEvRel, 1, -3}, {kEvAbs, 0, 100}, {kEvSyn, 0, 0}, {4, 4, 30}}, {}},
      {"mouse buttons pass", kMouse, {{kEvRel, 0, 1}, {kEvKey, 272, 1}, {kEvKey, 272, 0}},
       {event(kMouseId, 272, true), event(kMouseId, 272, false)}},
      {"controller buttons pass", kMouse, {{kEvKey, 304, 1}, {kEvKey, 704, 0}},
       {event(kMouseId, 304, true), event(kMouseId, 704, false)}},
  };
  for (const auto& c : cases) {
    source_.queue(c.node, c.raw);
    EXPECT_EQ(step(1s), c.sent) << c.what;
    EXPECT_TRUE(step(1s).empty()) << c.what << ": a quiet device sends nothing";
  }
}

TEST_F(ListenerTest, ScansAtOnceThenWhenMoreThanTwoSecondsHavePassed) {
  step(0s);
  EXPECT_EQ(listener_.open_devices(),
            (std::unordered_map<std::string, std::string>{{kKeyboard, kKeyboardId}, {kMouse, kMouseId}}));

  source_.plug("/dev/input/event8", {.vendor = 0x054c, .product = 0x0ce6, .uniq = "a1b2"});
  step(2s);
  EXPECT_FALSE(listener_.open_devices().contains("/dev/input/event8")) << "exactly 2 s is not yet due";
  step(2s + 1ms);
  EXPECT_EQ(listener_.open_devices().at("/dev/input/event8"), "evdev:054c:0ce6:a1b2:serial");

  source_.key("/dev/input/event8", 305, 1);
  EXPECT_EQ(step(2500ms), std::vector{event("evdev:054c:0ce6:a1b2:serial", 305, true)});

  // Rescans never open a device twice, so nothing is read twice.
  step(5s);
  step(8s);
  EXPECT_EQ(source_.opens(kKeyboard), 1);
  EXPECT_EQ(source_.opens("/dev/input/event8"), 1);
}

TEST_F(ListenerTest, ALostDeviceIsReportedOnceAndComesBackAtTheNextScan) {
  step(0s);
  source_.key(kMouse, 272, 1);
  source_.unplug(kMouse);
  // What was read before the loss still counts; the loss follows.
  EXPECT_EQ(step(10ms), std::vector{event(kMouseId, 272, true)});
  EXPECT_EQ(step(15ms), std::vector{lost(kMouseId)});
  EXPECT_FALSE(listener_.open_devices().contains(kMouse));
  EXPECT_TRUE(step(20ms).empty());

  // Lost with nothing held, too.
  source_.unplug(kKeyboard);
  EXPECT_EQ(step(30ms), std::vector{lost(kKeyboardId)});

  source_.plug(kMouse, {.vendor = 0x1234, .product = 0x0002, .name = "Mouse"});
  EXPECT_TRUE(step(1s).empty());
  step(2100ms);
  EXPECT_EQ(listener_.open_devices(), (std::unordered_map<std::string, std::string>{{kMouse, kMouseId}}));
  source_.key(kMouse, 273, 1);
  EXPECT_EQ(step(2200ms), std::vector{event(kMouseId, 273, true)});
}

TEST_F(ListenerTest, NodesThatCannotBeOpenedAreLeftOutSilently) {
  source_.plug("/dev/input/event1", {.name = "Not ours"}, false);
  EXPECT_TRUE(step(0s).empty());
  EXPECT_FALSE(listener_.open_devices().contains("/dev/input/event1"));
  EXPECT_EQ(list_devices(source_), (std::vector<DeviceInfo>{{kKeyboardId, "Keyboard", true}, {kMouseId, "Mouse", true}}));
}

TEST_F(ListenerTest, PollsEvery5MsWhileADeviceIsOpenAndOtherwiseWaitsForTheNextScan) {
  const auto at = [&](Listener::Clock::duration d) { return start_ + d; };
  step(0s);
  EXPECT_EQ(listener_.next_step(at(1s)), at(1s + 5ms)) << "devices open";
  source_.unplug(kKeyboard);
  source_.unplug(kMouse);
  step(1s);
  EXPECT_TRUE(listener_.open_devices().empty());
  EXPECT_EQ(listener_.next_step(at(1s)), at(2s + 1ms)) << "none open: the next scan, strictly after 2 s";
  EXPECT_EQ(listener_.next_step(at(3s)), at(3s)) << "a scan already due is not put off";
  source_.plug(kMouse, {.vendor = 0x1234, .product = 0x0002, .name = "Mouse"});
  step(2s + 1ms);
  EXPECT_EQ(listener_.next_step(at(2s + 1ms)), at(2s + 6ms)) << "the scan opened one";
}

TEST(DeviceList, InListingOrderWithTheNameFallback) {
  ScriptedSource source;
  source.plug("/dev/input/event9", {.vendor = 2, .product = 3});
  source.plug("/dev/input/event2", {.vendor = 1, .product = 1, .name = "Pedal", .phys = "usb-2/input0"});
  EXPECT_EQ(list_devices(source), (std::vector<DeviceInfo>{{"evdev:0002:0003::/dev/input/event9", "Input device", true},
                                                         {"evdev:0001:0001::usb-2/input0", "Pedal", true}}));
  EXPECT_EQ(base::json::to_compact(list_devices(source)),
            R"([{"id":"evdev:0002:0003::/dev/input/event9","name":"Input device","available":true},)"
            R"({"id":"evdev:0001:0001::usb-2/input0","name":"Pedal","available":true}])");
}

TEST(RunListener, SendsToTheChannelUntilStopped) {
  ScriptedSource source;
  source.plug(kKeyboard, {.vendor = 0x046d, .product = 0xc31c, .phys = "usb-1/input0"});
  auto [sender, receiver] = make_input_channel(4);
  std::jthread listener([&source, sender](std::stop_token stop) { run_listener(source, sender, stop); });
  while (source.opens(kKeyboard) == 0) std::this_thread::sleep_for(1ms);
  // More than the channel holds: the listener waits instead of dropping.
  for (std::uint16_t code = 1; code <= 10; ++code) source.key(kKeyboard, code, 1);
  for (std::uint16_t code = 1; code <= 10; ++code) EXPECT_EQ(receiver.receive(), event(kKeyboardId, code, true));
  listener.request_stop();
  listener.join();
  EXPECT_EQ(receiver.queued(), 0u);
}

TEST(RunListener, WithoutDevicesFindsOneAtTheNextScanAndStopsAtOnce) {
  ScriptedSource source;
  auto [sender, receiver] = make_input_channel(4);
  std::jthread listener([&source, sender](std::stop_token stop) { run_listener(source, sender, stop); });
  source.plug(kKeyboard, {.vendor = 0x046d, .product = 0xc31c, .phys = "usb-1/input0"});
  for (int i = 0; i < 500 && source.opens(kKeyboard) == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(source.opens(kKeyboard), 1) << "not found within 5 s";
  source.key(kKeyboard, 30, 1);
  EXPECT_EQ(receiver.receive(), event(kKeyboardId, 30, true));

  source.unplug(kKeyboard);
  EXPECT_EQ(receiver.receive(), lost(kKeyboardId));
  // Idle again, waiting for a scan seconds away: a stop must not wait for it.
  const auto asked = std::chrono::steady_clock::now();
  listener.request_stop();
  listener.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms) << "the stop waited for the next scan";
}

}  // namespace
}  // namespace zorvel::input_engine

#include <gtest/gtest.h>

#include "zorvel/input-engine/devices.h"

namespace zorvel::input_engine {
namespace {

TEST(DeviceId, FromWhatTheKernelReports) {
  struct Case {
    DeviceIdentity identity;
    const char* id;
  };
  const Case cases[] = {
      {{.vendor = 0x046d, .product = 0xc31c, .phys = "usb-0000:00:14.0-2/input0", .node = "/dev/input/event3"},
       "evdev:046d:c31c::usb-0000:00:14.0-2/input0"},
      {{.vendor = 0x054c, .product = 0x0ce6, .uniq = "a1b2", .phys = "usb-1/input0", .node = "/dev/input/event9"},
       "evdev:054c:0ce6:a1b2:serial"},
      {{.vendor = 0x1, .product = 0xABCD, .node = "/dev/input/event7"}, "evdev:0001:abcd::/dev/input/event7"},
      {{.uniq = "", .phys = "", .node = "/dev/input/event0"}, "evdev:0000:0000::/dev/input/event0"},
      {{.vendor = 0xffff, .product = 0xffff, .phys = "", .node = "/dev/input/event\xff"}, "evdev:ffff:ffff::unknown"},
      {{.node = "/dev/input/\xc0\xaf"}, "evdev:0000:0000::unknown"},  // an overlong form is not UTF-8
      {{.node = "/dev/input/é"}, "evdev:0000:0000::/dev/input/é"},
  };
  for (const auto& c : cases) EXPECT_EQ(device_id(c.identity), c.id) << c.identity.node;
}

TEST(DeviceId, NameFallsBackWhenNoneIsReported) {
  EXPECT_EQ(device_name({.name = "Foot pedal"}), "Foot pedal");
  EXPECT_EQ(device_name({.name = ""}), "Input device");
  EXPECT_EQ(device_name({}), "Input device");
}

TEST(DeviceId, DeviceInfoJsonKeepsItsKeyOrder) {
  const DeviceInfo info{.id = "evdev:0001:0002::x", .name = "Pad \"one\"", .available = true};
  EXPECT_EQ(base::json::to_compact(info), R"({"id":"evdev:0001:0002::x","name":"Pad \"one\"","available":true})");
}

}  // namespace
}  // namespace zorvel::input_engine

#include "zorvel/domain/ptt.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zorvel::domain {
namespace {

const base::Uuid kAlpha = *base::Uuid::parse("11111111-1111-4111-8111-111111111111");
const base::Uuid kBravo = *base::Uuid::parse("22222222-2222-4222-8222-222222222222");
const std::string kKey = "evdev:046d:c31c::usb-1/input0:59";

Ptt on(const base::Uuid& network, std::string owner = "screen") { return Ptt{.owner = owner, .target = network}; }

// What an operation answered: the press result as text ("A", "B", "none",
// "refused"), or "-" for the operations without a result.
std::string answer(const std::expected<std::optional<base::Uuid>, PressRefused>& result) {
  if (!result) return "refused";
  if (!*result) return "none";
  return **result == kAlpha ? "A" : "B";
}

TEST(Ptt, StartsIdle) {
  const Ptt ptt;
  EXPECT_FALSE(ptt.owner);
  EXPECT_FALSE(ptt.target);
  EXPECT_FALSE(ptt.active());
}

TEST(Ptt, Operations) {
  constexpr bool kToggle = true, kHold = false, kAllowed = true, kDenied = false;
  struct Case {
    const char* what;
    Ptt before;
    std::function<std::string(Ptt&)> operation;
    std::string answer;
    Ptt after;
  };
  auto press = [](std::string source, const base::Uuid& network, bool toggle, bool allowed) {
    return [=](Ptt& p) { return answer(p.press(source, network, toggle, allowed)); };
  };
  auto release = [](std::string source, bool toggle) {
    return [=](Ptt& p) {
      p.release(source, toggle);
      return std::string("-");
    };
  };
  auto stop = [](Ptt& p) {
    p.stop();
    return std::string("-");
  };
  auto revoke = [](const base::Uuid& network) {
    return [=](Ptt& p) {
      p.revoke(network);
      return std::string("-");
    };
  };
  const Case cases[] = {
      {"hold: idle press starts", Ptt{}, press("screen", kAlpha, kHold, kAllowed), "A", on(kAlpha)},
      {"hold: a device key starts as its owner", Ptt{}, press(kKey, kBravo, kHold, kAllowed), "B", on(kBravo, kKey)},
      {"hold: idle press refused", Ptt{}, press("screen", kAlpha, kHold, kDenied), "refused", Ptt{}},
      {"hold: a press on another network keeps the running one", on(kAlpha), press(kKey, kBravo, kHold, kAllowed), "A",
       on(kAlpha)},
      {"hold: a second press of the owner changes nothing", on(kAlpha), press("screen", kAlpha, kHold, kAllowed), "A",
       on(kAlpha)},
      {"hold: a refused press while transmitting", on(kAlpha), press(kKey, kBravo, kHold, kDenied), "refused",
       on(kAlpha)},
      {"hold: the owner's release ends it", on(kAlpha), release("screen", kHold), "-", Ptt{}},
      {"hold: another source's release leaves it", on(kAlpha), release(kKey, kHold), "-", on(kAlpha)},
      {"hold: a source differing only in the key code", on(kAlpha, kKey), release(kKey + "0", kHold), "-",
       on(kAlpha, kKey)},
      {"hold: release while idle", Ptt{}, release("screen", kHold), "-", Ptt{}},
      {"toggle: idle press starts", Ptt{}, press("screen", kAlpha, kToggle, kAllowed), "A", on(kAlpha)},
      {"toggle: the same network stops", on(kAlpha), press(kKey, kAlpha, kToggle, kAllowed), "none", Ptt{}},
      {"toggle: another network takes over, with its source", on(kAlpha), press(kKey, kBravo, kToggle, kAllowed), "B",
       on(kBravo, kKey)},
      {"toggle: a refused press does not stop a transmission", on(kAlpha), press("screen", kAlpha, kToggle, kDenied),
       "refused", on(kAlpha)},
      {"toggle: releases are ignored, even the owner's", on(kAlpha), release("screen", kToggle), "-", on(kAlpha)},
      {"stop while transmitting", on(kAlpha, kKey), stop, "-", Ptt{}},
      {"stop while idle", Ptt{}, stop, "-", Ptt{}},
      {"revoke the target", on(kAlpha), revoke(kAlpha), "-", Ptt{}},
      {"revoke another network", on(kAlpha), revoke(kBravo), "-", on(kAlpha)},
      {"revoke while idle", Ptt{}, revoke(kAlpha), "-", Ptt{}},
  };
  for (const auto& c : cases) {
    Ptt ptt = c.before;
    EXPECT_EQ(c.operation(ptt), c.answer) << c.what;
    EXPECT_EQ(ptt, c.after) << c.what;
    EXPECT_EQ(ptt.owner.has_value(), ptt.target.has_value()) << c.what;
  }
}

TEST(Ptt, HoldScreenThenKeyOnAnotherNetwork) {
  Ptt ptt;
  ASSERT_TRUE(ptt.press("screen", kAlpha, false, true));
  EXPECT_EQ(answer(ptt.press(kKey, kBravo, false, true)), "A");
  ptt.release(kKey, false);
  EXPECT_EQ(ptt, on(kAlpha));
  ptt.release("screen", false);
  EXPECT_EQ(ptt, Ptt{});
}

}  // namespace
}  // namespace zorvel::domain

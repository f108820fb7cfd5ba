#include "zorvel/domain/ptt.h"

#include <gtest/gtest.h>

namespace zorvel::domain {
namespace {

const base::Uuid kAlpha = *base::Uuid::parse("11111111-1111-4111-8111-111111111111");
const base::Uuid kBravo = *base::Uuid::parse("22222222-2222-4222-8222-222222222222");

Ptt transmitting_on(const base::Uuid& network) { return Ptt{.owner = "screen", .target = network}; }

TEST(Ptt, StartsIdle) {
  const Ptt ptt;
  EXPECT_FALSE(ptt.owner);
  EXPECT_FALSE(ptt.target);
  EXPECT_FALSE(ptt.active());
}

TEST(Ptt, StopAndRevoke) {
  struct Case {
    const char* what;
    Ptt before;
    void (*operation)(Ptt&);
    Ptt after;
  };
  const Case cases[] = {
      {"stop while transmitting", transmitting_on(kAlpha), [](Ptt& p) { p.stop(); }, Ptt{}},
      {"stop while idle", Ptt{}, [](Ptt& p) { p.stop(); }, Ptt{}},
      {"revoke the target", transmitting_on(kAlpha), [](Ptt& p) { p.revoke(kAlpha); }, Ptt{}},
      {"revoke another network", transmitting_on(kAlpha), [](Ptt& p) { p.revoke(kBravo); }, transmitting_on(kAlpha)},
      {"revoke while idle", Ptt{}, [](Ptt& p) { p.revoke(kAlpha); }, Ptt{}},
      {"revoke by a device owner", Ptt{.owner = "event3:30", .target = kBravo}, [](Ptt& p) { p.revoke(kBravo); },
       Ptt{}},
  };
  for (const auto& c : cases) {
    Ptt ptt = c.before;
    c.operation(ptt);
    EXPECT_EQ(ptt, c.after) << c.what;
    EXPECT_EQ(ptt.owner.has_value(), ptt.target.has_value()) << c.what;
  }
}

}  // namespace
}  // namespace zorvel::domain

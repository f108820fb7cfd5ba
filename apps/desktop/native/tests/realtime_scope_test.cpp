// Which refreshes a realtime notice starts.
#include "tasks/realtime_scope.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorvel::desktop {
namespace {

constexpr RefreshScope kNone{};
constexpr RefreshScope kGeneral{.general = true};
constexpr RefreshScope kRadio{.radio = true};
constexpr RefreshScope kBoth{.general = true, .radio = true};

std::string text(RefreshScope scope) {
  return std::string(scope.general ? "general" : "-") + "/" + (scope.radio ? "radio" : "-");
}

TEST(RealtimeRefreshScope, EveryKindAndChangeKind) {
  struct Case {
    std::string kind;
    std::optional<std::string> change_kind;
    RefreshScope expected;
  };
  const std::vector<Case> cases = {
      {"state.resync", std::nullopt, kBoth},
      {"state.resync", "radio_playback", kBoth},
      {"state.resync", "", kBoth},
      {"state.changed", std::nullopt, kBoth},
      {"state.changed", "radio_playback", kRadio},
      {"state.changed", "", kNone},
      {"state.changed", "state.changed", kNone},
      {"radio_", std::nullopt, kRadio},
      {"radio_station_update", std::nullopt, kRadio},
      {"x", "radio_takeover", kRadio},
      {"network_update", std::nullopt, kBoth},
      {"x", "network_update", kBoth},
      {"resource_delete", std::nullopt, kBoth},
      {"network_", std::nullopt, kGeneral},
      {"network_create", std::nullopt, kGeneral},
      {"network_update_extra", std::nullopt, kGeneral},
      {"operation_start", std::nullopt, kGeneral},
      {"membership_role", std::nullopt, kGeneral},
      {"participant_joined", std::nullopt, kGeneral},
      {"manager_added", std::nullopt, kGeneral},
      {"group_renamed", std::nullopt, kGeneral},
      {"discord_roles_synced", std::nullopt, kGeneral},
      {"open_zorvel_created", std::nullopt, kGeneral},
      {"emergency", std::nullopt, kGeneral},
      {"radio_play", "emergency", kGeneral},  // change_kind alone decides
      {"network_update", "unknown", kNone},
      {"membership_role", "", kNone},
      {"emergency_drill", std::nullopt, kNone},
      {"Network_create", std::nullopt, kNone},  // case-sensitive
      {"STATE.RESYNC", std::nullopt, kNone},
      {"discord_role", std::nullopt, kNone},
      {"", std::nullopt, kNone},
      {"ping", std::nullopt, kNone},
  };
  for (const auto& c : cases) {
    const auto scope = realtime_refresh_scope(
        c.kind, c.change_kind ? std::optional<std::string_view>(*c.change_kind) : std::nullopt);
    EXPECT_EQ(text(scope), text(c.expected)) << "kind \"" << c.kind << "\" change_kind "
                                             << (c.change_kind ? "\"" + *c.change_kind + "\"" : "absent");
  }
}

TEST(RealtimeRefreshScope, NoticesAreReadLeniently) {
  struct Case {
    std::string text;
    std::optional<RefreshScope> expected;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"network_create"})", kGeneral},
      {R"({"kind":"state.changed","change_kind":"radio_x","data":{"ignored":true}})", kRadio},
      {R"({"kind":"state.changed","change_kind":7})", kBoth},  // a non-string change kind is absent
      {R"({"kind":5,"change_kind":"membership_x"})", kGeneral},
      {R"({"kind":["network_x"]})", kNone},
      {R"({})", kNone},
      {R"([1,2])", kNone},
      {R"("state.resync")", kNone},
      {"null", kNone},
      {"not json", std::nullopt},
      {R"({"kind":"network_x")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto scope = read_notice(c.text);
    ASSERT_EQ(scope.has_value(), c.expected.has_value()) << c.text;
    if (scope) {
      EXPECT_EQ(text(*scope), text(*c.expected)) << c.text;
    }
  }
}

}  // namespace
}  // namespace zorvel::desktop

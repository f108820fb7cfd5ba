#include "bridge_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_message.h"

namespace zorvel::webshell::detail {
namespace {

TEST(BridgePartsTest, PartsJoinUpToTheLimitAndLongerMessagesAreRefused) {
  const std::string half(kMaxBridgeMessageBytes / 2, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    std::expected<std::vector<std::string>, std::string> taken;
  };
  const Case cases[] = {
      {"none", {}, std::vector<std::string>{}},
      {"in order", {"{\"com", "mand\":", "\"echo\"}"}, std::vector<std::string>{"{\"com", "mand\":", "\"echo\"}"}},
      {"exactly the limit", {half, half}, std::vector<std::string>{half, half}},
      {"one byte over", {half, half, "x"}, std::unexpected(too_large_refusal())},
      {"parts after the overflow are dropped too", {half, half, "x", "y"}, std::unexpected(too_large_refusal())},
  };
  for (const auto& c : cases) {
    BridgeParts parts;
    for (const auto& part : c.parts) parts.add(part);
    EXPECT_EQ(parts.take(), c.taken) << c.name;
    parts.add("next");
    EXPECT_EQ(parts.take(), std::vector<std::string>{"next"}) << c.name << ": the next message starts afresh";
  }
}

TEST(BridgePartsTest, ClearedPartsLeaveNothingForTheNextMessage) {
  BridgeParts parts;
  parts.add(std::string(kMaxBridgeMessageBytes, 'x'));
  parts.add("x");
  parts.clear();
  parts.add("{}");
  EXPECT_EQ(parts.take(), std::vector<std::string>{"{}"});
}

}  // namespace
}  // namespace zorvel::webshell::detail

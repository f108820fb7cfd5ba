#include "zorvel/domain/ptt_mode.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zorvel::domain {
namespace {

namespace json = base::json;

TEST(PttMode, ReadsTheTwoNamesAsStringsOrOneKeyObjects) {
  struct Case {
    std::string_view input;
    std::string_view expected;  // written form, or "!" and the error code
  };
  const Case cases[] = {
      {R"("HOLD")", R"("HOLD")"},
      {R"("TOGGLE")", R"("TOGGLE")"},
      {R"("hold")", "!invalid_value"},
      {R"("Toggle")", "!invalid_value"},
      {R"(" HOLD")", "!invalid_value"},
      {R"("")", "!invalid_value"},
      {"0", "!invalid_type"},
      {"null", "!invalid_type"},
      {R"({"HOLD":null})", R"("HOLD")"},
      {R"({"TOGGLE":null})", R"("TOGGLE")"},
      {R"({"TOGGLE":0})", "!invalid_value"},
      {R"({"TOGGLE":{}})", "!invalid_value"},
      {R"({"toggle":null})", "!invalid_value"},
      {R"({})", "!invalid_value"},
      {R"({"HOLD":null,"TOGGLE":null})", "!invalid_value"},
      {R"(["TOGGLE"])", "!invalid_type"},
  };
  for (const auto& c : cases) {
    const auto mode = json::read<PttMode>(*json::parse(c.input));
    EXPECT_EQ(mode ? json::to_compact(*mode) : "!" + mode.error().code, c.expected) << c.input;
  }
}

TEST(PttMode, RefusalNamesTheAcceptedValues) {
  const auto mode = json::read<PttMode>(*json::parse(R"("PUSH")"));
  ASSERT_FALSE(mode.has_value());
  EXPECT_EQ(mode.error().message, R"(invalid value: found string "PUSH", expected one of "HOLD", "TOGGLE")");
}

}  // namespace
}  // namespace zorvel::domain

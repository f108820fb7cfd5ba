// The page's `api` command: the gateway's answer as the page receives it.
#include "commands/backend_commands.h"

#include <gtest/gtest.h>

#include "backend_fixture.h"

namespace zorvel::desktop {
namespace {

using testing::BackendFixture;
using nlohmann::json;

class ApiCommand : public BackendFixture {
 protected:
  CommandResult api(std::string path, std::string method, std::optional<base::json::Value> body = std::nullopt) {
    return run(backend_commands::api(native_, std::move(path), std::move(method), std::move(body)));
  }
};

TEST_F(ApiCommand, AnswersTheBackendsJsonOrItsCode) {
  struct Case {
    std::string path;
    const char* method;
    std::optional<json> body;
    std::string answer;  // "!" and the code for a failure
  };
  const std::vector<Case> cases = {
      {"/api/v1/version", "GET", std::nullopt, R"({"minimum_client_version":"0.1.0"})"},
      {"/api/v1/open-zorvel/nope", "GET", json(nullptr), "!not_found"},
      {"/api/v1/telemetry", "POST", json{{"b", 1}, {"a", 2}}, R"({"accepted":true})"},
      {"/auth/session/refresh", "POST", json::object(), "!invalid_request"},
      {"/api/v1/%2e%2e/auth/session/refresh", "POST", json::object(), "!invalid_request"},
      {"/api/v1/version", "OPTIONS", std::nullopt, "!invalid_request"},
  };
  for (const auto& c : cases) {
    const auto answer = api(c.path, c.method, c.body);
    EXPECT_EQ(answer ? *answer : "!" + answer.error().code, c.answer) << c.method << " " << c.path;
  }
  const auto record = double_->requests();
  ASSERT_EQ(record.size(), 3u) << "refused calls send nothing";
  EXPECT_EQ(record[1].body, "") << "a null body is no body";
  EXPECT_EQ(record[2].body, R"({"a":2,"b":1})");
}

}  // namespace
}  // namespace zorvel::desktop

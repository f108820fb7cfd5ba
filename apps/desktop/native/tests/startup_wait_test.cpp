#include "commands/startup_wait.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "commands/store_migration.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  std::optional<std::expected<void, base::Error>> result;
  int checks = 0;
};

Outcome run_wait(std::function<bool(int)> registered_at_check, WaitPolicy policy) {
  boost::asio::io_context io;
  Outcome outcome;
  boost::asio::co_spawn(
      io, wait_for_native([&] { return registered_at_check(++outcome.checks); }, policy),
      [&](std::exception_ptr, std::expected<void, base::Error> r) { outcome.result = r; });
  io.run();
  return outcome;
}

TEST(WaitForNative, AnswersOnTheFirstCheckWhenAlreadyThere) {
  const auto started = std::chrono::steady_clock::now();
  auto outcome = run_wait([](int) { return true; }, {});
  ASSERT_TRUE(outcome.result);
  EXPECT_TRUE(outcome.result->has_value());
  EXPECT_EQ(outcome.checks, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 40ms);
}

TEST(WaitForNative, StateThatAppearsLaterIsSeenOnTheNextCheck) {
  auto outcome = run_wait([](int check) { return check == 4; }, {});
  ASSERT_TRUE(outcome.result);
  EXPECT_TRUE(outcome.result->has_value());
  EXPECT_EQ(outcome.checks, 4);
}

TEST(WaitForNative, GivesUpAfterEveryAttemptAndItsWait) {
  auto outcome = run_wait([](int) { return false; }, {.attempts = 5, .interval = 1ms});
  ASSERT_TRUE(outcome.result);
  ASSERT_FALSE(outcome.result->has_value());
  EXPECT_EQ(outcome.result->error(), "native_startup_timeout");
  EXPECT_EQ(outcome.checks, 5);
}

TEST(UnsupportedCommands, AnswerTheirFixedCodes) {
  EXPECT_EQ(open_microphone_settings().error(), "microphone_settings_unavailable");
  EXPECT_EQ(store_migration::status_json(), R"({"phase":"unsupported"})");
  EXPECT_EQ(store_migration::unavailable().error(), "store_migration_unavailable");
  EXPECT_EQ(store_migration::ready({}).error(), "store_migration_unavailable");
  EXPECT_EQ(store_migration::ready({.text = "import_pending"}).error(), "import_pending");
}

}  // namespace
}  // namespace zorvel::desktop

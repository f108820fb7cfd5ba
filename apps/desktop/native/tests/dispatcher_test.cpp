#include "dispatcher.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "native.h"
#include "store_migration.h"

namespace zorvel::desktop {
namespace {

class FakeHost final : public CommandHost {
public:
  std::shared_ptr<Native> state;
  std::shared_ptr<store_migration::ProfileImport> slot = std::make_shared<store_migration::ProfileImport>();
  boost::asio::io_context io;

  std::shared_ptr<Native> native() override { return state; }
  std::shared_ptr<store_migration::ProfileImport> profile_import() override { return slot; }
  void spawn(boost::asio::awaitable<void> task) override {
    boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
  }
};

struct Replies {
  std::vector<std::string> resolved;
  std::vector<std::string> rejected;
  size_t count() const { return resolved.size() + rejected.size(); }
};

CommandCall call(std::string command, Replies& replies, std::string payload = "{}") {
  return CommandCall{
      .command = std::move(command),
      .payload_json = std::move(payload),
      .resolve = [&replies](std::string json) { replies.resolved.push_back(std::move(json)); },
      .reject = [&replies](std::string json) { replies.rejected.push_back(std::move(json)); },
  };
}

TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  auto host = std::make_shared<FakeHost>();
  for (const char* name : {"Mute", "mute ", "", "overlay_", "plugin:window|minimize"}) {
    Replies replies;
    EXPECT_FALSE(invoke_handler(host, call(name, replies))) << name;
    host->io.run();
    host->io.restart();
    EXPECT_EQ(replies.count(), 0u) << name;
  }
}

TEST(Dispatcher, CommandsNeedingNativeBeforeItExistsAnswerTheStateText) {
  auto host = std::make_shared<FakeHost>();
  for (const char* name : {"preferences", "ptt", "save_preferences", "store_migration_begin", "overlay"}) {
    Replies replies;
    ASSERT_TRUE(invoke_handler(host, call(name, replies))) << name;
    host->io.run();
    host->io.restart();
    ASSERT_EQ(replies.rejected.size(), 1u) << name;
    EXPECT_EQ(replies.count(), 1u);
    EXPECT_EQ(replies.rejected[0], "\"" + state_unavailable_message(name) + "\"");
    EXPECT_NE(replies.rejected[0].find(name), std::string::npos);
  }
}

TEST(Dispatcher, CommandsWithoutNativeWorkAtAnyTime) {
  auto host = std::make_shared<FakeHost>();
  struct Case {
    const char* name;
    std::optional<std::string> resolved;
    std::optional<std::string> rejected;
  };
  const Case cases[] = {
      {"store_migration_status", R"({"phase":"unsupported"})", std::nullopt},
      {"store_migration_open_store", std::nullopt, R"("store_migration_unavailable")"},
      {"open_microphone_settings", std::nullopt, R"("microphone_settings_unavailable")"},
  };
  for (const auto& c : cases) {
    Replies replies;
    ASSERT_TRUE(invoke_handler(host, call(c.name, replies, R"({"any":1})")));
    host->io.run();
    host->io.restart();
    ASSERT_EQ(replies.count(), 1u) << c.name;
    if (c.resolved) EXPECT_EQ(replies.resolved.at(0), *c.resolved) << c.name;
    if (c.rejected) EXPECT_EQ(replies.rejected.at(0), *c.rejected) << c.name;
  }
}

TEST(Dispatcher, InlineCommandsAnswerBeforeReturning) {
  auto host = std::make_shared<FakeHost>();
  Replies replies;
  ASSERT_TRUE(invoke_handler(host, call("open_microphone_settings", replies)));
  EXPECT_EQ(replies.count(), 1u);  // no runtime pass needed
}

TEST(Dispatcher, WaitForNativeResolvesOnceTheStateIsRegistered) {
  auto host = std::make_shared<FakeHost>();
  Replies replies;
  ASSERT_TRUE(invoke_handler(host, call("wait_for_native", replies)));
  host->io.run_for(std::chrono::milliseconds(120));
  EXPECT_EQ(replies.count(), 0u);
  host->state = std::make_shared<Native>();
  host->io.run_for(std::chrono::milliseconds(200));
  ASSERT_EQ(replies.resolved.size(), 1u);
  EXPECT_EQ(replies.resolved[0], "null");
  EXPECT_EQ(replies.count(), 1u);
}

TEST(Dispatcher, StoreMigrationReadyAnswersTheSlot) {
  auto host = std::make_shared<FakeHost>();
  host->state = std::make_shared<Native>();
  Replies replies;
  invoke_handler(host, call("store_migration_ready", replies));
  host->io.run();
  ASSERT_EQ(replies.rejected.size(), 1u);
  EXPECT_EQ(replies.rejected[0], R"("store_migration_unavailable")");
}

}  // namespace
}  // namespace zorvel::desktop

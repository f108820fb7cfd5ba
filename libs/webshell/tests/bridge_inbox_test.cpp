#include "bridge_inbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvel::webshell::detail {
namespace {

std::string echo(std::string_view args) { return R"({"command":"echo","args":)" + std::string(args) + "}"; }
std::string long_echo(char fill) {
  return echo(R"({"pad":")" + std::string(kOffThreadParseBytes, fill) + R"("})");
}

// The worker and the GTK thread stood in for by two queues run by hand.
struct Threads {
  std::vector<BridgeInbox::Job> worker;
  std::vector<BridgeInbox::Job> gtk;
  static void run(std::vector<BridgeInbox::Job>& queue) {
    auto jobs = std::move(queue);
    queue.clear();
    for (auto& job : jobs) job();
  }
};

TEST(BridgeInboxTest, MessagesAreDeliveredInTheirOrderWhateverTheirSize) {
  Threads threads;
  BridgeInbox inbox([&](BridgeInbox::Job job) { threads.worker.push_back(std::move(job)); },
                    [&](BridgeInbox::Job job) { threads.gtk.push_back(std::move(job)); });
  std::vector<std::string> delivered;
  const auto record = [&](std::string name) {
    return [&delivered, name](BridgeInbox::Parsed parsed) {
      delivered.push_back(name + (parsed ? " " + parsed->command : " refused"));
    };
  };

  inbox.receive(echo("{}"), record("short"));
  EXPECT_EQ(delivered, std::vector<std::string>{"short echo"}) << "a short message with none waiting goes at once";

  inbox.receive(long_echo('a'), record("long"));
  inbox.receive(echo("{}"), record("after long"));
  inbox.receive("not json", record("bad after long"));
  inbox.receive(std::string(kMaxBridgeMessageBytes + 1, ' '), record("too large"));
  EXPECT_EQ(delivered.size(), 1u) << "nothing passes a message still being parsed";
  ASSERT_EQ(threads.worker.size(), 1u) << "only the long text goes to the worker";
  EXPECT_TRUE(threads.gtk.empty());

  Threads::run(threads.worker);
  EXPECT_EQ(delivered.size(), 1u) << "the result comes back through the GTK thread";
  Threads::run(threads.gtk);
  EXPECT_EQ(delivered,
            (std::vector<std::string>{"short echo", "long echo", "after long echo", "bad after long refused",
                                      "too large refused"}));

  // Two long ones whose parses finish in the other order.
  delivered.clear();
  inbox.receive(long_echo('b'), record("first"));
  inbox.receive(long_echo('c'), record("second"));
  ASSERT_EQ(threads.worker.size(), 2u);
  threads.worker[1]();
  Threads::run(threads.gtk);
  EXPECT_TRUE(delivered.empty());
  threads.worker[0]();
  threads.worker.clear();
  Threads::run(threads.gtk);
  EXPECT_EQ(delivered, (std::vector<std::string>{"first echo", "second echo"}));
}

TEST(BridgeInboxTest, MessagesInPartsAreJoinedOnTheWorkerAndKeepTheirPlace) {
  Threads threads;
  BridgeInbox inbox([&](BridgeInbox::Job job) { threads.worker.push_back(std::move(job)); },
                    [&](BridgeInbox::Job job) { threads.gtk.push_back(std::move(job)); });
  std::vector<std::string> delivered;
  const auto record = [&](BridgeInbox::Parsed parsed) {
    delivered.push_back(parsed ? parsed->command + " " + parsed->args_json : parsed.error());
  };

  inbox.receive_parts({R"({"command":"ec)", R"(ho","args":{"n":1}})"}, record);
  inbox.receive(echo("{}"), record);
  inbox.receive_parts({R"({"command":)"}, record);
  EXPECT_TRUE(delivered.empty());
  ASSERT_EQ(threads.worker.size(), 2u) << "the short one between them is parsed at once";
  Threads::run(threads.worker);
  Threads::run(threads.gtk);
  EXPECT_EQ(delivered, (std::vector<std::string>{R"(echo {"n":1})", "echo {}",
                                                 "malformed bridge message: not JSON text"}));
}

}  // namespace
}  // namespace zorvel::webshell::detail

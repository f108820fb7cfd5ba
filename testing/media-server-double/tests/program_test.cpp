// The double as a program: its ready line, its token minting and its stdin
// control channel.
#include <boost/process.hpp>
#include <gtest/gtest.h>

#include "raw_client.h"

namespace zorvel::media_double {
namespace {

namespace bp = boost::process;
using testing::RawClient;
using Case = signal::SignalResponse::MessageCase;

std::string mint(const std::vector<std::string>& args) {
  bp::ipstream out;
  bp::child child(ZORVEL_MEDIA_DOUBLE_PROGRAM, "token", bp::args(args), bp::env["ZORVEL_MEDIA_DOUBLE_SECRET"] = "",
                  bp::std_out > out, bp::std_err > bp::null);
  std::string token;
  std::getline(out, token);
  child.wait();
  return child.exit_code() == 0 ? token : "";
}

TEST(DoubleProgram, ServesAndTakesControlCommandsOnStdin) {
  bp::ipstream out;
  bp::opstream in;
  bp::child child(ZORVEL_MEDIA_DOUBLE_PROGRAM, "--secret", "program-secret", "--ping-interval", "3", bp::std_out > out,
                  bp::std_in < in, bp::std_err > bp::null);
  std::string ready;
  ASSERT_TRUE(std::getline(out, ready));
  ASSERT_TRUE(ready.starts_with("listening 127.0.0.1:")) << ready;
  const auto port = static_cast<std::uint16_t>(std::stoi(ready.substr(ready.rfind(':') + 1)));

  const std::string token = mint({"--secret", "program-secret", "--room", "r", "--identity", "alice", "--ttl", "60"});
  ASSERT_FALSE(token.empty());
  RawClient alice;
  ASSERT_EQ(alice.connect(port, "/rtc?access_token=" + token + "&auto_subscribe=1"), 101);
  auto join = alice.expect(Case::kJoin);
  ASSERT_TRUE(join);
  EXPECT_EQ(join->join().ping_interval(), 3);

  in << "list" << std::endl;
  std::string reply;
  ASSERT_TRUE(std::getline(out, reply));
  EXPECT_TRUE(reply.starts_with("ok [")) << reply;
  EXPECT_NE(reply.find("\"identity\":\"alice\""), std::string::npos) << reply;
  in << "nonsense" << std::endl;
  ASSERT_TRUE(std::getline(out, reply));
  EXPECT_EQ(reply, "error unknown command nonsense");

  in << "quit" << std::endl;
  child.wait();
  EXPECT_EQ(child.exit_code(), 0);
  EXPECT_TRUE(alice.wait_end());
}

TEST(DoubleProgram, RefusesToStartWithoutASecretOrWithBadArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--secret", "s", "--port", "70000"},
      {"--secret", "s", "--ping-timeout", "0"},
      {"--secret"},
      {"stray"},
  };
  for (const auto& args : cases) {
    bp::child child(ZORVEL_MEDIA_DOUBLE_PROGRAM, bp::args(args), bp::env["ZORVEL_MEDIA_DOUBLE_SECRET"] = "",
                    bp::std_in < bp::null, bp::std_out > bp::null, bp::std_err > bp::null);
    child.wait();
    EXPECT_NE(child.exit_code(), 0) << (args.empty() ? "(none)" : args[0]);
  }
  EXPECT_TRUE(mint({"--room", "r", "--identity", "i"}).empty());  // no secret
}

}  // namespace
}  // namespace zorvel::media_double

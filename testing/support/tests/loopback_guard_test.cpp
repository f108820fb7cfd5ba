// The guard every desktop session preloads: loopback passes, anything else
// is refused, listed, and fails the test that let it happen.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "zorvel/testing/desktop_session.h"

namespace zorvel::testing {
namespace {

// bash's /dev/tcp and Python's sockets go through the calls the guard wraps;
// 192.0.2.1 and 2001:db8::1 are documentation addresses nobody answers.
std::string attempt(const DesktopSession& session, const std::string& script) {
  Process::Options options;
  options.env = session.env();
  auto shell = Process::start({"bash", "-c", script + " && echo passed || echo refused"}, options);
  if (!shell) return "not started";
  shell->wait(std::chrono::seconds(20));
  return shell->stdout_text();
}

// A session in which loopback passes and three other addresses are refused
// and listed; its end then fails the running test.
void refused_under_a_session() {
  auto session = DesktopSession::start("zorvel-guard");
  ASSERT_TRUE(session);
  EXPECT_EQ(attempt(*session, "exec 3<>/dev/tcp/127.0.0.1/9"), "refused\n") << "loopback: nothing listens";
  EXPECT_EQ(attempt(*session, "python3 -c \"import socket; socket.getaddrinfo('localhost', 9)\""), "passed\n");
  EXPECT_TRUE(session->outside_connections().empty());
  struct Case {
    const char* script;
    const char* listed;
  };
  const Case cases[] = {
      {"exec 3<>/dev/tcp/192.0.2.1/443", "connect 192.0.2.1 port 443"},
      {"exec 3<>/dev/tcp/2001:db8::1/80", "connect 2001:db8::1 port 80"},
      // A datagram socket may be connected anywhere; what it sends is refused.
      {"python3 -c \"import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
       "s.connect(('192.0.2.1', 53)); s.send(b'x')\"",
       "send 192.0.2.1 port 53"},
      {"python3 -c \"import socket; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b'x', ('192.0.2.1', 53))\"",
       "sendto 192.0.2.1 port 53"},
      // The resolver's own packets leave from inside the C library: the name is refused.
      {"python3 -c \"import socket; socket.getaddrinfo('updates.example.net', 443)\"", "look up updates.example.net"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attempt(*session, c.script), "refused\n") << c.script;
    const auto listed = session->outside_connections();
    ASSERT_FALSE(listed.empty()) << c.script;
    EXPECT_NE(listed.back().find(c.listed), std::string::npos) << listed.back();
    EXPECT_NE(listed.back().find(" (pid "), std::string::npos) << "names the process: " << listed.back();
  }
}

TEST(LoopbackGuard, RefusesListsAndFailsEveryAddressButLoopback) {
  if (!have_tool("Xvfb")) GTEST_SKIP() << "needs Xvfb";
  EXPECT_NONFATAL_FAILURE(refused_under_a_session(), "tried to reach outside the machine");
}

}  // namespace
}  // namespace zorvel::testing

// Where the chat client's socket is looked for, and which sockets are used.
#include "presence/socket_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "presence_fixture.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop::presence {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

TEST(PresenceSocketSearch, DirectoriesInOrderEachOnce) {
  const std::string flatpak = "/app/com.discordapp.Discord";
  struct Case {
    std::map<std::string, std::string> env;
    Strings expected;
  };
  const Case cases[] = {
      {{}, {"/tmp"}},
      {{{"XDG_RUNTIME_DIR", "/run/user/5"}, {"TMPDIR", "/a"}, {"TMP", "/b"}, {"TEMP", "/c"}},
       {"/run/user/5", "/a", "/b", "/c", "/tmp", "/run/user/5" + flatpak}},
      {{{"TMPDIR", "/a"}, {"TMP", "/a"}, {"TEMP", "/a/"}}, {"/a", "/tmp"}},
      {{{"TMPDIR", ""}, {"TMP", "/b"}, {"XDG_RUNTIME_DIR", ""}}, {"/b", "/tmp"}},
      {{{"TMPDIR", "/tmp"}, {"TEMP", "/tmp/"}}, {"/tmp"}},
      {{{"XDG_RUNTIME_DIR", "/r"}, {"TMP", "/r"}}, {"/r", "/tmp", "/r" + flatpak}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(candidate_directories(env_of(c.env)), c.expected) << ::testing::PrintToString(c.env);
  }
}

class PresenceSocketSearchTest : public ::testing::Test {
 protected:
  // Which of `peers` the search connects to: its index in the list, -1 for none.
  int chosen(const std::map<std::string, std::string>& env, const std::vector<ChatIpcPeer*>& peers) {
    auto rpc = finish(runtime_, connect_unix(env_of(env)));
    if (!rpc) {
      EXPECT_EQ(rpc.error().code, "not_found");
      EXPECT_EQ(rpc.error().message, "Discord IPC unavailable");
      return -1;
    }
    auto fresh = [&](ChatIpcPeer* peer) { return peer->connections() > seen_[peer]; };
    zorvel::testing::eventually([&] { return std::any_of(peers.begin(), peers.end(), fresh); }, 5s, 5ms);
    int found = -1;
    for (std::size_t i = 0; i < peers.size(); ++i) {
      if (fresh(peers[i])) {
        EXPECT_EQ(found, -1) << "one connection only";
        found = static_cast<int>(i);
      }
      seen_[peers[i]] = peers[i]->connections();
    }
    return found;
  }

  base::Runtime runtime_{base::Runtime::Options{.threads = 2}};
  TempDir dir_{"zorvel-search"};
  std::map<ChatIpcPeer*, int> seen_;
};

TEST_F(PresenceSocketSearchTest, TheFirstSocketInDirectoryThenNumberOrderIsUsed) {
  const std::string a = dir_.sub("a"), b = dir_.sub("b"), c = dir_.sub("c");
  const std::string app = dir_.sub("a/app/com.discordapp.Discord");
  auto b9 = start_peer({.directory = b, .index = 9});
  auto c0 = start_peer({.directory = c, .index = 0});
  auto a7 = start_peer({.directory = a, .index = 7});
  auto a3 = start_peer({.directory = a, .index = 3});
  auto flat = start_peer({.directory = app, .index = 0});
  const std::vector<ChatIpcPeer*> peers = {b9.get(), c0.get(), a7.get(), a3.get(), flat.get()};

  struct Case {
    std::map<std::string, std::string> env;
    int expected;
  };
  const Case cases[] = {
      {{{"TMPDIR", b}, {"TMP", c}}, 0},           // the directory counts before the number
      {{{"TMPDIR", c}, {"TMP", b}}, 1},
      {{{"TEMP", a}, {"TMP", b}}, 0},              // TMP before TEMP
      {{{"TEMP", a}}, 3},                          // within one directory the lower number
      {{{"TMPDIR", ""}, {"TMP", c}}, 1},
      {{{"XDG_RUNTIME_DIR", a}, {"TMPDIR", b}}, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen(c.env, peers), c.expected) << ::testing::PrintToString(c.env);

  // The Flatpak directory comes last, and only with a runtime directory.
  a3.reset();
  a7.reset();
  EXPECT_EQ(chosen({{"XDG_RUNTIME_DIR", a}}, peers), 4);
  EXPECT_EQ(chosen({{"TMPDIR", a}}, peers), -1);
  flat.reset();
  EXPECT_EQ(chosen({{"XDG_RUNTIME_DIR", a}, {"TMPDIR", dir_.sub("empty")}}, {b9.get(), c0.get()}), -1);
}

TEST_F(PresenceSocketSearchTest, ASocketOfAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as nobody";
  if (!zorvel::testing::have_tool("setpriv")) GTEST_SKIP() << "needs setpriv";
  // A shared directory as the temporary directories are: anybody may bind there.
  const std::string shared = dir_.sub("shared");
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(shared.c_str(), 01777);
  auto stranger = zorvel::testing::Process::start(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ZORVEL_CHAT_IPC_PEER, shared, "0"});
  ASSERT_TRUE(stranger);
  ASSERT_TRUE(zorvel::testing::eventually([&] { return stranger->stdout_text().starts_with("LISTENING"); }, 10s))
      << stranger->stderr_text();
  struct stat info {};
  ASSERT_EQ(::stat((shared + "/discord-ipc-0").c_str(), &info), 0);
  ASSERT_EQ(info.st_uid, 65534u);

  EXPECT_EQ(chosen({{"TMPDIR", shared}}, {}), -1) << "only another user's socket: none";
  auto own = start_peer({.directory = shared, .index = 1});
  EXPECT_EQ(chosen({{"TMPDIR", shared}}, {own.get()}), 0);
  auto rpc = finish(runtime_, connect_unix(env_of({{"TMPDIR", shared}})));
  ASSERT_TRUE(rpc);
  EXPECT_TRUE(finish(runtime_, rpc->handshake("1")));
  EXPECT_EQ(stranger->stdout_text().find("FRAME"), std::string::npos) << "nothing was sent to the stranger";
  stranger->kill_group(SIGTERM);
  stranger->wait(5s);
}

}  // namespace
}  // namespace zorvel::desktop::presence

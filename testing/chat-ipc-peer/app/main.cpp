// The chat client's IPC end on its own, for tests that need it in another
// process (run as another user) and for trying the program by hand:
//   zorvel-chat-ipc-peer <directory> [index]
// Prints "LISTENING <path>" once the socket exists, then one line per event
// (see ChatIpcPeer::Options::log) until it is killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "zorvel/testing/chat_ipc_peer.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <directory> [index]\n", argv[0]);
    return 2;
  }
  static std::mutex out;
  zorvel::testing::ChatIpcPeer::Options options;
  options.directory = argv[1];
  options.index = argc == 3 ? std::atoi(argv[2]) : 0;
  options.log = [](const std::string& line) {
    std::lock_guard lock(out);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  std::string why;
  auto peer = zorvel::testing::ChatIpcPeer::start(std::move(options), &why);
  if (!peer) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  {
    std::lock_guard lock(out);
    std::printf("LISTENING %s\n", peer->path().c_str());
    std::fflush(stdout);
  }
  for (;;) ::pause();
}

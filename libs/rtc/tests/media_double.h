#pragma once
// The media-server double as a child process: started on a free loopback
// port, driven through its control lines, stopped with the fixture.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zorvel::rtc::testing {

class MediaDouble {
 public:
  static constexpr const char* kSecret = "test-secret-for-the-double";

  explicit MediaDouble(const std::vector<std::string>& extra_args = {}) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {ZORVEL_MEDIA_DOUBLE_PROGRAM, "--secret", kSecret, "--port", "0",
                                     "--ping-interval", "1", "--ping-timeout", "3"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    auto line = read_line(std::chrono::seconds(20));
    auto colon = line.rfind(':');
    if (line.rfind("listening ", 0) == 0 && colon != std::string::npos) {
      url_ = "ws://" + line.substr(10);
    }
  }

  ~MediaDouble() {
    if (to_ >= 0) {
      (void)!write(to_, "quit\n", 5);
      close(to_);
    }
    if (pid_ > 0) {
      for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        usleep(20000);
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (from_ >= 0) close(from_);
  }

  bool running() const { return !url_.empty(); }

  // Stops the whole server for a while, as a loaded machine or network may:
  // what it forwards meanwhile comes late and at once.
  void freeze_for(std::chrono::milliseconds pause) {
    if (pid_ <= 0) return;
    kill(pid_, SIGSTOP);
    std::this_thread::sleep_for(pause);
    kill(pid_, SIGCONT);
  }
  const std::string& url() const { return url_; }

  // One control command, its one-line reply.
  std::string control(const std::string& command) {
    std::string line = command + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "error write";
    return read_line(std::chrono::seconds(5));
  }

  std::string token(const std::string& room, const std::string& identity, const std::string& name,
                    const std::string& secret = kSecret) {
    std::string command = std::string(ZORVEL_MEDIA_DOUBLE_PROGRAM) + " token --secret '" + secret + "' --room '" +
                          room + "' --identity '" + identity + "' --name '" + name + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::array<char, 4096> buffer{};
    std::string out;
    while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

 private:
  std::string read_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto newline = pending_.find('\n');
      if (newline != std::string::npos) {
        auto line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd fd{from_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return {};
      char buffer[1024];
      auto n = read(from_, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string url_;
  std::string pending_;
};

}  // namespace zorvel::rtc::testing

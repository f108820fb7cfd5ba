#include "zorvel/radio/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zorvel::radio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

ChildOptions shell(std::string script) {
  ChildOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", std::move(script)};
  return options;
}

// Checks `done` until it holds or `limit` passes: a bound on a wait, not a
// timing expectation.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Gone, or a zombie nobody reaped yet: either way no longer running.
bool process_dead(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return true;
  const char state = stat[paren + 2];
  return state == 'Z' || state == 'X';
}

std::optional<pid_t> first_pid(const std::string& text) {
  std::istringstream in(text);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Reads a streaming child's standard output until it has a whole line or
// ends; bounded.
std::string read_line(Child& child) {
  std::string text;
  for (int i = 0; i < 100 && text.find('\n') == std::string::npos; ++i) {
    auto chunk = child.read_some(100ms);
    if (chunk.ended) break;
    text += chunk.out;
  }
  return text;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zorvel-child.XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(ChildProcessTest, ReportsTheExitAndWhatTheChildPrinted) {
  struct Case {
    const char* script;
    std::optional<int> exit_status;
    std::optional<int> signal;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"echo hello", 0, std::nullopt, "hello\n", ""},
      {"printf abc; exit 3", 3, std::nullopt, "abc", ""},
      {"echo oops >&2; exit 1", 1, std::nullopt, "", "oops\n"},
      {"printf 'a\\0b'", 0, std::nullopt, std::string("a\0b", 3), ""},
      {"echo before; kill -KILL $$", std::nullopt, SIGKILL, "before\n", ""},
      {"kill -TERM $$", std::nullopt, SIGTERM, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto result = run_child(shell(c.script));
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->exit_status, c.exit_status);
    EXPECT_EQ(result->signal, c.signal);
    EXPECT_FALSE(result->timed_out);
    EXPECT_EQ(result->out, c.out);
    EXPECT_EQ(result->err, c.err);
    EXPECT_FALSE(result->out_truncated);
    EXPECT_FALSE(result->err_truncated);
    EXPECT_EQ(result->succeeded(), c.exit_status == 0);
  }
}

TEST(ChildProcessTest, AProgramThatCannotStartIsAnErrorNotAnExitStatus) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path not_executable = dir.path() / "not-executable";
  std::ofstream(not_executable) << "#!/bin/sh\necho ran\n";
  ::chmod(not_executable.c_str(), 0644);

  struct Case {
    std::string program;
    int error;
  };
  const std::vector<Case> cases = {
      {"zorvel-no-such-program-7f3a", ENOENT},   // a bare name: the search finds nothing
      {"/nonexistent/zorvel/program", ENOENT},   // a path
      {"./zorvel-no-such-program-7f3a", ENOENT}, // a relative path
      {not_executable.string(), EACCES},
      {dir.path().string(), EACCES},  // a directory
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string message = c.program + ": " + std::strerror(c.error);
    ChildOptions options;
    options.program = c.program;
    options.args = {"--version"};

    auto result = run_child(options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "child_start_failed");
    EXPECT_EQ(result.error().message, message);

    auto child = Child::spawn(options);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().code, "child_start_failed");
    EXPECT_EQ(child.error().message, message);
  }
  ChildOptions empty;
  auto result = run_child(empty);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "child_start_failed");
}

TEST(ChildProcessTest, StandardInputIsDevNull) {
  ChildOptions cat;
  cat.program = "cat";  // a bare name, through the program search
  auto ended = run_child(cat);
  ASSERT_TRUE(ended.has_value()) << ended.error().text();
  EXPECT_EQ(ended->exit_status, 0);
  EXPECT_FALSE(ended->timed_out);
  EXPECT_EQ(ended->out, "");

  auto link = run_child(shell("readlink /proc/self/fd/0"));
  ASSERT_TRUE(link.has_value()) << link.error().text();
  EXPECT_EQ(link->out, "/dev/null\n");
}

TEST(ChildProcessTest, TheChildInheritsNoDescriptorBesidesTheStandardThree) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Descriptors left without O_CLOEXEC, as careless code elsewhere in the
  // process might.
  const int file = ::open((dir.path() / "open-file").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(file, 0);
  const int high = ::fcntl(file, F_DUPFD, 100);
  ASSERT_GE(high, 100);
  int leaky_pipe[2];
  ASSERT_EQ(::pipe(leaky_pipe), 0);
  for (int fd : {file, high, leaky_pipe[0], leaky_pipe[1]}) {
    ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_LT(fd, 256);
  }

  // The shell's `[` is built in: listing opens no descriptor of its own. The
  // one it opens itself (7) shows the listing sees descriptors.
  auto result = run_child(shell(
      "exec 7</dev/null; n=3; while [ $n -lt 256 ]; do [ -e /proc/self/fd/$n ] && echo $n; n=$((n+1)); done; :"));
  for (int fd : {file, high, leaky_pipe[0], leaky_pipe[1]}) ::close(fd);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->exit_status, 0);
  EXPECT_EQ(result->out, "7\n");
}

TEST(ChildProcessTest, TheChildLeadsAProcessGroupOfItsOwn) {
  auto result = run_child(shell("read pid comm state ppid pgrp rest < /proc/self/stat; echo \"$pid $pgrp\""));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  std::istringstream in(result->out);
  long pid = 0, pgrp = 0;
  ASSERT_TRUE(in >> pid >> pgrp) << result->out;
  EXPECT_EQ(pgrp, pid);
  EXPECT_NE(pgrp, static_cast<long>(::getpgrp()));

  ChildOptions sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"30"};
  auto child = Child::spawn(sleeper);
  ASSERT_TRUE(child.has_value()) << child.error().text();
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  // The parent's ends: non-blocking, and kept from other children.
  EXPECT_NE(::fcntl(child->stdout_fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(child->stdout_fd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(child->stderr_fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(child->stderr_fd(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(ChildProcessTest, TheDeadlineKillsTheWholeGroup) {
  auto options = shell("sleep 30 & echo $!; wait");
  options.deadline = 2s;
  auto result = run_child(options);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_TRUE(result->timed_out);
  EXPECT_FALSE(result->succeeded());
  const auto grandchild = first_pid(result->out);
  ASSERT_TRUE(grandchild.has_value()) << "no pid in: " << result->out;
  EXPECT_TRUE(eventually([&] { return process_dead(*grandchild); })) << "grandchild " << *grandchild;
}

TEST(ChildProcessTest, WaitKillsTheWholeGroupOnceItsTimeoutPasses) {
  auto child = Child::spawn(shell("sleep 30 & echo $!; wait"));
  ASSERT_TRUE(child.has_value()) << child.error().text();
  const auto grandchild = first_pid(read_line(*child));
  ASSERT_TRUE(grandchild.has_value());

  const ChildResult result = child->wait(100ms);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_FALSE(result.exit_status.has_value());
  EXPECT_TRUE(eventually([&] { return process_dead(*grandchild); })) << "grandchild " << *grandchild;

  // Waiting again answers the same.
  const ChildResult again = child->wait(100ms);
  EXPECT_TRUE(again.timed_out);
  EXPECT_EQ(again.signal, SIGKILL);
}

TEST(ChildProcessTest, StandardOutputKeepsItsStartUpToTheLimit) {
  struct Case {
    const char* script;
    std::size_t limit;
    std::string out;
    bool truncated;
  };
  const std::vector<Case> cases = {
      // A child printing far more than is kept runs to its end, not blocked.
      {"head -c 5000000 /dev/zero", 1000, std::string(1000, '\0'), true},
      {"printf 12345", 5, "12345", false},
      {"printf 12345", 4, "1234", true},
      {"printf 12345", 0, "", true},
      {":", 10, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto options = shell(c.script);
    options.stdout_limit = c.limit;
    options.deadline = 20s;
    auto result = run_child(options);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->exit_status, 0);
    EXPECT_FALSE(result->timed_out);
    EXPECT_EQ(result->out, c.out);
    EXPECT_EQ(result->out_truncated, c.truncated);
  }
}

TEST(ChildProcessTest, StandardErrorKeepsItsTail) {
  struct Case {
    const char* script;
    std::size_t limit;
    std::string err;
    bool truncated;
  };
  const std::string many_lines = "i=0; while [ $i -lt 2000 ]; do echo \"line $i\" >&2; i=$((i+1)); done";
  const std::vector<Case> cases = {
      {many_lines.c_str(), 20, "line 1998\nline 1999\n", true},
      {"head -c 3000000 /dev/zero >&2; printf END >&2", 5, std::string(2, '\0') + "END", true},
      {"printf abc >&2", 3, "abc", false},
      {"printf abc >&2", 2, "bc", true},
      {"printf abc >&2", 0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto options = shell(c.script);
    options.stderr_limit = c.limit;
    options.deadline = 20s;
    auto result = run_child(options);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->exit_status, 0);
    EXPECT_FALSE(result->timed_out);
    EXPECT_EQ(result->err, c.err);
    EXPECT_EQ(result->err_truncated, c.truncated);
  }
}

TEST(ChildProcessTest, BothPipesAreReadAtOnceSoAChattyChildNeverBlocks) {
  // Each write is larger than a pipe holds: a reader that took one pipe to
  // its end before the other would leave the child blocked on the other.
  auto options = shell(
      "for i in 1 2 3 4 5 6 7 8; do head -c 200000 /dev/zero; head -c 200000 /dev/zero >&2; done");
  options.stdout_limit = 1000;
  options.stderr_limit = 1000;
  options.deadline = 20s;
  auto result = run_child(options);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_status, 0);
  EXPECT_EQ(result->out.size(), 1000u);
  EXPECT_TRUE(result->out_truncated);
  EXPECT_EQ(result->err.size(), 1000u);
  EXPECT_TRUE(result->err_truncated);
}

TEST(ChildProcessTest, UncapturedStandardErrorGoesToDevNull) {
  auto options = shell("echo visible; echo hidden >&2; readlink /proc/self/fd/2");
  options.capture_stderr = false;
  auto result = run_child(options);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->exit_status, 0);
  EXPECT_EQ(result->out, "visible\n/dev/null\n");
  EXPECT_EQ(result->err, "");
  EXPECT_FALSE(result->err_truncated);

  auto child = Child::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error().text();
  EXPECT_EQ(child->stderr_fd(), -1);
  EXPECT_EQ(child->wait(10s).exit_status, 0);
}

TEST(ChildProcessTest, WhatTheChildLeftInItsGroupDiesWithIt) {
  // The grandchild holds the pipes; it goes when the child ends, and
  // run_child does not wait for the deadline.
  auto options = shell("sleep 30 & echo $!; exit 4");
  options.deadline = 20s;
  auto result = run_child(options);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_status, 4);
  const auto grandchild = first_pid(result->out);
  ASSERT_TRUE(grandchild.has_value()) << "no pid in: " << result->out;
  EXPECT_TRUE(eventually([&] { return process_dead(*grandchild); })) << "grandchild " << *grandchild;
}

TEST(ChildProcessTest, AGrandchildThatLeftTheGroupAndHoldsThePipesDoesNotHoldTheCall) {
  if (::access("/usr/bin/setsid", X_OK) != 0 && ::access("/bin/setsid", X_OK) != 0)
    GTEST_SKIP() << "no setsid";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path pid_file = dir.path() / "grandchild.pid";
  // In a session of its own the group kill misses it, and it keeps the
  // inherited standard output and error open for 30 s. The child exits only
  // once the grandchild has left its group (else the kill at its exit would
  // reach it first).
  const std::string file = pid_file.string();
  auto options = shell("setsid sh -c 'echo $$ > \"$0\"; exec sleep 30' " + file + " & while [ ! -s " + file +
                       " ]; do sleep 0.01; done; exit 4");
  options.deadline = 20s;
  auto result = run_child(options);

  std::optional<pid_t> grandchild;
  eventually([&] {
    std::ifstream in(pid_file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    grandchild = first_pid(text);
    return grandchild.has_value();
  });
  if (grandchild) ::kill(*grandchild, SIGKILL);

  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_status, 4);
  EXPECT_TRUE(grandchild.has_value());
}

// What a child with a keeper starts goes with it wherever it went: into a
// session of its own, or orphaned by a parent that ended. It is dead (and
// reaped) by the time the run's end is answered: at the deadline, at the
// child's own end, or when a streaming child is dropped.
TEST(ChildProcessTest, AKeeperEndsWhatTheChildStartedWhereverItWent) {
  if (::access("/usr/bin/setsid", X_OK) != 0 && ::access("/bin/setsid", X_OK) != 0)
    GTEST_SKIP() << "no setsid";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string sleep = "sleep 3172." + std::to_string(::getpid());  // seconds of this process's own
  enum class End { deadline, exit, drop };
  struct Case {
    const char* what;
    bool orphaned;  // its parent ends at once, leaving it to the keeper
    End end;
  };
  const Case cases[] = {
      {"a session of its own, at the deadline", false, End::deadline},
      {"a session of its own, at the child's end", false, End::exit},
      {"a session of its own, dropped", false, End::drop},
      {"orphaned in a session of its own, at the child's end", true, End::exit},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = (dir.path() / ("escaped" + std::to_string(++n))).string();
    std::string escape = "setsid sh -c 'echo $$ > \"$0\"; exec " + sleep + "' " + file + " &";
    if (c.orphaned) escape = "(" + escape + ");";
    // The child goes on only once the escapee has left its group.
    const std::string script = escape + " while [ ! -s " + file + " ]; do sleep 0.01; done; " +
                               (c.end == End::exit ? "exit 3" : "echo ready; exec " + sleep);
    auto options = shell(script);
    options.contain_descendants = true;
    options.deadline = c.end == End::deadline ? 1s : 20s;
    if (c.end == End::drop) {
      auto child = Child::spawn(options);
      ASSERT_TRUE(child.has_value()) << child.error().text();
      EXPECT_EQ(read_line(*child), "ready\n") << c.what;
    } else {
      auto result = run_child(options);
      ASSERT_TRUE(result.has_value()) << result.error().text();
      EXPECT_EQ(result->timed_out, c.end == End::deadline) << c.what;
      if (c.end == End::exit) {
        EXPECT_EQ(result->exit_status, 3) << c.what;
      }
      if (c.end == End::deadline) {
        EXPECT_EQ(result->signal, SIGKILL) << c.what;
      }
    }
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto escapee = first_pid(text);
    ASSERT_TRUE(escapee.has_value()) << c.what;
    EXPECT_TRUE(process_dead(*escapee)) << c.what;
    if (!process_dead(*escapee)) ::kill(*escapee, SIGKILL);
  }
}

TEST(ChildProcessTest, DroppingAStreamingChildKillsItsGroupAndReapsIt) {
  pid_t pid = -1;
  std::optional<pid_t> grandchild;
  {
    auto child = Child::spawn(shell("sleep 30 & echo $!; while :; do echo tick; sleep 0.1; done"));
    ASSERT_TRUE(child.has_value()) << child.error().text();
    pid = child->pid();
    grandchild = first_pid(read_line(*child));
    ASSERT_TRUE(grandchild.has_value());
    EXPECT_FALSE(process_dead(*grandchild));
  }
  // Reaped: no zombie of ours is left.
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(eventually([&] { return process_dead(*grandchild); })) << "grandchild " << *grandchild;
}

TEST(ChildProcessTest, ReadSomeStreamsWhatASlowChildPrints) {
  auto child = Child::spawn(shell("for i in 1 2 3 4 5; do echo line$i; sleep 0.05; done"));
  ASSERT_TRUE(child.has_value()) << child.error().text();
  std::string text;
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    auto chunk = child->read_some(5s);
    ended = chunk.ended;
    if (ended) {
      EXPECT_EQ(chunk.out, "");  // the end comes on its own
    }
    text += chunk.out;
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(text, "line1\nline2\nline3\nline4\nline5\n");
  EXPECT_EQ(child->stdout_fd(), -1);
  EXPECT_TRUE(child->read_some(1s).ended);  // and stays
  const ChildResult result = child->wait(10s);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_FALSE(result.timed_out);
}

TEST(ChildProcessTest, ReadSomeAnswersEmptyWhenItsTimeoutPasses) {
  ChildOptions sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"30"};
  auto child = Child::spawn(sleeper);
  ASSERT_TRUE(child.has_value()) << child.error().text();
  auto chunk = child->read_some(50ms);
  EXPECT_EQ(chunk.out, "");
  EXPECT_FALSE(chunk.ended);
}

TEST(ChildProcessTest, ReadSomeAnswersAtMostMaxBytes) {
  auto child = Child::spawn(shell("printf 0123456789"));
  ASSERT_TRUE(child.has_value()) << child.error().text();
  std::string text;
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    auto chunk = child->read_some(5s, 4);
    EXPECT_LE(chunk.out.size(), 4u);
    ended = chunk.ended;
    text += chunk.out;
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(text, "0123456789");
}

TEST(ChildProcessTest, ReadSomeDrainsStandardErrorSoTheChildNeverBlocksOnIt) {
  auto options = shell("head -c 1000000 /dev/zero >&2; echo done");
  options.stderr_limit = 100;
  auto child = Child::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error().text();
  std::string text;
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    auto chunk = child->read_some(5s);
    ended = chunk.ended;
    text += chunk.out;
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(text, "done\n");
  EXPECT_EQ(child->stderr_tail().size(), 100u);
  const ChildResult result = child->wait(10s);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, std::string(100, '\0'));
  EXPECT_TRUE(result.err_truncated);
}

TEST(ChildProcessTest, WaitReadsAndDropsUnreadStandardOutput) {
  ChildOptions head;
  head.program = "head";
  head.args = {"-c", "5000000", "/dev/zero"};
  auto child = Child::spawn(head);
  ASSERT_TRUE(child.has_value()) << child.error().text();
  const ChildResult result = child->wait(20s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
}

TEST(ChildProcessTest, MovingAChildMovesItsOwnership) {
  ChildOptions sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"30"};
  auto first = Child::spawn(sleeper);
  auto second = Child::spawn(sleeper);
  ASSERT_TRUE(first.has_value() && second.has_value());
  const pid_t first_pid = first->pid();
  const pid_t second_pid = second->pid();

  Child moved(std::move(*first));
  EXPECT_EQ(first->pid(), -1);
  EXPECT_EQ(first->stdout_fd(), -1);
  EXPECT_EQ(moved.pid(), first_pid);
  EXPECT_FALSE(process_dead(first_pid));

  // Assigning over a child ends it and reaps it.
  moved = std::move(*second);
  EXPECT_EQ(moved.pid(), second_pid);
  EXPECT_EQ(second->pid(), -1);
  errno = 0;
  EXPECT_EQ(::waitpid(first_pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(process_dead(second_pid));
}

TEST(ChildProcessTest, TheChildStartsWithDefaultSignalsAndNoneBlocked) {
  // A parent that ignores SIGPIPE and blocks signals in its thread must not
  // hand either to the child.
  struct sigaction ignore{}, previous_action{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous_action), 0);
  sigset_t block, previous_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &previous_mask), 0);

  ChildOptions grep;
  grep.program = "grep";
  grep.args = {"-E", "^Sig(Blk|Ign):", "/proc/self/status"};
  auto result = run_child(grep);

  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGPIPE, &previous_action, nullptr);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(ChildProcessTest, AChildDiesWithTheThreadThatStartedIt) {
  // PR_SET_PDEATHSIG follows the thread that forked, not the process: a
  // Child handed out of a thread that then ends is killed.
  std::optional<Child> child;
  std::thread([&] {
    ChildOptions sleeper;
    sleeper.program = "sleep";
    sleeper.args = {"30"};
    auto spawned = Child::spawn(sleeper);
    if (spawned) child.emplace(std::move(*spawned));
  }).join();
  ASSERT_TRUE(child.has_value());
  const ChildResult result = child->wait(10s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
}

}  // namespace
}  // namespace zorvel::radio

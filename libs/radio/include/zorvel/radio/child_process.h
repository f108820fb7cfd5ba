#pragma once
// The one way the radio runs an outside program. The child reads /dev/null,
// inherits no descriptor but its pipes, leads a process group of its own
// (so a kill reaches what it starts) and dies with the program; a deadline
// kills its whole group, and what it prints is kept only up to a bound.
// When the child ends, whatever it left running in its group is killed too;
// with `contain_descendants`, whatever it started at all.
// Blocking calls; any thread but the GTK one.
//
// "Dies with the program" is PR_SET_PDEATHSIG, which Linux ties to the
// thread that started the child: a child outlives neither the process nor
// the thread that spawned it, so spawn a long-lived Child from a thread that
// lives at least as long (a pool thread, not a one-off std::thread).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvel/base/error.h"

namespace zorvel::radio {

struct ChildOptions {
  std::filesystem::path program;  // a path, or a bare name for the program search
  std::vector<std::string> args;  // without the program name
  std::chrono::milliseconds deadline{10'000};
  std::size_t stdout_limit = 1 << 20;  // bytes kept from the start of standard output
  std::size_t stderr_limit = 16 << 10; // bytes kept from the end of standard error
  bool capture_stderr = true;          // false: standard error goes to /dev/null
  // A keeper process stands between: the subreaper of everything the child
  // starts, it kills all of it when the child ends or is killed, even what
  // left the group or the session. It lives as long as the child, sharing
  // this process's pages copy-on-write, so it is for programs that may
  // leave something behind (yt-dlp), not for a decoder that runs for hours.
  bool contain_descendants = false;
};

struct ChildResult {
  // The exit status when the child exited; none when a signal ended it.
  std::optional<int> exit_status;
  std::optional<int> signal;
  bool timed_out = false;  // the deadline passed and the group was killed
  std::string out;         // standard output, at most stdout_limit bytes
  bool out_truncated = false;
  std::string err;         // the tail of standard error
  bool err_truncated = false;

  bool succeeded() const { return !timed_out && exit_status == 0; }
};

// A running child whose standard output the caller reads as a stream.
// Dropping it kills the child's group and reaps it.
class Child {
 public:
  // Error "child_start_failed" (message: the program and why) when it
  // cannot be started.
  static std::expected<Child, base::Error> spawn(const ChildOptions& options);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // The child's, or with `contain_descendants` its keeper's.
  pid_t pid() const { return pid_; }
  // Standard output's read end (non-blocking), or -1 once closed.
  int stdout_fd() const { return out_fd_; }
  // Standard error's read end (non-blocking), or -1 when not captured or
  // once closed.
  int stderr_fd() const { return err_fd_; }

  // Waits until output is readable, the child's pipes close or `timeout`
  // passes; then reads what is there, up to `max` bytes of standard output,
  // keeping the tail of standard error. An empty answer with `ended` means
  // standard output is closed; `ended` never comes with output, so the last
  // bytes arrive in an answer of their own before it. Empty without `ended`:
  // the timeout passed.
  struct Chunk {
    std::string out;
    bool ended = false;
  };
  Chunk read_some(std::chrono::milliseconds timeout, std::size_t max = 65536);
  // The tail of standard error read so far.
  const std::string& stderr_tail() const { return err_; }

  // Kills the whole group with SIGKILL (with a keeper: all the child
  // started); the child is still to be waited.
  void kill_group();
  // Waits for the exit, killing the group once `timeout` passes. The result
  // holds the status and standard error's tail, not standard output: what
  // is left of it is read and dropped, so a child that still prints does
  // not block on a full pipe. Once the child exited, its pipes are read for
  // a short grace at most (a process that left its group may hold them).
  // Waiting again answers the same result.
  ChildResult wait(std::chrono::milliseconds timeout);

 private:
  friend std::expected<ChildResult, base::Error> run_child(const ChildOptions& options);

  Child() = default;
  void drain_stderr();
  void close_fds();
  // Reads both pipes until the child exited and they closed (or the grace
  // after its exit passed), killing the group at `timeout`; reaps the child
  // into result_. Standard output goes to result_.out up to `stdout_limit`
  // when `keep_stdout`, else nowhere.
  void finish(std::chrono::milliseconds timeout, bool keep_stdout, std::size_t stdout_limit);
  // Waits for the child's end (blocking) and records its status.
  void reap();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int life_fd_ = -1;  // with a keeper: closing it ends the run
  std::size_t err_limit_ = 0;
  std::string err_;
  bool err_truncated_ = false;
  bool reaped_ = false;
  ChildResult result_;
};

// Runs the program to its end or its deadline, whichever comes first, and
// answers what it printed. Error "child_start_failed" when it cannot start.
std::expected<ChildResult, base::Error> run_child(const ChildOptions& options);

}  // namespace zorvel::radio

#include "zorvel/radio/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace zorvel::radio {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the pipes are still read once the child exited: a process that
// left the group (setsid) may hold them open for as long as it likes.
constexpr milliseconds kGrace{200};
// A deadline further out than this is taken as this (and cannot overflow).
constexpr milliseconds kLongest = std::chrono::hours(24 * 365);
// The fallback for kernels without close_range's CLOEXEC marks at most this
// many descriptors.
constexpr long kFallbackFdLimit = 65536;

// Owns a descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    // Linux closes the descriptor even when close answers EINTR: no retry.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Both ends close-on-exec from the start, so a child another thread starts
// meanwhile does not keep them.
bool make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return true;
}

int open_cloexec(const char* path, int flags) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  // Always close-on-exec.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

int ms_until(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto ms = std::chrono::ceil<milliseconds>(when - now).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

milliseconds clamp_timeout(milliseconds timeout) { return std::clamp(timeout, milliseconds{0}, kLongest); }

// Keeps the last `limit` bytes of what `tail` and `data` make together.
void keep_tail(std::string& tail, std::size_t limit, bool& truncated, const char* data, std::size_t size) {
  if (size == 0) return;
  if (limit == 0) {
    truncated = true;
    return;
  }
  if (size >= limit) {
    if (size > limit || !tail.empty()) truncated = true;
    tail.assign(data + (size - limit), limit);
    return;
  }
  tail.append(data, size);
  if (tail.size() > limit) {
    tail.erase(0, tail.size() - limit);
    truncated = true;
  }
}

enum class ChildState { running, exited, gone };

// Whether the child ended, without reaping it: while it is a zombie its pid,
// and so its group's id, cannot be taken by another process, so the group
// can still be killed safely.
ChildState child_state(pid_t pid) {
  while (true) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid == pid ? ChildState::exited : ChildState::running;
    if (errno == EINTR) continue;
    // ECHILD: someone else reaped it (SIGCHLD ignored, a stray waitpid(-1)).
    return ChildState::gone;
  }
}

// What the forked child needs, all prepared before the fork.
struct ExecPlan {
  const char* program;
  char* const* argv;
  bool search;  // a bare name: the program search of execvp
  int stdin_fd;
  int stdout_fd;
  int stderr_fd;
  int status_fd;  // close-on-exec; carries errno when the exec fails
  pid_t parent;
  long fd_limit;  // for the close_range fallback
  int life_fd;    // with a keeper: its end of the pipe whose close ends the run; else -1
};

void write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Runs in the forked child: async-signal-safe calls only (no allocation, no
// locks), as the parent may have other threads.
[[noreturn]] void exec_child(const ExecPlan& plan) noexcept {
  int status_fd = plan.status_fd;
  const auto fail = [&status_fd](int error) {
    write_all(status_fd, &error, sizeof error);
    ::_exit(127);
  };

  ::setpgid(0, 0);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  // The parent may have died before the death signal was armed.
  if (::getppid() != plan.parent) ::_exit(127);

  // The child starts with every signal's default action: an ignored SIGPIPE
  // or a handler of the parent's must not carry over. All signals are still
  // blocked here (the parent blocked them around the fork).
  struct sigaction default_action{};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &default_action, nullptr);
  }

  // Lift every source above 2 first, so no dup2 below overwrites another
  // source (the parent may have run with 0, 1 or 2 closed); the copies are
  // close-on-exec.
  int sources[3] = {plan.stdin_fd, plan.stdout_fd, plan.stderr_fd};
  if (status_fd < 3) {
    const int moved = ::fcntl(status_fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) ::_exit(127);
    status_fd = moved;
  }
  for (int& fd : sources) {
    if (fd < 3) {
      fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (fd < 0) fail(errno);
    }
  }
  for (int target = 0; target < 3; ++target) {
    while (::dup2(sources[target], target) < 0) {
      if (errno != EINTR) fail(errno);
    }
  }

  // Nothing above 2 survives the exec, whoever opened it without O_CLOEXEC.
  // (close_range's CLOEXEC mark needs Linux 5.11; before, a bounded loop.)
#ifdef SYS_close_range
  const bool marked = ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0;
#else
  const bool marked = false;
#endif
  if (!marked) {
    for (long fd = 3; fd < plan.fd_limit; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (plan.search)
    ::execvp(plan.program, plan.argv);
  else
    ::execv(plan.program, plan.argv);
  fail(errno);
  ::_exit(127);  // not reached
}

// Closes every descriptor from `from` to `to` (inclusive).
void close_span(unsigned from, unsigned to, long fd_limit) noexcept {
  if (from > to) return;
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, from, to, 0U) == 0) return;
#endif
  const long last = std::min<long>(static_cast<long>(to), fd_limit - 1);
  for (long fd = from; fd <= last; ++fd) ::close(static_cast<int>(fd));
}

// Leaves only 0, 1, 2 and `keep`: a keeper must not hold another child's
// pipes, or their readers would wait for it.
template <std::size_t N>
void close_all_but(int (&keep)[N], long fd_limit) noexcept {
  for (std::size_t i = 1; i < N; ++i) {
    for (std::size_t j = i; j > 0 && keep[j - 1] > keep[j]; --j) std::swap(keep[j - 1], keep[j]);
  }
  unsigned next = 3;
  for (int fd : keep) {
    if (fd < static_cast<int>(next)) continue;
    close_span(next, static_cast<unsigned>(fd) - 1, fd_limit);
    next = static_cast<unsigned>(fd) + 1;
  }
  close_span(next, ~0U, fd_limit);
}

long parse_number(const char*& p) noexcept {
  long value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
  return value;
}

// The parent of the process whose /proc entry is `name`, or -1.
pid_t parent_of(int proc_dir, const char* name) noexcept {
  char path[64];
  std::size_t at = 0;
  for (const char* c = name; *c != '\0' && at < 40; ++c) path[at++] = *c;
  for (const char* c = "/stat"; *c != '\0'; ++c) path[at++] = *c;
  path[at] = '\0';
  const int fd = ::openat(proc_dir, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char stat[512];
  const ssize_t n = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (n <= 0) return -1;
  stat[n] = '\0';
  // "pid (name) state ppid ...": the name may hold anything; it ends at the last ')'.
  const char* p = nullptr;
  for (ssize_t i = n - 1; i >= 0 && p == nullptr; --i) {
    if (stat[i] == ')') p = stat + i + 1;
  }
  if (p == nullptr) return -1;
  while (*p == ' ') ++p;
  if (*p != '\0') ++p;  // the state
  while (*p == ' ') ++p;
  return static_cast<pid_t>(parse_number(p));
}

// Kills every child this process has, living or not yet reaped; how many.
int kill_own_children() noexcept {
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  const pid_t self = ::getpid();
  int found = 0;
  alignas(8) char buffer[8192];
  for (long n; (n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0;) {
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] < '1' || name[0] > '9' || parent_of(dir, name) != self) continue;
      const char* digits = name;
      ::kill(static_cast<pid_t>(parse_number(digits)), SIGKILL);
      ++found;
    }
  }
  ::close(dir);
  return found;
}

// Kills and reaps every process left to this one (a subreaper's orphans
// come to it as their parents die), until none is left.
void end_all_children() noexcept {
  for (;;) {
    const int killed = kill_own_children();
    bool reaped = false;
    for (;;) {
      // Once something was killed, its end is waited for.
      const pid_t r = ::waitpid(-1, nullptr, killed > 0 && !reaped ? 0 : WNOHANG);
      if (r > 0) {
        reaped = true;
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return;  // ECHILD: none left
      break;              // some left, none ended yet
    }
    if (killed == 0 && !reaped) {
      const timespec pause{0, 1'000'000};  // one not yet listed: look again
      ::nanosleep(&pause, nullptr);
    }
  }
}

// Ends as `status` says the child ended: with its exit code, or its signal.
[[noreturn]] void end_like(int status) noexcept {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), signal);
    ::_exit(128 + signal);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// Runs in the forked keeper: async-signal-safe calls only, as in the child.
// The keeper is the subreaper of everything the child starts. When the
// child ends, or the parent closes the life pipe, dies or loses the thread
// that started it, the keeper kills the child's group and every process
// left to it (those that left the group or the session too), reaps them
// all, and ends as the child ended.
[[noreturn]] void keep_child(const ExecPlan& plan) noexcept {
  const auto fail = [&plan](int error) {
    write_all(plan.status_fd, &error, sizeof error);
    ::_exit(127);
  };
  ::setpgid(0, 0);
  int kept[] = {plan.stdin_fd, plan.stdout_fd, plan.stderr_fd, plan.status_fd, plan.life_fd};
  close_all_but(kept, plan.fd_limit);
  // The thread's death comes as SIGTERM, kept blocked and read here, so the
  // clean-up still runs.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  const int term_fd = ::signalfd(-1, &term, SFD_CLOEXEC | SFD_NONBLOCK);
  if (term_fd < 0 || ::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail(errno);
  if (::getppid() != plan.parent) ::_exit(127);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail(errno);

  ExecPlan child_plan = plan;
  child_plan.parent = ::getpid();
  const pid_t child = ::_Fork();  // no fork handlers: this is a forked copy already
  if (child == 0) exec_child(child_plan);
  if (child < 0) fail(errno);
  // Only the child writes to the pipes now.
  for (int fd : {plan.stdin_fd, plan.stdout_fd, plan.stderr_fd, plan.status_fd}) {
    if (fd > 2) ::close(fd);
  }

  const int pidfd = open_pidfd(child);
  bool ending = false;
  for (;;) {
    // Orphans that ended are reaped as they come; the child is left
    // unreaped, so its group's id stays its own until the group is killed.
    bool exited = false;
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) break;
      if (info.si_pid == child) {
        exited = true;
        break;
      }
      ::waitpid(info.si_pid, nullptr, WNOHANG);
    }
    if (exited) break;
    if (ending) {
      siginfo_t info{};
      ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
      continue;
    }
    pollfd fds[3] = {{plan.life_fd, POLLIN, 0}, {term_fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
    const int ready = ::poll(fds, pidfd >= 0 ? 3 : 2, pidfd >= 0 ? 1000 : 10);
    if (ready > 0 && (fds[0].revents != 0 || fds[1].revents != 0)) {
      ::kill(-child, SIGKILL);
      ::kill(child, SIGKILL);
      ending = true;
    }
  }
  ::kill(-child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  end_all_children();
  end_like(status);
}

base::Error start_failed(const std::string& program, int error) {
  return base::Error("child_start_failed", program + ": " + std::strerror(error));
}

}  // namespace

std::expected<Child, base::Error> Child::spawn(const ChildOptions& options) {
  const std::string program = options.program.string();
  if (program.empty()) return std::unexpected(base::Error("child_start_failed", "no program given"));

  std::vector<std::string> arg_storage;
  arg_storage.reserve(options.args.size() + 1);
  arg_storage.push_back(program);
  for (const auto& arg : options.args) arg_storage.push_back(arg);
  std::vector<char*> argv;
  argv.reserve(arg_storage.size() + 1);
  for (auto& arg : arg_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  Fd null_in(open_cloexec("/dev/null", O_RDONLY));
  if (null_in.get() < 0) return std::unexpected(start_failed(program, errno));
  Fd null_out;
  if (!options.capture_stderr) {
    null_out.reset(open_cloexec("/dev/null", O_WRONLY));
    if (null_out.get() < 0) return std::unexpected(start_failed(program, errno));
  }
  Pipe out, err, status, life;
  if (!make_pipe(out) || !make_pipe(status) || (options.capture_stderr && !make_pipe(err)) ||
      (options.contain_descendants && !make_pipe(life)))
    return std::unexpected(start_failed(program, errno));

  long fd_limit = kFallbackFdLimit;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    fd_limit = std::min<long>(fd_limit, static_cast<long>(limit.rlim_cur));

  const ExecPlan plan{
      .program = program.c_str(),
      .argv = argv.data(),
      .search = program.find('/') == std::string::npos,
      .stdin_fd = null_in.get(),
      .stdout_fd = out.write.get(),
      .stderr_fd = options.capture_stderr ? err.write.get() : null_out.get(),
      .status_fd = status.write.get(),
      .parent = ::getpid(),
      .fd_limit = fd_limit,
      .life_fd = life.read.get(),
  };

  // No signal handler of the parent's may run in the child before it reset
  // them: every signal is blocked across the fork.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (options.contain_descendants) keep_child(plan);
    exec_child(plan);
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(start_failed(program, fork_error));

  // Both sides set the group, so it exists whichever runs first; EACCES once
  // the child has exec'd is fine, it did so itself.
  ::setpgid(pid, pid);

  out.write.reset();
  err.write.reset();
  status.write.reset();
  life.read.reset();
  null_in.reset();
  null_out.reset();

  // The status pipe closes at the exec; an errno on it means the exec failed.
  int child_error = 0;
  std::size_t got = 0;
  while (got < sizeof child_error) {
    const ssize_t n = ::read(status.read.get(), reinterpret_cast<char*>(&child_error) + got, sizeof child_error - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (got > 0) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(start_failed(program, got == sizeof child_error ? child_error : EIO));
  }

  Child child;
  child.pid_ = pid;
  child.life_fd_ = life.write.release();
  child.out_fd_ = out.read.release();
  set_nonblocking(child.out_fd_);
  if (options.capture_stderr) {
    child.err_fd_ = err.read.release();
    set_nonblocking(child.err_fd_);
  }
  child.err_limit_ = options.stderr_limit;
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      life_fd_(std::exchange(other.life_fd_, -1)),
      err_limit_(other.err_limit_),
      err_(std::move(other.err_)),
      err_truncated_(other.err_truncated_),
      reaped_(other.reaped_),
      result_(std::move(other.result_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child previous(std::move(*this));  // its end kills and reaps what this held
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    life_fd_ = std::exchange(other.life_fd_, -1);
    err_limit_ = other.err_limit_;
    err_ = std::move(other.err_);
    err_truncated_ = other.err_truncated_;
    reaped_ = other.reaped_;
    result_ = std::move(other.result_);
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    kill_group();
    close_fds();
    reap();
  }
  close_fds();
}

void Child::close_fds() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  if (life_fd_ >= 0) ::close(life_fd_);
  out_fd_ = -1;
  err_fd_ = -1;
  life_fd_ = -1;
}

void Child::kill_group() {
  if (pid_ <= 0 || reaped_) return;
  if (life_fd_ >= 0) {
    // The keeper kills all it keeps, then ends.
    ::close(life_fd_);
    life_fd_ = -1;
    return;
  }
  // Unreaped, the child's pid still names its group.
  if (::kill(-pid_, SIGKILL) != 0 && errno == ESRCH) ::kill(pid_, SIGKILL);
}

void Child::reap() {
  if (pid_ <= 0 || reaped_) return;
  int raw = 0;
  pid_t r;
  do r = ::waitpid(pid_, &raw, 0);
  while (r < 0 && errno == EINTR);
  if (r == pid_) {
    if (WIFEXITED(raw)) result_.exit_status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) result_.signal = WTERMSIG(raw);
  }
  reaped_ = true;
}

void Child::drain_stderr() {
  if (err_fd_ < 0) return;
  char buffer[16384];
  // Bounded, so a child printing faster than this reads does not hold it.
  for (int reads = 0; reads < 64; ++reads) {
    const ssize_t n = ::read(err_fd_, buffer, sizeof buffer);
    if (n > 0) {
      keep_tail(err_, err_limit_, err_truncated_, buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    ::close(err_fd_);  // its end, or an error that will not pass
    err_fd_ = -1;
    return;
  }
}

Child::Chunk Child::read_some(milliseconds timeout, std::size_t max) {
  Chunk chunk;
  if (out_fd_ < 0) {
    chunk.ended = true;
    return chunk;
  }
  if (max == 0) return chunk;
  const auto deadline = Clock::now() + clamp_timeout(timeout);
  while (true) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    const nfds_t count = err_fd_ >= 0 ? 2 : 1;
    const int ready = ::poll(fds, count, ms_until(deadline, Clock::now()));
    if (ready < 0 && errno != EINTR) return chunk;
    if (ready > 0) {
      if (count == 2 && fds[1].revents != 0) drain_stderr();
      if (fds[0].revents != 0) {
        bool eof = false;
        char buffer[16384];
        while (chunk.out.size() < max) {
          const ssize_t n = ::read(out_fd_, buffer, std::min(sizeof buffer, max - chunk.out.size()));
          if (n > 0) {
            chunk.out.append(buffer, static_cast<std::size_t>(n));
            continue;
          }
          if (n < 0 && errno == EINTR) continue;
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          eof = true;  // its end, or an error that will not pass
          break;
        }
        if (eof) {
          ::close(out_fd_);
          out_fd_ = -1;
          // The last bytes go out first; the next call answers the end.
          chunk.ended = chunk.out.empty();
        }
        if (!chunk.out.empty() || chunk.ended) return chunk;
      }
    }
    if (Clock::now() >= deadline) return chunk;
  }
}

ChildResult Child::wait(milliseconds timeout) {
  finish(timeout, false, 0);
  return result_;
}

void Child::finish(milliseconds timeout, bool keep_stdout, std::size_t stdout_limit) {
  if (pid_ <= 0 || reaped_) return;
  const auto deadline = Clock::now() + clamp_timeout(timeout);
  Fd pidfd(open_pidfd(pid_));
  bool ended = false;
  bool killed = false;
  Clock::time_point ended_at;
  std::string buffer(64 * 1024, '\0');

  while (true) {
    if (!ended) {
      const ChildState state = child_state(pid_);
      if (state != ChildState::running) {
        ended = true;
        ended_at = Clock::now();
        // What it left running in its group goes with it. Not yet reaped,
        // the child keeps the group's id from being reused.
        if (state == ChildState::exited) ::kill(-pid_, SIGKILL);
      }
    }
    if (ended && out_fd_ < 0 && err_fd_ < 0) break;

    const auto now = Clock::now();
    int wait_ms;
    if (ended) {
      if (now >= ended_at + kGrace) break;
      wait_ms = ms_until(ended_at + kGrace, now);
    } else if (!killed) {
      if (now >= deadline) {
        kill_group();
        killed = true;
        result_.timed_out = true;
        continue;
      }
      wait_ms = ms_until(deadline, now);
    } else {
      wait_ms = 50;  // killed: its end is near
    }
    // Without a pidfd the exit is only seen by asking again.
    if (!ended && pidfd.get() < 0) wait_ms = std::min(wait_ms, 10);

    pollfd fds[3];
    nfds_t count = 0;
    int out_index = -1, err_index = -1;
    if (out_fd_ >= 0) {
      out_index = static_cast<int>(count);
      fds[count++] = {out_fd_, POLLIN, 0};
    }
    if (err_fd_ >= 0) {
      err_index = static_cast<int>(count);
      fds[count++] = {err_fd_, POLLIN, 0};
    }
    if (!ended && pidfd.get() >= 0) fds[count++] = {pidfd.get(), POLLIN, 0};

    const int ready = ::poll(fds, count, wait_ms);
    if (ready < 0) {
      if (errno != EINTR) {
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
      }
      continue;
    }
    if (ready == 0) continue;
    if (out_index >= 0 && fds[out_index].revents != 0) {
      const ssize_t n = ::read(out_fd_, buffer.data(), buffer.size());
      if (n > 0) {
        if (keep_stdout) {
          const std::size_t size = static_cast<std::size_t>(n);
          const std::size_t room = stdout_limit - std::min(stdout_limit, result_.out.size());
          result_.out.append(buffer.data(), std::min(size, room));
          if (size > room) result_.out_truncated = true;
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        ::close(out_fd_);
        out_fd_ = -1;
      }
    }
    if (err_index >= 0 && fds[err_index].revents != 0) drain_stderr();
  }

  close_fds();
  reap();
  result_.err = err_;
  result_.err_truncated = err_truncated_;
}

std::expected<ChildResult, base::Error> run_child(const ChildOptions& options) {
  auto child = Child::spawn(options);
  if (!child) return std::unexpected(std::move(child.error()));
  child->finish(options.deadline, true, options.stdout_limit);
  return std::move(child->result_);
}

}  // namespace zorvel::radio

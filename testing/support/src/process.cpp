#include "zorvel/testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <atomic>
#include <mutex>
#include <thread>

extern char** environ;

namespace zorvel::testing {
namespace {


int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

struct Process::Output {
  mutable std::mutex mutex;
  std::string out;  // guarded by mutex
  std::string err;  // guarded by mutex
  std::atomic<bool> done{false};  // both pipes reached their end
  std::thread reader;

  Output(int out_fd, int err_fd) {
    reader = std::thread([this, out_fd, err_fd] {
      pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
      int open = (out_fd >= 0) + (err_fd >= 0);
      char buffer[4096];
      while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        for (int i = 0; i < 2; ++i) {
          if (fds[i].fd < 0 || fds[i].revents == 0) continue;
          const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
          if (n > 0) {
            std::lock_guard lock(mutex);
            (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
          } else if (n == 0 || errno != EINTR) {
            ::close(fds[i].fd);
            fds[i].fd = -1;
            --open;
          }
        }
      }
      done = true;
    });
  }
  ~Output() {
    if (reader.joinable()) reader.join();
  }
};

std::optional<Process> Process::start(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty()) return std::nullopt;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (options.capture_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  if (options.capture_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) return std::nullopt;

  // Build the environment before forking: only async-signal-safe calls in the child.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq != nullptr) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& name : options.unset) env.erase(name);
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::setpgid(0, 0);
    if (out_pipe[1] >= 0) ::dup2(out_pipe[1], 1);
    if (err_pipe[1] >= 0) ::dup2(err_pipe[1], 2);
    ::execvpe(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  Process p;
  p.pid_ = pid;
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  if (err_pipe[1] >= 0) ::close(err_pipe[1]);
  p.output_ = std::make_unique<Output>(out_pipe[0], err_pipe[0]);
  return p;
}

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    std::swap(pid_, other.pid_);
    std::swap(status_, other.status_);
    std::swap(output_, other.output_);
  }
  return *this;
}

Process::~Process() {
  if (pid_ > 0 && !status_) {
    kill_group(SIGKILL);
    wait(std::chrono::seconds(5));
  }
  // The reader ends when every writer of the pipes is gone; a grandchild that
  // left the group could keep it waiting, so it is detached rather than joined then.
  if (output_ && output_->reader.joinable() &&
      !eventually([&] { return output_->done.load(); }, std::chrono::seconds(2), std::chrono::milliseconds(5))) {
    output_->reader.detach();
    output_.release();  // the detached reader still uses it
  }
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int raw = 0;
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      status_ = decode_status(raw);
      // The reader may not have taken the child's last output yet: give it
      // until the pipes close, which a grandchild holding them may delay.
      if (output_) eventually([&] { return output_->done.load(); }, std::chrono::seconds(2), std::chrono::milliseconds(1));
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Process::kill_group(int signal) {
  if (pid_ > 0 && !status_) ::kill(-pid_, signal);
}

std::string Process::stdout_text() const {
  if (!output_) return {};
  std::lock_guard lock(output_->mutex);
  return output_->out;
}

std::string Process::stderr_text() const {
  if (!output_) return {};
  std::lock_guard lock(output_->mutex);
  return output_->err;
}

std::optional<std::string> run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                       const std::map<std::string, std::string>& env) {
  Process::Options options;
  options.env = env;
  options.capture_stderr = false;
  auto p = Process::start(argv, options);
  if (!p) return std::nullopt;
  auto status = p->wait(timeout);
  if (!status || *status != 0) return std::nullopt;
  return p->stdout_text();
}

std::optional<XDisplay> XDisplay::start(int width, int height) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  Process::Options options;
  options.capture_stdout = false;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // Xvfb writes the display number it picked to the inherited descriptor.
  const int child_fd = ::fcntl(fds[1], F_DUPFD, 200);
  ::close(fds[1]);
  auto server = Process::start({"Xvfb", "-displayfd", std::to_string(child_fd), "-screen", "0", screen, "-nolisten",
                                "tcp", "-noreset"},
                               options);
  ::close(child_fd);
  if (!server) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::poll(&pfd, 1, 100) > 0) {
      char c;
      const ssize_t n = ::read(fds[0], &c, 1);
      if (n <= 0 || c == '\n') break;
      number.push_back(c);
    }
  }
  ::close(fds[0]);
  if (number.empty()) return std::nullopt;
  return XDisplay(std::move(*server), ":" + number);
}

std::optional<Screenshot> capture_screen(const std::string& display) {
  auto ppm = run_capture({"import", "-display", display, "-window", "root", "-depth", "8", "ppm:-"},
                         std::chrono::seconds(20));
  if (!ppm) return std::nullopt;
  return parse_ppm(*ppm);
}

std::optional<Screenshot> parse_ppm(const std::string& ppm) {
  std::istringstream in(ppm);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  if (magic != "P6" || w <= 0 || h <= 0 || max != 255) return std::nullopt;
  Screenshot shot;
  shot.width = w;
  shot.height = h;
  shot.rgb.resize(static_cast<size_t>(w) * h * 3);
  in.read(reinterpret_cast<char*>(shot.rgb.data()), static_cast<std::streamsize>(shot.rgb.size()));
  if (in.gcount() != static_cast<std::streamsize>(shot.rgb.size())) return std::nullopt;
  return shot;
}

std::string make_temp_dir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while it is read: its stat is then empty.
    std::ifstream in(it->path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    // After the name: " STATE PPID ...".
    if (stat.substr(open + 1, close - open - 1) != name) continue;
    if (std::atoi(stat.c_str() + close + 4) == parent) found.push_back(std::stoi(pid));
  }
  return found;
}

}  // namespace zorvel::testing

#pragma once
// Child processes and throw-away X displays for system tests.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::testing {

// A child in its own process group, killed with its group when dropped.
class Process {
public:
  struct Options {
    std::map<std::string, std::string> env;  // added to (or overriding) the parent's environment
    std::vector<std::string> unset;          // removed from the environment
    bool capture_stdout = true;
    bool capture_stderr = true;
  };

  static std::optional<Process> start(const std::vector<std::string>& argv, const Options& options);
  static std::optional<Process> start(const std::vector<std::string>& argv) { return start(argv, Options{}); }

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  // Waits for the exit and for the output written before it; the status as a
  // shell reports it (128 + signal when killed), or nullopt on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void kill_group(int signal);
  // Output collected so far. A reader thread empties the pipes all along, so a
  // chatty child never blocks on a full pipe.
  std::string stdout_text() const;
  std::string stderr_text() const;

private:
  struct Output;
  friend std::optional<std::string> run_capture(const std::vector<std::string>&, std::chrono::milliseconds,
                                                const std::map<std::string, std::string>&);
  Process() = default;

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::unique_ptr<Output> output_;
};

// Runs a command to its end and returns its standard output (nullopt when it fails or times out).
std::optional<std::string> run_capture(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                       const std::map<std::string, std::string>& env = {});

// A private Xvfb server for one test.
class XDisplay {
public:
  static std::optional<XDisplay> start(int width = 1280, int height = 800);
  const std::string& name() const { return name_; }  // e.g. ":7"
  XDisplay(XDisplay&&) = default;
  XDisplay& operator=(XDisplay&&) = default;
  ~XDisplay() = default;

private:
  XDisplay(Process server, std::string name) : server_(std::move(server)), name_(std::move(name)) {}
  Process server_;
  std::string name_;
};

struct Rgb {
  int r, g, b;
};

// A screenshot of the whole display, as pixels.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  Rgb at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};
std::optional<Screenshot> capture_screen(const std::string& display);
// A binary PPM (P6, 8 bits) as pixels.
std::optional<Screenshot> parse_ppm(const std::string& ppm);

// Polls until the predicate holds or the timeout passes.
template <typename Predicate>
bool eventually(Predicate&& predicate, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = std::chrono::milliseconds(50));

std::string make_temp_dir(const std::string& prefix);

// /proc/loadavg's line: the machine's load beside a benchmark's figures.
std::string load_average();

// The children of `parent` whose program name (as /proc shows it) is `name`,
// those ended but not yet reaped included.
std::vector<pid_t> children_named(pid_t parent, const std::string& name);

}  // namespace zorvel::testing

#include <thread>

template <typename Predicate>
bool zorvel::testing::eventually(Predicate&& predicate, std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

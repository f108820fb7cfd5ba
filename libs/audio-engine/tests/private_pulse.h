#pragma once
// A sound server of one test's own, on a private socket, with the devices
// of the test harness (ci_sink, ci_mic_feed and ci_mic, which replays what is
// played into ci_mic_feed) and any further modules. Tests that play, record,
// change defaults or kill the server use one, so tests running side by side
// never hear each other.

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorvel/testing/process.h"

namespace zorvel::audio_engine::test {

class PrivatePulse {
 public:
  static std::unique_ptr<PrivatePulse> start(std::vector<std::string> modules = {}) {
    auto pulse = std::unique_ptr<PrivatePulse>(new PrivatePulse(std::move(modules)));
    if (pulse->dir_.empty() || !pulse->launch()) return nullptr;
    return pulse;
  }
  ~PrivatePulse() {
    daemon_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The value for PULSE_SERVER.
  const std::string& server() const { return server_; }

  void kill() {
    if (!daemon_) return;
    daemon_->kill_group(SIGKILL);
    daemon_->wait(std::chrono::seconds(5));
    daemon_.reset();
  }
  // A new daemon on the same socket.
  bool restart() {
    kill();
    return launch();
  }

  std::optional<std::string> pactl(std::vector<std::string> args) const {
    args.insert(args.begin(), {"pactl", "--server=" + server_});
    return zorvel::testing::run_capture(args, std::chrono::seconds(10));
  }

  // Plays 16-bit mono 48 kHz samples into a sink and waits until they are
  // played: false when pacat fails or has not finished in their length and
  // 20 s more.
  bool play(std::span<const std::int16_t> samples, const std::string& sink = "ci_mic_feed") const {
    const std::string file = dir_ + "/play.raw";
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size_bytes()));
    }
    return zorvel::testing::run_capture({"pacat", "--server=" + server_, "--playback", "--device=" + sink,
                                         "--format=s16le", "--rate=48000", "--channels=1", "--raw", file},
                                        std::chrono::milliseconds(samples.size() / 48) + std::chrono::seconds(20))
        .has_value();
  }

  // Starts recording a source as 16-bit stereo 48 kHz samples to standard
  // output, in small fragments (the default ones hold seconds).
  std::optional<zorvel::testing::Process> record(const std::string& source) const {
    return zorvel::testing::Process::start({"parec", "--server=" + server_, "--device=" + source, "--format=s16le",
                                            "--rate=48000", "--channels=2", "--raw", "--latency-msec=20"},
                                           zorvel::testing::Process::Options{.capture_stderr = false});
  }

 private:
  explicit PrivatePulse(std::vector<std::string> modules)
      : modules_(std::move(modules)), dir_(zorvel::testing::make_temp_dir("zorvel-pulse")) {
    server_ = "unix:" + dir_ + "/native";
  }

  bool launch() {
    std::vector<std::string> argv = {
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit",
        "-L", "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1",
        "-L", "module-null-sink sink_name=ci_sink format=s16le rate=48000 channels=2",
        "-L", "module-null-sink sink_name=ci_mic_feed format=s16le rate=48000 channels=1",
        "-L", "module-remap-source source_name=ci_mic master=ci_mic_feed.monitor"};
    for (const auto& module : modules_) {
      argv.push_back("-L");
      argv.push_back(module);
    }
    daemon_ = zorvel::testing::Process::start(argv, zorvel::testing::Process::Options{
                                                        .env = {{"PULSE_RUNTIME_PATH", dir_}, {"PULSE_STATE_PATH", dir_}},
                                                        // The session bus name belongs to the harness's server.
                                                        .unset = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY"},
                                                        .capture_stdout = false,
                                                        .capture_stderr = false});
    if (!daemon_) return false;
    return zorvel::testing::eventually([&] { return pactl({"info"}).has_value(); }, std::chrono::seconds(10));
  }

  std::vector<std::string> modules_;
  std::string dir_;
  std::string server_;
  std::optional<zorvel::testing::Process> daemon_;
};

// Points the sound-server client of this process at a server while alive.
class ScopedPulseServer {
 public:
  explicit ScopedPulseServer(const std::string& server) {
    if (const char* old = std::getenv("PULSE_SERVER")) old_ = old;
    ::setenv("PULSE_SERVER", server.c_str(), 1);
  }
  ~ScopedPulseServer() {
    if (old_) {
      ::setenv("PULSE_SERVER", old_->c_str(), 1);
    } else {
      ::unsetenv("PULSE_SERVER");
    }
  }
  ScopedPulseServer(const ScopedPulseServer&) = delete;
  ScopedPulseServer& operator=(const ScopedPulseServer&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace zorvel::audio_engine::test

#include "state/window_geometry.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "state/native.h"
#include "tasks/window_events.h"
#include "zorvel/base/runtime.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop {
namespace {

namespace fs = std::filesystem;

TEST(WindowGeometry, ReadsOnlyWholeRecords) {
  struct Case {
    const char* text;
    const char* written;  // or "!" and the error code
  };
  const Case cases[] = {
      {R"({"x":100,"y":-20,"width":900,"height":700,"maximized":false})",
       R"({"x":100,"y":-20,"width":900,"height":700,"maximized":false})"},
      {R"({"maximized":true,"height":1,"width":2,"y":3,"x":4,"extra":"ignored"})",
       R"({"x":4,"y":3,"width":2,"height":1,"maximized":true})"},
      {R"({"x":0,"y":0,"width":900,"height":700})", "!missing_field"},
      {R"({"x":0,"y":0,"width":-900,"height":700,"maximized":false})", "!invalid_value"},
      {R"({"x":2147483648,"y":0,"width":900,"height":700,"maximized":false})", "!invalid_value"},
      {R"({"x":0,"y":0,"width":4294967296,"height":700,"maximized":false})", "!invalid_value"},
      {R"({"x":0.5,"y":0,"width":900,"height":700,"maximized":false})", "!invalid_type"},
      {R"({"x":0,"y":0,"width":900,"height":700,"maximized":0})", "!invalid_type"},
      {R"([0,0,900,700,false])", "!invalid_type"},
  };
  for (const auto& c : cases) {
    const auto geometry = json::read<WindowGeometry>(*json::parse(c.text));
    EXPECT_EQ(geometry ? json::to_compact(*geometry) : "!" + geometry.error().code, c.written) << c.text;
  }
}

class WindowGeometryFiles : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = zorvel::testing::make_temp_dir("zorvel-geometry");
    config_ = fs::path(root_) / "com.zorvel.app";
    legacy_ = fs::path(root_) / "fr.tessaro.zorvel";
    fs::create_directories(config_);
    fs::create_directories(legacy_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

  std::string root_;
  fs::path config_;
  fs::path legacy_;
};

TEST_F(WindowGeometryFiles, TheCurrentFileComesFirstThenTheLegacyOne) {
  EXPECT_EQ(window_geometry_candidates(config_), (std::vector<fs::path>{config_ / "window.json", legacy_ / "window.json"}));
  const auto candidates = window_geometry_candidates(config_);
  EXPECT_EQ(read_window_geometry(candidates), std::nullopt) << "no file anywhere";

  write(legacy_ / "window.json", R"({"x":5,"y":6,"width":800,"height":600,"maximized":true})");
  EXPECT_EQ(read_window_geometry(candidates), (WindowGeometry{5, 6, 800, 600, true})) << "legacy alone";

  write(config_ / "window.json", R"({"x":1,"y":2,"width":900,"height":700,"maximized":false})");
  EXPECT_EQ(read_window_geometry(candidates), (WindowGeometry{1, 2, 900, 700, false}));

  write(config_ / "window.json", R"({"x":1,"y":2,"width":-900,"height":700,"maximized":false})");
  EXPECT_EQ(read_window_geometry(candidates), (WindowGeometry{5, 6, 800, 600, true})) << "an unusable file is skipped";

  fs::remove(config_ / "window.json");
  fs::create_directory(config_ / "window.json");
  EXPECT_EQ(read_window_geometry(candidates), (WindowGeometry{5, 6, 800, 600, true})) << "an unreadable file is skipped";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool has_temporary_file(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".tmp") return true;
  }
  return false;
}

TEST_F(WindowGeometryFiles, SaveWritesAPrivatePrettyFileWholeAndNothingElse) {
  const WindowGeometry geometry{-5, 40, 1024, 768, true};
  ASSERT_TRUE(save_window_geometry_to(config_ / "sub", geometry));
  EXPECT_EQ(read_text(config_ / "sub" / "window.json"),
            "{\n  \"x\": -5,\n  \"y\": 40,\n  \"width\": 1024,\n  \"height\": 768,\n  \"maximized\": true\n}");
  struct stat info {};
  ::stat((config_ / "sub" / "window.json").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ::stat((config_ / "sub").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(has_temporary_file(config_ / "sub"));

  write(fs::path(root_) / "plain-file", "x");
  EXPECT_EQ(save_window_geometry_to(fs::path(root_) / "plain-file" / "dir", geometry),
            std::unexpected(std::string("config_unavailable")));
  fs::create_directories(config_ / "window.json" / "occupied");
  EXPECT_EQ(save_window_geometry_to(config_, geometry), std::unexpected(std::string("config_unavailable")));
  EXPECT_FALSE(has_temporary_file(config_));
}

class WindowGeometryOfNative : public WindowGeometryFiles {
protected:
  void SetUp() override {
    WindowGeometryFiles::SetUp();
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    base::Runtime::start();
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    WindowGeometryFiles::TearDown();
  }
};

TEST_F(WindowGeometryOfNative, NothingRememberedSavesNothing) {
  Native native(Native::Parts{});
  EXPECT_TRUE(native.save_window_geometry());
  EXPECT_FALSE(fs::exists(config_ / "window.json"));
}

TEST_F(WindowGeometryOfNative, AGeometryReadFromTheLegacyDirectoryIsSavedIntoTheCurrentOne) {
  const std::string legacy_text = R"({"x":5,"y":6,"width":800,"height":600,"maximized":false,"extra":1})";
  write(legacy_ / "window.json", legacy_text);
  const auto candidates = window_geometry_candidates(config_);
  Native native(Native::Parts{.window_geometry = read_window_geometry(candidates)});
  ASSERT_TRUE(native.save_window_geometry());
  EXPECT_EQ(read_window_geometry(std::vector<fs::path>{config_ / "window.json"}), (WindowGeometry{5, 6, 800, 600, false}));
  EXPECT_EQ(read_text(legacy_ / "window.json"), legacy_text);
}

// Counts the renames onto "window.json": one per completed save.
class SaveCounter {
public:
  explicit SaveCounter(const fs::path& dir)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO);
  }
  ~SaveCounter() { ::close(fd_); }
  int count() {
    alignas(inotify_event) char buffer[4096];
    while (true) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string_view(event->name) == "window.json") ++saves_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return saves_;
  }

private:
  int fd_;
  int saves_ = 0;
};

TEST_F(WindowGeometryOfNative, ABurstOfMovesIsSavedOnceAfterItEnds) {
  using namespace std::chrono_literals;
  auto native = std::make_shared<Native>(Native::Parts{});
  SaveCounter saves(config_);
  WindowGeometry last;
  for (int i = 0; i < 10; ++i) {
    last = {100 + i, 100, 900, 700, false};
    remember_window_geometry(native, last);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(saves.count(), 0) << "saved during the burst, after move " << i;
  }
  EXPECT_EQ(native->window_geometry_generation.load(), 10u);
  ASSERT_TRUE(zorvel::testing::eventually([&] { return saves.count() > 0; }, 5s, 10ms));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(saves.count(), 1);
  EXPECT_EQ(read_window_geometry(std::vector<fs::path>{config_ / "window.json"}), last);
}

TEST(WindowGeometryCandidates, AConfigurationDirectoryWithoutParentHasNoLegacyCandidate) {
  EXPECT_EQ(window_geometry_candidates("/"), (std::vector<fs::path>{"/window.json"}));
}

}  // namespace
}  // namespace zorvel::desktop

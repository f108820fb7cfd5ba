#include "window_geometry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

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

TEST(WindowGeometryCandidates, AConfigurationDirectoryWithoutParentHasNoLegacyCandidate) {
  EXPECT_EQ(window_geometry_candidates("/"), (std::vector<fs::path>{"/window.json"}));
}

}  // namespace
}  // namespace zorvel::desktop

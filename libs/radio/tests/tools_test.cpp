#include "zorvel/radio/tools.h"

#include <gtest/gtest.h>

#include "radio_test_support.h"

namespace zorvel::radio {
namespace {

using testing::write_file;
namespace fs = std::filesystem;

class RadioTools : public testing::DataDir {};

TEST_F(RadioTools, LocalToolPathMakesAPrivateToolsDirectory) {
  auto path = local_tool_path(dirs_, "yt-dlp");
  ASSERT_TRUE(path) << path.error().code;
  EXPECT_EQ(*path, *dirs_.data / "tools" / "yt-dlp");
  EXPECT_EQ(fs::status(path->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(local_tool_path(AppDirs{}, "ffmpeg").error().code, "radio_storage_unavailable");
}

TEST_F(RadioTools, SearchOrder) {
  const fs::path tools = *dirs_.data / "tools";
  const fs::path resources = root_ / "resources";
  dirs_.resources = resources;
  ASSERT_TRUE(local_tool_path(dirs_, "x"));

  // Nowhere: the bare name for the program search.
  EXPECT_EQ(resolve_tool(dirs_, "zorvel-no-such-tool"), fs::path("zorvel-no-such-tool"));
  // The system's copy.
  if (fs::is_regular_file("/usr/bin/ffmpeg")) {
    EXPECT_EQ(resolve_tool(dirs_, "ffmpeg"), fs::path("/usr/bin/ffmpeg"));
  }

  // Resources: tools/<name> before <name>.
  write_file(resources / "zorvel-tool", "b", fs::perms::owner_all);
  EXPECT_EQ(resolve_tool(dirs_, "zorvel-tool"), resources / "zorvel-tool");
  write_file(resources / "tools" / "zorvel-tool", "a", fs::perms::owner_all);
  EXPECT_EQ(resolve_tool(dirs_, "zorvel-tool"), resources / "tools" / "zorvel-tool");

  // The private tools directory before all, also before /usr/bin.
  write_file(tools / "zorvel-tool", "c", fs::perms::owner_all);
  EXPECT_EQ(resolve_tool(dirs_, "zorvel-tool"), tools / "zorvel-tool");
  write_file(tools / "ffmpeg", "c", fs::perms::owner_all);
  EXPECT_EQ(resolve_tool(dirs_, "ffmpeg"), tools / "ffmpeg");
}

TEST_F(RadioTools, SkipsWhatIsNotAPrivateRegularFile) {
  const fs::path tools = *dirs_.data / "tools";
  ASSERT_TRUE(local_tool_path(dirs_, "x"));
  fs::create_directories(tools / "zorvel-dir-tool");
  EXPECT_EQ(resolve_tool(dirs_, "zorvel-dir-tool"), fs::path("zorvel-dir-tool"));

  write_file(tools / "zorvel-shared-tool", "x", fs::perms::owner_all | fs::perms::group_write);
  EXPECT_EQ(resolve_tool(dirs_, "zorvel-shared-tool"), fs::path("zorvel-shared-tool"));

  // A link to a private regular file counts as that file.
  write_file(root_ / "real-tool", "x", fs::perms::owner_all);
  fs::create_symlink(root_ / "real-tool", tools / "zorvel-linked-tool");
  EXPECT_EQ(resolve_tool(dirs_, "zorvel-linked-tool"), tools / "zorvel-linked-tool");
}

}  // namespace
}  // namespace zorvel::radio

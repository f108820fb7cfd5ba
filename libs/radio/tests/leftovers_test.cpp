#include <gtest/gtest.h>

#include <algorithm>

#include "radio_test_support.h"
#include "zorvel/radio/import.h"
#include "zorvel/radio/library.h"

namespace zorvel::radio {
namespace {

using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

constexpr std::string_view kUuid = "0b7c4e1a-2f3d-4c5b-8a9e-1d2c3b4a5f60";

class RadioLeftovers : public testing::DataDir {
 protected:
  void SetUp() override {
    DataDir::SetUp();
    fake_tool("ffprobe", "printf 'format_name=mp3\\nduration=1\\n'");
    write_file(root_ / "kept.mp3", "a song the library names");
    auto media = import_file_with_metadata(dirs_, root_ / "kept.mp3", "LOCAL_FILE", {});
    ASSERT_TRUE(media) << media.error().text();
    named_ = fs::path(media->local_path).filename().string();
  }
  fs::path radio() { return *dirs_.data / "radio"; }
  std::vector<std::string> files(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_directory()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string managed(char digit, std::string_view extension) {
    return std::string(64, digit) + "." + std::string(extension);
  }

  std::string named_;
};

// What a run killed during saves, imports, transfers and downloads leaves.
TEST_F(RadioLeftovers, ARestartKeepsOnlyWhatTheLibraryNames) {
  const std::string uuid(kUuid);
  write_file(radio() / ("library." + uuid + ".tmp"), "{\"media\":[");
  write_file(radio() / "library.00000000-0000-4000-8000-000000000000.tmp", "");
  write_file(radio() / "library.notes.tmp", "not a save's");
  write_file(radio() / "media" / managed('a', "mp3"), "renamed in, never recorded");
  write_file(radio() / "media" / (".import-" + uuid + ".mp3"), "half a copy");
  write_file(radio() / "media" / "notes.txt", "not an import's");
  write_file(root_ / "outside" / managed('b', "ogg"), "the user's");
  fs::create_symlink(root_ / "outside" / managed('b', "ogg"), radio() / "media" / managed('b', "ogg"));
  write_file(radio() / "downloads" / ("transfer-" + uuid + ".part"), "288 KiB");
  write_file(radio() / "downloads" / ("transfer-" + uuid + ".mp3"), "verified, not imported");
  write_file(radio() / "downloads" / (uuid + "-dQw4w9WgXcQ.webm.part"), "yt-dlp's");
  write_file(radio() / "downloads" / "readme.txt", "not a download's");
  const auto before = load_library(dirs_);
  ASSERT_TRUE(before);

  remove_leftovers(dirs_);

  EXPECT_EQ(files(radio()), (std::vector<std::string>{"library.json", "library.notes.tmp"}));
  EXPECT_EQ(files(radio() / "media"), (std::vector<std::string>{named_, managed('b', "ogg"), "notes.txt"}));
  EXPECT_EQ(read_file(root_ / "outside" / managed('b', "ogg")), "the user's");
  EXPECT_EQ(files(radio() / "downloads"), std::vector<std::string>{"readme.txt"});
  const auto after = read_library(radio() / "library.json");
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(*after, *before);
  EXPECT_EQ(read_file(radio() / "media" / named_), "a song the library names");
}

TEST_F(RadioLeftovers, MediaStayWhenTheLibraryFileDoesNotReadOrLiesBehindALink) {
  const std::string unnamed = managed('c', "mp3");
  // Only the backup reads: what it lacks may be named by the mended file.
  ASSERT_TRUE(save_library(dirs_, *load_library(dirs_)));
  write_file(radio() / "media" / unnamed, "named by the damaged file, perhaps");
  write_file(radio() / "library.json", "{\"media\":[");
  write_file(radio() / ("library." + std::string(kUuid) + ".tmp"), "");
  remove_leftovers(dirs_);
  EXPECT_EQ(files(radio() / "media"), (std::vector<std::string>{named_, unnamed}));
  EXPECT_EQ(files(radio()), (std::vector<std::string>{"library.backup.json", "library.json"}));

  // A media folder that is a link is not the radio's own.
  ASSERT_TRUE(save_library(dirs_, *load_library(dirs_)));
  fs::rename(radio() / "media", root_ / "elsewhere");
  fs::create_symlink(root_ / "elsewhere", radio() / "media");
  remove_leftovers(dirs_);
  EXPECT_EQ(files(root_ / "elsewhere"), (std::vector<std::string>{named_, unnamed}));
}

}  // namespace
}  // namespace zorvel::radio

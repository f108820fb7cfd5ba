#include "zorvel/radio/editing.h"

#include <gtest/gtest.h>

#include "radio_test_support.h"

namespace zorvel::radio {
namespace {

using testing::write_file;
namespace fs = std::filesystem;

base::Uuid uuid(int n) {
  base::Uuid::Bytes bytes{};
  bytes[15] = static_cast<std::uint8_t>(n);
  return base::Uuid(bytes);
}

class RadioEditing : public testing::DataDir {
 protected:
  void SetUp() override {
    DataDir::SetUp();
    auto root = radio_root(dirs_);
    ASSERT_TRUE(root);
    RadioLibrary library;
    for (int n = 1; n <= 3; ++n) {
      RadioMedia media;
      media.id = uuid(n);
      media.title = "m" + std::to_string(n);
      media.source_type = "LOCAL_FILE";
      media.local_path = (*root / "media" / ("m" + std::to_string(n) + ".mp3")).string();
      media.sha256 = std::string(63, 'a') + std::to_string(n);
      media.created_at = "2026-12-17T00:00:00+00:00";
      write_file(media.local_path, "audio");
      library.media.push_back(media);
    }
    library.playlists.push_back({uuid(10), "twice", {uuid(1), uuid(2), uuid(1)}, true});
    library.playlists.push_back({uuid(11), "once", {uuid(1)}, false});
    ASSERT_TRUE(save_library(dirs_, library));
  }
  RadioLibrary library() { return *load_library(dirs_); }
};

TEST_F(RadioEditing, RemovingAMediaRemovesEveryReferenceThenItsFile) {
  const std::string path = library().media[0].local_path;
  ASSERT_TRUE(remove_media(dirs_, uuid(1)));
  const auto after = library();
  ASSERT_EQ(after.media.size(), 2u);
  EXPECT_EQ(after.media[0].id, uuid(2));
  EXPECT_EQ(after.playlists[0].items, std::vector<base::Uuid>{uuid(2)});
  EXPECT_TRUE(after.playlists[1].items.empty());  // left empty, kept
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(remove_media(dirs_, uuid(1)).error().code, "radio_media_not_found");
}

TEST_F(RadioEditing, RemovingNeverDeletesOutsideTheMediaDirectory) {
  auto lib = library();
  const fs::path outside = root_ / "outside.mp3";
  write_file(outside, "keep me");
  lib.media[1].local_path = outside.string();
  lib.media[2].local_path = (root_ / "already-gone.mp3").string();
  ASSERT_TRUE(save_library(dirs_, lib));
  ASSERT_TRUE(remove_media(dirs_, uuid(2)));
  ASSERT_TRUE(remove_media(dirs_, uuid(3)));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(library().media.size(), 1u);
}

TEST_F(RadioEditing, AFailedSaveKeepsTheMediaAndItsFile) {
  const std::string path = library().media[0].local_path;
  const fs::path file = *dirs_.data / "radio" / "library.json";
  // The file cannot be replaced while a directory of that name holds something.
  const std::string text = testing::read_file(file);
  fs::remove(file);
  write_file(file / "blocker", "x");
  write_file(*dirs_.data / "radio" / "library.backup.json", text);
  EXPECT_EQ(remove_media(dirs_, uuid(1)).error().code, "radio_library_unavailable");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(library().media.size(), 3u);
}

TEST_F(RadioEditing, PlaylistNames) {
  std::string multibyte;
  for (int i = 0; i < 120; ++i) multibyte += "\xc3\xa9";
  struct Case {
    std::string name;
    std::optional<std::string> stored;  // none: "invalid_name"
  };
  const Case cases[] = {
      {"  Morning  ", "Morning"},
      {std::string(120, 'n'), std::string(120, 'n')},
      {multibyte, multibyte},
      {std::string(121, 'n'), std::nullopt},
      {std::string(120, 'n') + " ", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto saved = save_playlist(dirs_, std::nullopt, c.name, {}, std::nullopt);
    if (c.stored) {
      ASSERT_TRUE(saved) << c.name;
      EXPECT_EQ(saved->name, *c.stored);
    } else {
      ASSERT_FALSE(saved) << c.name;
      EXPECT_EQ(saved.error().code, "invalid_name");
    }
  }
}

TEST_F(RadioEditing, SavingPlaylists) {
  // Items as given, repeats kept; a new playlist goes at the end with repeat false.
  auto created = save_playlist(dirs_, std::nullopt, "new", {uuid(3), uuid(3), uuid(1)}, std::nullopt);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->items, (std::vector<base::Uuid>{uuid(3), uuid(3), uuid(1)}));
  EXPECT_FALSE(created->repeat);
  EXPECT_EQ(library().playlists.back(), *created);

  // Replaced at its place, keeping its repeat flag when none is given.
  auto replaced = save_playlist(dirs_, uuid(10), "renamed", {}, std::nullopt);
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(replaced->repeat);
  EXPECT_EQ(library().playlists[0], *replaced);
  EXPECT_FALSE(save_playlist(dirs_, uuid(10), "renamed", {}, false)->repeat);

  // A given id that names no playlist creates one with that id.
  auto named = save_playlist(dirs_, uuid(42), "given", {}, true);
  ASSERT_TRUE(named);
  EXPECT_EQ(library().playlists.back().id, uuid(42));

  // An unknown item changes nothing.
  const auto before = library();
  EXPECT_EQ(save_playlist(dirs_, std::nullopt, "bad", {uuid(1), uuid(99)}, std::nullopt).error().code,
            "radio_media_not_found");
  EXPECT_EQ(library(), before);
}

TEST_F(RadioEditing, MediaGain) {
  struct Case {
    float gain;
    bool accepted;
  };
  const Case cases[] = {{12.0f, true}, {-12.0f, true}, {3.5f, true}, {12.5f, false}, {-12.01f, false},
                        {std::numeric_limits<float>::quiet_NaN(), false},
                        {std::numeric_limits<float>::infinity(), false}};
  for (const auto& c : cases) {
    auto media = set_media_gain(dirs_, uuid(2), c.gain);
    if (c.accepted) {
      ASSERT_TRUE(media) << c.gain;
      EXPECT_EQ(media->gain_db, c.gain);
      EXPECT_EQ(library().media[1].gain_db, c.gain);
    } else {
      ASSERT_FALSE(media) << c.gain;
      EXPECT_EQ(media.error().code, "invalid_preferences");
    }
  }
  EXPECT_EQ(set_media_gain(dirs_, uuid(99), 1.0f).error().code, "radio_media_not_found");
}

TEST_F(RadioEditing, DeletingPlaylists) {
  ASSERT_TRUE(delete_playlist(dirs_, uuid(10)));
  const auto after = library();
  ASSERT_EQ(after.playlists.size(), 1u);
  EXPECT_EQ(after.playlists[0].id, uuid(11));
  EXPECT_EQ(after.media.size(), 3u);
  EXPECT_EQ(delete_playlist(dirs_, uuid(10)).error().code, "radio_playlist_not_found");
}

}  // namespace
}  // namespace zorvel::radio

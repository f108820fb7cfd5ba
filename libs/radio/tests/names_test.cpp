#include "zorvel/radio/names.h"

#include <gtest/gtest.h>

#include "zorvel/radio/library.h"

namespace zorvel::radio {
namespace {

TEST(RadioNames, CleanFilename) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"C:\\Music\\a:b?.mp3", "ab.mp3"},
      {"  .hidden.  ", "hidden"},
      {"dir/", std::nullopt},
      {"...", std::nullopt},
      {"", std::nullopt},
      {"a/b\\c.ogg", "c.ogg"},
      {"\"*<>|x\t\x7f\xc2\x85y.mp3", "xy.mp3"},  // controls (C0, DEL, C1) and reserved ones dropped
      {"\xe2\x80\x83song.mp3\xe3\x80\x80", "song.mp3"},  // Unicode white space trimmed
      {"caf\xc3\xa9.flac", "caf\xc3\xa9.flac"},
      {"bad\xff.mp3", "bad\xef\xbf\xbd.mp3"},
      {std::string(300, 'x'), std::string(240, 'x')},
      {std::string(239, 'x') + " .", std::string(239, 'x')},
      // White space that a dropped character kept from the first trim.
      {"caf\xc3\xe1\x9a\x80\x7f.\r", "caf\xef\xbf\xbd"},
      {"\x7f\xe3\x80\x80.song", "song"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_filename(c.in), c.out) << c.in;
  // 240 characters, not bytes.
  std::string letters;
  for (int i = 0; i < 250; ++i) letters += "\xc3\xa9";
  EXPECT_EQ(clean_filename(letters)->size(), 480u);
}

TEST(RadioNames, Extensions) {
  struct Case {
    std::string path;
    std::string safe;
    bool accepted;
  };
  const Case cases[] = {
      {"/x/Song.MP3", "mp3", true},
      {"song", "audio", false},
      {"song.txt", "txt", false},
      {"song.Mp3 ", "mp3", true},
      {".hidden", "audio", false},
      {"song.", "", false},
      {"a.tar.WEBM", "webm", true},
      {"x.abcdefghijklmnop", "abcdefghij", false},
      {"x.m-4-a", "m4a", true},
      {"x.\xc3\xa9mp3", "mp3", true},
      {"x.\xff", "audio", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_extension(c.path), c.safe) << c.path;
    auto checked = checked_audio_extension(c.path);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.path;
    if (!checked) {
      EXPECT_EQ(checked.error().code, "radio_unsupported_format");
    }
  }
  for (const char* ext : {"aac", "m4a", "mka", "mkv", "mp3", "mp4", "ogg", "wav", "flac", "opus", "weba", "webm"}) {
    EXPECT_TRUE(checked_audio_extension(std::string("a.") + ext)) << ext;
  }
}

TEST(RadioNames, FilenameWithExtension) {
  EXPECT_EQ(filename_with_extension("", "mp3"), "audio.mp3");
  EXPECT_EQ(filename_with_extension("My: Song", "mp3"), "My Song.mp3");
  const std::string long_name = filename_with_extension(std::string(300, 'n'), "mp3");
  EXPECT_EQ(long_name, std::string(236, 'n') + ".mp3");
  EXPECT_EQ(filename_with_extension("x", std::string(250, 'e')), "." + std::string(250, 'e'));
}

TEST(RadioNames, MediaFilename) {
  RadioMedia media;
  media.title = "Night: Show";
  media.original_filename = "";
  EXPECT_EQ(media_filename(media, "/m/abc.ogg"), "Night Show.ogg");
  media.original_filename = "dir\\take 1.mp3";
  EXPECT_EQ(media_filename(media, "/m/abc.ogg"), "take 1.mp3");
  media.original_filename = "...";
  media.title = "";
  EXPECT_EQ(media_filename(media, "/m/abc"), "audio.audio");
}

}  // namespace
}  // namespace zorvel::radio

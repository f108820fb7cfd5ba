#include "zorvel/radio/import.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fcntl.h>

#include "file_steps.h"
#include "radio_test_support.h"
#include "zorvel/base/unique_fd.h"
#include "zorvel/radio/editing.h"
#include "zorvel/radio/names.h"

namespace zorvel::radio {
namespace {

using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

class RadioImport : public testing::DataDir {
 protected:
  std::expected<RadioMedia, base::Error> import(const fs::path& path, ImportMetadata metadata = {}) {
    return import_file_with_metadata(dirs_, path, "LOCAL_FILE", metadata);
  }
  fs::path media_dir() { return *dirs_.data / "radio" / "media"; }
  std::vector<std::string> media_files() {
    std::vector<std::string> names;
    if (!fs::exists(media_dir())) return names;
    for (const auto& entry : fs::directory_iterator(media_dir())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A probe that accepts anything and prints `duration`.
  void fake_probe(std::string_view output) {
    fake_tool("ffprobe", "printf '" + std::string(output) + "'");
  }
};

TEST_F(RadioImport, ARealMp3IsCopiedUnderItsDigestAndRecorded) {
  const fs::path source = make_mp3("Night Show.MP3", 2.0);
  auto media = import(source);
  ASSERT_TRUE(media) << media.error().text();
  auto digest = file_hash(source);
  ASSERT_TRUE(digest);
  EXPECT_EQ(media->sha256, digest->sha256);
  EXPECT_EQ(media->file_size, fs::file_size(source));
  EXPECT_EQ(media->local_path, (media_dir() / (digest->sha256 + ".mp3")).string());
  EXPECT_EQ(read_file(media->local_path), read_file(source));
  EXPECT_EQ(media->title, "Night Show");
  EXPECT_EQ(media->original_filename, "Night Show.MP3");
  EXPECT_EQ(media->source_type, "LOCAL_FILE");
  ASSERT_TRUE(media->duration_ms);
  EXPECT_NEAR(static_cast<double>(*media->duration_ms), 2000.0, 100.0);
  EXPECT_EQ(media->gain_db, 0.0f);
  EXPECT_TRUE(media->created_at.ends_with("+00:00"));

  auto library = load_library(dirs_);
  ASSERT_TRUE(library);
  ASSERT_EQ(library->media.size(), 1u);
  EXPECT_EQ(library->media[0], *media);
  EXPECT_EQ(media_files(), std::vector<std::string>{digest->sha256 + ".mp3"});
}

TEST_F(RadioImport, RefusedFilesChangeNothing) {
  fake_probe("format_name=mp3\\nduration=1\\n");
  write_file(root_ / "empty.mp3", "");
  write_file(root_ / "song", "x");
  write_file(root_ / "song.txt", "x");
  fs::create_directories(root_ / "folder.mp3");
  fs::create_symlink(root_ / "gone.mp3", root_ / "broken.mp3");
  struct Case {
    fs::path path;
    std::string code;
  };
  const Case cases[] = {
      {root_ / "empty.mp3", "radio_file_empty"},          {root_ / "song", "radio_unsupported_format"},
      {root_ / "song.txt", "radio_unsupported_format"},   {root_ / "folder.mp3", "radio_file_unavailable"},
      {root_ / "missing.mp3", "radio_file_unavailable"},  {root_ / "broken.mp3", "radio_file_unavailable"},
  };
  for (const auto& c : cases) {
    auto media = import(c.path);
    ASSERT_FALSE(media) << c.path;
    EXPECT_EQ(media.error().code, c.code) << c.path;
  }
  EXPECT_FALSE(fs::exists(*dirs_.data / "radio" / "library.json"));
  EXPECT_TRUE(media_files().empty());
}

TEST_F(RadioImport, SizeBounds) {
  fake_probe("format_name=mp3\\nduration=1\\n");
  const fs::path largest = root_ / "largest.mp3";
  write_file(largest, "");
  fs::resize_file(largest, kImportMaxBytes);
  auto media = import(largest);
  ASSERT_TRUE(media) << media.error().text();
  EXPECT_EQ(media->file_size, kImportMaxBytes);
  EXPECT_EQ(fs::file_size(media->local_path), kImportMaxBytes);

  const fs::path larger = root_ / "larger.mp3";
  write_file(larger, "");
  fs::resize_file(larger, kImportMaxBytes + 1);
  EXPECT_EQ(import(larger).error().code, "radio_file_too_large");
}

// Files of several copy blocks, not a whole number of them: the second has
// the first's size, so it may be a known content until its digest says not.
TEST_F(RadioImport, LargeFilesAreCopiedByteForByte) {
  fake_probe("format_name=mp3\\nduration=1\\n");
  constexpr std::size_t kSize = 9 * 1024 * 1024 + 12345;
  for (const int seed : {1, 2}) {
    SCOPED_TRACE(seed);
    std::string bytes(kSize, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i / 4093 + i * seed) & 0xff);
    const fs::path source = root_ / ("large-" + std::to_string(seed) + ".mp3");
    write_file(source, bytes);
    auto media = import(source);
    ASSERT_TRUE(media) << media.error().text();
    EXPECT_EQ(media->sha256, file_hash(source)->sha256);
    EXPECT_EQ(media->file_size, kSize);
    EXPECT_TRUE(read_file(media->local_path) == bytes);
  }
  EXPECT_EQ(load_library(dirs_)->media.size(), 2u);
}

TEST_F(RadioImport, TheSameContentIsOneRecord) {
  fake_probe("format_name=mp3\\nduration=1\\n");
  write_file(root_ / "first.mp3", "same bytes");
  write_file(root_ / "second.ogg", "same bytes");
  auto first = import(root_ / "first.mp3");
  ASSERT_TRUE(first);
  auto second = import(root_ / "second.ogg", ImportMetadata{.title = "Other"});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(load_library(dirs_)->media.size(), 1u);
  EXPECT_EQ(media_files().size(), 1u);
}

TEST_F(RadioImport, AKnownContentWithoutAFileNameGetsTheNewOne) {
  fake_probe("format_name=mp3\\nduration=1\\n");
  write_file(root_ / "first.mp3", "same bytes");
  auto first = import(root_ / "first.mp3");
  ASSERT_TRUE(first);
  auto library = *load_library(dirs_);
  library.media[0].original_filename = "";
  ASSERT_TRUE(save_library(dirs_, library));
  write_file(root_ / "named.mp3", "same bytes");
  auto second = import(root_ / "named.mp3");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->original_filename, "named.mp3");
  EXPECT_EQ(load_library(dirs_)->media[0].original_filename, "named.mp3");
}

TEST_F(RadioImport, ALeftoverTargetIsReusedOnlyWhenItHoldsTheContent) {
  fake_probe("format_name=mp3\\nduration=1\\n");
  write_file(root_ / "song.mp3", "the whole song");
  const std::string sha = file_hash(root_ / "song.mp3")->sha256;
  const fs::path target = media_dir() / (sha + ".mp3");

  // A whole copy left by an import whose save failed: kept as it is.
  write_file(target, "the whole song");
  const auto inode = fs::status(target);
  struct stat before {};
  ::stat(target.c_str(), &before);
  ASSERT_TRUE(import(root_ / "song.mp3"));
  struct stat after {};
  ::stat(target.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);

  // A copy cut short by a crash: replaced with the whole content.
  auto library = *load_library(dirs_);
  library.media.clear();
  ASSERT_TRUE(save_library(dirs_, library));
  write_file(target, "the who");
  auto media = import(root_ / "song.mp3");
  ASSERT_TRUE(media);
  EXPECT_EQ(read_file(media->local_path), "the whole song");
  EXPECT_EQ(media_files(), std::vector<std::string>{sha + ".mp3"});
}

TEST_F(RadioImport, StrayCopiesAreRemovedAtStartUp) {
  write_file(media_dir() / ".import-0b7c.mp3", "half");
  write_file(media_dir() / "kept.mp3", "whole");
  remove_leftovers(dirs_);
  EXPECT_EQ(media_files(), std::vector<std::string>{"kept.mp3"});
}

// The copy runs outside the library lock. Here, between the copy of one
// import and its record, another import records the same content (reusing
// that file) and a removal deletes it again: the first import must not
// record a file that is gone.
TEST_F(RadioImport, ARemovalBetweenCopyAndRecordLeavesNoRecordWithoutItsFile) {
  fake_probe("format_name=mp3\\nduration=1\\n");
  write_file(root_ / "song.mp3", "the song");
  write_file(root_ / "again.mp3", "the song");
  bool interleaved = false;
  internal::set_import_copied_hook([&] {
    if (std::exchange(interleaved, true)) return;
    auto other = import(root_ / "again.mp3");
    ASSERT_TRUE(other) << other.error().text();
    ASSERT_TRUE(remove_media(dirs_, other->id));
  });
  auto media = import(root_ / "song.mp3");
  internal::set_import_copied_hook(nullptr);
  ASSERT_TRUE(interleaved);
  ASSERT_TRUE(media) << media.error().text();
  EXPECT_EQ(read_file(media->local_path), "the song");
  const auto library = load_library(dirs_);
  ASSERT_TRUE(library);
  EXPECT_EQ(library->media, std::vector<RadioMedia>{*media});
  EXPECT_EQ(media_files(), std::vector<std::string>{media->sha256 + ".mp3"});
}

TEST_F(RadioImport, AFullDiskHasItsOwnCode) {
  fake_probe("format_name=mp3\\nduration=1\\n");
  write_file(root_ / "song.mp3", "the song");
  {
    // The writer passes the file system's own answer on.
    const base::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_GE(full.get(), 0);
    EXPECT_EQ(internal::write_all(full.get(), "x", 1), ENOSPC);
  }
  struct Case {
    int error;
    std::string import_code;
    std::string save_code;
  };
  const Case cases[] = {
      {ENOSPC, "radio_storage_limit_reached", "radio_storage_limit_reached"},
      {EDQUOT, "radio_storage_limit_reached", "radio_storage_limit_reached"},
      {EIO, "radio_import_failed", "radio_library_unavailable"},
  };
  for (const auto& c : cases) {
    internal::set_write_fault(c.error);
    auto media = import(root_ / "song.mp3");
    auto saved = save_library(dirs_, RadioLibrary{});
    internal::set_write_fault(0);
    ASSERT_FALSE(media);
    EXPECT_EQ(media.error().code, c.import_code) << c.error;
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, c.save_code) << c.error;
    // Nothing half-written stays behind.
    EXPECT_TRUE(media_files().empty());
    std::vector<std::string> in_root;
    for (const auto& entry : fs::directory_iterator(*dirs_.data / "radio")) {
      if (entry.is_regular_file()) in_root.push_back(entry.path().filename().string());
    }
    EXPECT_TRUE(in_root.empty()) << in_root.front();
  }
  auto first = import(root_ / "song.mp3");
  ASSERT_TRUE(first);

  // A known content needs no room: the one read finds it, and the partial
  // copy goes.
  internal::set_write_fault(ENOSPC);
  auto known = import(root_ / "song.mp3");
  internal::set_write_fault(0);
  ASSERT_TRUE(known) << known.error().text();
  EXPECT_EQ(*known, *first);
  EXPECT_EQ(media_files(), std::vector<std::string>{first->sha256 + ".mp3"});
}

TEST_F(RadioImport, DurationProbe) {
  struct Case {
    std::string script;
    std::optional<std::int64_t> duration;
  };
  const Case cases[] = {
      {"printf 'format_name=mp3\\nduration=0.0025\\n'", 3},
      {"printf 'format_name=mp3\\nduration=N/A\\n'", std::nullopt},
      {"printf 'N/A\\n'", std::nullopt},
      {"printf 'format_name=mp3\\nduration=0\\n'", std::nullopt},
      {"printf 'format_name=mp3\\nduration=-4\\n'", std::nullopt},
      {"printf 'format_name=mp3\\nduration=inf\\n'", std::nullopt},
      {"printf 'format_name=mp3\\nduration=9223372036854777\\n'", std::nullopt},
      {"printf 'format_name=mp3\\nduration=12.3456\\n'", 12346},
      {"printf 'format_name=mp3\\nduration=1000000000000000\\n'", 1'000'000'000'000'000'000},
      {"printf ' 7.5 \\n'", 7500},
      {"kill -9 $$", std::nullopt},
  };
  write_file(root_ / "a.mp3", "x");
  for (const auto& c : cases) {
    fake_tool("ffprobe", c.script);
    EXPECT_EQ(probe_duration(dirs_, root_ / "a.mp3"), c.duration) << c.script;
  }
  // A probe that cannot be started: no duration, and the import goes on.
  fake_tool("ffprobe", "");
  fs::permissions(*dirs_.data / "tools" / "ffprobe", fs::perms::owner_read | fs::perms::owner_write);
  auto media = import(root_ / "a.mp3");
  ASSERT_TRUE(media) << media.error().text();
  EXPECT_EQ(media->duration_ms, std::nullopt);
}

TEST_F(RadioImport, AProbePastItsDeadlineGivesNoDuration) {
  fake_tool("ffprobe", "exec sleep 30");
  write_file(root_ / "a.mp3", "x");
  auto media = import(root_ / "a.mp3");
  ASSERT_TRUE(media) << media.error().text();
  EXPECT_EQ(media->duration_ms, std::nullopt);
}

TEST_F(RadioImport, MetadataAndTitles) {
  fake_probe("format_name=mp3\\nduration=1\\n");
  struct Case {
    std::string file;
    ImportMetadata metadata;
    std::string title;
    std::string original;
    std::optional<std::int64_t> duration;
  };
  const Case cases[] = {
      {"Stem.mp3", {.title = "   "}, "Stem", "Stem.mp3", 1000},
      {"b.mp3", {.title = std::string(300, 't')}, std::string(240, 't'), "b.mp3", 1000},
      {"c.mp3", {.duration_ms = 42, .title = "  Given  ", .original_filename = "C:\\x\\orig?.mp3"},
       "Given", "orig.mp3", 42},
      {"....mp3", {}, "...", "mp3", 1000},
      {"x.mp3", {.original_filename = "..."}, "x", "x.mp3", 1000},
      // Shown on one line: breaks and tabs become blanks, other controls go.
      {"d.mp3", {.title = "\tTwo\r\nlines\x01\x7f\u0085end\n"}, "Two  lines end", "d.mp3", 1000},
      {"e.mp3", {.title = "\n\x02\r"}, "e", "e.mp3", 1000},
      {"f\nstem\x1b.mp3", {}, "f stem", "fstem.mp3", 1000},
  };
  int n = 0;
  for (const auto& c : cases) {
    write_file(root_ / c.file, "content " + std::to_string(n++));
    auto media = import(root_ / c.file, c.metadata);
    ASSERT_TRUE(media) << c.file << ": " << media.error().text();
    EXPECT_EQ(media->title, c.title) << c.file;
    EXPECT_EQ(media->original_filename, c.original) << c.file;
    EXPECT_EQ(media->duration_ms, c.duration) << c.file;
  }
}

// An HLS playlist saved under an audio name names a file outside the
// library; neither the probe nor the import may read it.
TEST_F(RadioImport, APlaylistDisguisedAsAudioIsRefusedUnread) {
  const fs::path outside = make_mp3("outside.mp3", 1.0);
  const fs::path disguised = root_ / "disguised.mp3";
  write_file(disguised, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n" + outside.string() +
                            "\n#EXT-X-ENDLIST\n");
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, outside.c_str(), IN_OPEN), 0);

  auto media = import(disguised);
  ASSERT_FALSE(media);
  EXPECT_EQ(media.error().code, "radio_unsupported_format");
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the file outside the library was opened";
  ::close(watch);
  EXPECT_TRUE(media_files().empty());
  EXPECT_FALSE(fs::exists(*dirs_.data / "radio" / "library.json"));
}

TEST(RadioTime, Rfc3339) {
  struct Case {
    std::int64_t nanos;
    std::string text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {1'797'000'000'123'000'000, "2026-12-11T14:40:00.123+00:00"},
      {1'797'000'000'000'120'000, "2026-12-11T14:40:00.000120+00:00"},
      {1'797'000'000'000'000'007, "2026-12-11T14:40:00.000000007+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(c.nanos), c.text);
}

}  // namespace
}  // namespace zorvel::radio

#include "zorvel/radio/library.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace zorvel::radio {

// Failures show the records as the file would hold them.
static void PrintTo(const RadioMedia& media, std::ostream* out) { *out << base::json::to_pretty(media); }
static void PrintTo(const RadioLibrary& library, std::ostream* out) { *out << base::json::to_pretty(library); }

namespace {

namespace fs = std::filesystem;
namespace json = base::json;

base::Uuid uuid(std::string_view text) { return *base::Uuid::parse(text); }

RadioMedia full_media() {
  RadioMedia media;
  media.id = uuid("6f1c2a9e-0d4b-4c3a-8e21-5b7f9d0a1c01");
  media.title = "Morning show";
  media.source_type = "YOUTUBE";
  media.source_url = "http://127.0.0.1/watch?v=abc";
  media.original_filename = "morning.webm";
  media.local_path = "/data/radio/media/a.opus";
  media.duration_ms = 183000;
  media.file_size = 4194304;
  media.sha256 = std::string(64, 'a');
  media.thumbnail_url = "http://127.0.0.1/a.jpg";
  media.created_at = "2024-05-01T08:00:00Z";
  media.gain_db = -3.5f;
  return media;
}

RadioMedia bare_media() {
  RadioMedia media;
  media.id = uuid("6f1c2a9e-0d4b-4c3a-8e21-5b7f9d0a1c02");
  media.title = "Jingle";
  media.source_type = "LOCAL_FILE";
  media.local_path = "/data/radio/media/b.mp3";
  media.file_size = 0;
  media.sha256 = std::string(64, 'b');
  media.created_at = "2024-05-02T09:30:00Z";
  return media;
}

RadioLibrary sample_library() {
  RadioLibrary library;
  library.media = {full_media(), bare_media()};
  RadioPlaylist drive;
  drive.id = uuid("0b7e9c4d-1111-4a2b-9c3d-000000000001");
  drive.name = "Drive time";
  drive.items = {full_media().id, bare_media().id};
  drive.repeat = true;
  RadioPlaylist empty;
  empty.id = uuid("0b7e9c4d-1111-4a2b-9c3d-000000000002");
  empty.name = "Empty";
  library.playlists = {drive, empty};
  return library;
}

RadioLibrary one_media_library(std::string title) {
  RadioLibrary library;
  library.media.push_back(bare_media());
  library.media.back().title = std::move(title);
  return library;
}

// The sample library in the file's layout, byte for byte.
constexpr std::string_view kSampleText = R"({
  "media": [
    {
      "id": "6f1c2a9e-0d4b-4c3a-8e21-5b7f9d0a1c01",
      "title": "Morning show",
      "source_type": "YOUTUBE",
      "source_url": "http://127.0.0.1/watch?v=abc",
      "original_filename": "morning.webm",
      "local_path": "/data/radio/media/a.opus",
      "duration_ms": 183000,
      "file_size": 4194304,
      "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "thumbnail_url": "http://127.0.0.1/a.jpg",
      "created_at": "2024-05-01T08:00:00Z",
      "gain_db": -3.5
    },
    {
      "id": "6f1c2a9e-0d4b-4c3a-8e21-5b7f9d0a1c02",
      "title": "Jingle",
      "source_type": "LOCAL_FILE",
      "source_url": null,
      "original_filename": "",
      "local_path": "/data/radio/media/b.mp3",
      "duration_ms": null,
      "file_size": 0,
      "sha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
      "thumbnail_url": null,
      "created_at": "2024-05-02T09:30:00Z",
      "gain_db": 0.0
    }
  ],
  "playlists": [
    {
      "id": "0b7e9c4d-1111-4a2b-9c3d-000000000001",
      "name": "Drive time",
      "items": [
        "6f1c2a9e-0d4b-4c3a-8e21-5b7f9d0a1c01",
        "6f1c2a9e-0d4b-4c3a-8e21-5b7f9d0a1c02"
      ],
      "repeat": true
    },
    {
      "id": "0b7e9c4d-1111-4a2b-9c3d-000000000002",
      "name": "Empty",
      "items": [],
      "repeat": false
    }
  ]
})";

// Text of a library with one media record (and one playlist) as a JSON
// value, so that a case can take out or change one key.
nlohmann::json media_value() { return nlohmann::json::parse(json::to_compact(full_media())); }
nlohmann::json playlist_value() { return nlohmann::json::parse(json::to_compact(sample_library().playlists[0])); }
std::string library_text(const nlohmann::json& media, const nlohmann::json& playlist) {
  return nlohmann::json{{"media", {media}}, {"playlists", {playlist}}}.dump();
}

std::string padded(std::string text, std::size_t size) {
  text.resize(size, ' ');
  return text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// ---------------------------------------------------------------------------
// The reader and writer of the records

TEST(LibraryRecords, WritesThePrettyLayoutByteForByte) {
  EXPECT_EQ(json::to_pretty(sample_library()), kSampleText);
  EXPECT_EQ(json::to_pretty(RadioLibrary{}), "{\n  \"media\": [],\n  \"playlists\": []\n}");
}

TEST(LibraryRecords, ReadsBackWhatItWrites) {
  const RadioLibrary library = sample_library();
  EXPECT_EQ(parse_library(json::to_pretty(library)), library);
  EXPECT_EQ(parse_library(json::to_compact(library)), library);
}

TEST(LibraryRecords, CompactRepliesKeepTheKeysInOrder) {
  EXPECT_EQ(json::to_compact(bare_media()),
            R"({"id":"6f1c2a9e-0d4b-4c3a-8e21-5b7f9d0a1c02","title":"Jingle","source_type":"LOCAL_FILE",)"
            R"("source_url":null,"original_filename":"","local_path":"/data/radio/media/b.mp3","duration_ms":null,)"
            R"("file_size":0,"sha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",)"
            R"("thumbnail_url":null,"created_at":"2024-05-02T09:30:00Z","gain_db":0.0})");
}

TEST(LibraryRecords, AbsentOptionalKeysTakeTheirDefaults) {
  auto media = media_value();
  for (const char* key : {"source_url", "original_filename", "duration_ms", "thumbnail_url", "gain_db"}) {
    media.erase(key);
  }
  auto playlist = playlist_value();
  playlist.erase("repeat");
  const auto library = parse_library(library_text(media, playlist));
  ASSERT_TRUE(library) << library.error().text();
  const RadioMedia& read = library->media.at(0);
  EXPECT_EQ(read.source_url, std::nullopt);
  EXPECT_EQ(read.original_filename, "");
  EXPECT_EQ(read.duration_ms, std::nullopt);
  EXPECT_EQ(read.thumbnail_url, std::nullopt);
  EXPECT_EQ(read.gain_db, 0.0f);
  EXPECT_FALSE(library->playlists.at(0).repeat);
  // Written back complete: the empty file name as text, the rest as null.
  const std::string text = json::to_pretty(*library);
  EXPECT_NE(text.find("\"original_filename\": \"\","), std::string::npos) << text;
  EXPECT_NE(text.find("\"duration_ms\": null,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"gain_db\": 0.0"), std::string::npos) << text;
}

TEST(LibraryRecords, AcceptedTexts) {
  const struct {
    const char* name;
    std::string text;
    RadioLibrary expected;
  } cases[] = {
      {"empty object", "{}", {}},
      {"only media", R"({"media": []})", {}},
      {"only playlists", R"({"playlists": []})", {}},
      {"whitespace around", " \t\r\n{}\r\n\t ", {}},
      {"an unknown key beside the lists", R"({"version": 2, "media": [], "playlists": []})", {}},
      {"the same key in two objects", R"({"x": {"a": 1}, "y": {"a": 1}})", {}},
      {"upper-case and braced ids", [] {
         auto media = media_value();
         media["id"] = "{6F1C2A9E-0D4B-4C3A-8E21-5B7F9D0A1C01}";
         auto playlist = playlist_value();
         playlist["items"] = {"6F1C2A9E0D4B4C3A8E215B7F9D0A1C01"};
         return library_text(media, playlist);
       }(),
       [] {
         RadioLibrary library;
         library.media = {full_media()};
         library.playlists = {sample_library().playlists[0]};
         library.playlists[0].items = {full_media().id};
         return library;
       }()},
  };
  for (const auto& c : cases) {
    const auto library = parse_library(c.text);
    ASSERT_TRUE(library) << c.name << ": " << library.error().text();
    EXPECT_EQ(*library, c.expected) << c.name;
  }
}

TEST(LibraryRecords, UnknownKeysAreIgnoredInEveryRecord) {
  auto media = media_value();
  media["added_by_hand"] = {{"nested", true}};
  auto playlist = playlist_value();
  playlist["colour"] = "red";
  auto value = nlohmann::json::parse(library_text(media, playlist));
  value["comment"] = "kept nowhere";
  const auto library = parse_library(value.dump());
  ASSERT_TRUE(library) << library.error().text();
  EXPECT_EQ(library->media, std::vector{full_media()});
  EXPECT_EQ(library->playlists, std::vector{sample_library().playlists[0]});
}

TEST(LibraryRecords, RefusedTexts) {
  const std::string one = library_text(media_value(), playlist_value());
  auto twice = [&](std::string_view member) {
    std::string text = one;
    const auto at = text.find(member);
    EXPECT_NE(at, std::string::npos) << member;
    text.insert(at, std::string(member) + ",");
    return text;
  };
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"nothing", ""},
      {"only whitespace", " \n"},
      {"two objects in a row", "{}{}"},
      {"two objects with a blank between", "{} {}"},
      {"something after the object", "{} x"},
      {"a cut text", one.substr(0, one.size() - 1)},
      {"an array", "[]"},
      {"a string", "\"media\""},
      {"null", "null"},
      {"media twice", R"({"media": [], "media": []})"},
      {"a media key twice", twice(R"("title":"Morning show")")},
      {"a playlist key twice", twice(R"("repeat":true)")},
      {"a key twice in an unknown object", R"({"extra": {"a": 1, "a": 2}})"},
      {"a key twice deep in an unknown list", R"({"extra": [[{"b": {"c": 1, "c": 1}}]]})"},
      {"media not a list", R"({"media": {}})"},
      {"media null", R"({"media": null})"},
      {"playlists a string", R"({"playlists": "x"})"},
      {"a media that is not an object", R"({"media": [1]})"},
      {"a media as an array of its fields", R"({"media": [["6f1c2a9e-0d4b-4c3a-8e21-5b7f9d0a1c01"]]})"},
      {"a playlist that is not an object", R"({"playlists": [null]})"},
  };
  for (const auto& c : cases) {
    const auto library = parse_library(c.text);
    ASSERT_FALSE(library) << c.name;
    EXPECT_EQ(library.error().code, "radio_library_invalid") << c.name;
    EXPECT_FALSE(library.error().message.empty()) << c.name;
  }
}

TEST(LibraryRecords, EachRequiredKeyIsRequired) {
  for (const char* key : {"id", "title", "source_type", "local_path", "file_size", "sha256", "created_at"}) {
    auto media = media_value();
    media.erase(key);
    const auto library = parse_library(library_text(media, playlist_value()));
    ASSERT_FALSE(library) << key;
    EXPECT_EQ(library.error().code, "radio_library_invalid") << key;
    EXPECT_NE(library.error().message.find(key), std::string::npos) << library.error().message;
  }
  for (const char* key : {"id", "name", "items"}) {
    auto playlist = playlist_value();
    playlist.erase(key);
    const auto library = parse_library(library_text(media_value(), playlist));
    ASSERT_FALSE(library) << key;
    EXPECT_EQ(library.error().code, "radio_library_invalid") << key;
  }
}

TEST(LibraryRecords, WrongTypesAreRefused) {
  using J = nlohmann::json;
  const struct {
    const char* key;
    J value;
  } media_cases[] = {
      {"id", 5},
      {"id", "not-a-uuid"},
      {"title", nullptr},
      {"title", 1},
      {"source_type", false},
      {"source_url", 3},
      {"original_filename", nullptr},
      {"local_path", J::array()},
      {"duration_ms", 1.5},
      {"duration_ms", "10"},
      {"duration_ms", 18446744073709551615ull},
      {"file_size", -1},
      {"file_size", 1.0},
      {"file_size", nullptr},
      {"sha256", nullptr},
      {"thumbnail_url", J::object()},
      {"created_at", 0},
      {"gain_db", "0"},
      {"gain_db", nullptr},
      {"gain_db", 1e39},
  };
  for (const auto& c : media_cases) {
    auto media = media_value();
    media[c.key] = c.value;
    const auto library = parse_library(library_text(media, playlist_value()));
    ASSERT_FALSE(library) << c.key << " = " << c.value.dump();
    EXPECT_EQ(library.error().code, "radio_library_invalid");
  }
  const struct {
    const char* key;
    J value;
  } playlist_cases[] = {
      {"id", nullptr}, {"name", 1}, {"items", "x"}, {"items", nullptr}, {"items", J::array({1})},
      {"items", J::array({"not-a-uuid"})}, {"repeat", "true"}, {"repeat", nullptr},
  };
  for (const auto& c : playlist_cases) {
    auto playlist = playlist_value();
    playlist[c.key] = c.value;
    const auto library = parse_library(library_text(media_value(), playlist));
    ASSERT_FALSE(library) << c.key << " = " << c.value.dump();
    EXPECT_EQ(library.error().code, "radio_library_invalid");
  }
}

TEST(RadioLibrary, FindTakesTheFirstMatch) {
  RadioLibrary library = sample_library();
  RadioMedia again = bare_media();
  again.title = "Second with the same id and digest";
  library.media.push_back(again);
  ASSERT_NE(library.find(bare_media().id), nullptr);
  EXPECT_EQ(library.find(bare_media().id)->title, "Jingle");
  ASSERT_NE(library.find_sha256(std::string(64, 'b')), nullptr);
  EXPECT_EQ(library.find_sha256(std::string(64, 'b'))->title, "Jingle");
  EXPECT_EQ(library.find(uuid("00000000-0000-4000-8000-000000000000")), nullptr);
  EXPECT_EQ(library.find_sha256(std::string(64, 'B')), nullptr);
  EXPECT_EQ(library.find_sha256(""), nullptr);
}

// ---------------------------------------------------------------------------
// The files

class LibraryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zorvel-radio-library.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    data_ = pattern;
    dirs_.data = data_ / "data";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(data_, ignored);
  }

  fs::path root() const { return *dirs_.data / "radio"; }
  fs::path file() const { return root() / "library.json"; }
  fs::path backup() const { return root() / "library.backup.json"; }

  // Makes the layout, as any operation would.
  void make_root() { ASSERT_TRUE(radio_root(dirs_)); }

  std::vector<std::string> names_in_root() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path data_;
  AppDirs dirs_;
};

TEST_F(LibraryStore, RootMakesThePrivateLayout) {
  const auto root = radio_root(dirs_);
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(*root, this->root());
  for (const fs::path& dir : {this->root(), this->root() / "media", this->root() / "downloads"}) {
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }
  EXPECT_TRUE(radio_root(dirs_)) << "an existing layout is no failure";
}

TEST_F(LibraryStore, RootNeedsAUsableDataDirectory) {
  write_file(data_ / "plain-file", "x");
  const struct {
    const char* name;
    AppDirs dirs;
  } cases[] = {
      {"no data directory", AppDirs{}},
      {"an empty path", AppDirs{fs::path()}},
      {"a relative path", AppDirs{fs::path("relative/data")}},
      {"a file in the way", AppDirs{data_ / "plain-file"}},
      {"below a file", AppDirs{data_ / "plain-file" / "data"}},
  };
  for (const auto& c : cases) {
    const auto root = radio_root(c.dirs);
    ASSERT_FALSE(root) << c.name;
    EXPECT_EQ(root.error().code, "radio_storage_unavailable") << c.name;
    EXPECT_EQ(load_library(c.dirs).error().code, "radio_storage_unavailable") << c.name;
    EXPECT_EQ(save_library(c.dirs, {}).error().code, "radio_storage_unavailable") << c.name;
    EXPECT_EQ(managed_media_path(c.dirs, "/x").error().code, "radio_storage_unavailable") << c.name;
  }
}

TEST_F(LibraryStore, ReadingANewInstallationCreatesNoFile) {
  const auto library = load_library(dirs_);
  ASSERT_TRUE(library) << library.error().text();
  EXPECT_EQ(*library, RadioLibrary{});
  EXPECT_TRUE(fs::is_directory(root() / "media"));
  EXPECT_TRUE(fs::is_directory(root() / "downloads"));
  EXPECT_EQ(names_in_root(), (std::vector<std::string>{"downloads", "media"}));
}

TEST_F(LibraryStore, ReadsOneFile) {
  make_root();
  write_file(root() / "exact.json", padded("{}", kLibraryMaxBytes));
  write_file(root() / "over.json", padded("{}", kLibraryMaxBytes + 1));
  write_file(root() / "sample.json", kSampleText);
  fs::create_directory(root() / "dir.json");
  ::symlink("nowhere.json", (root() / "dangling.json").c_str());

  EXPECT_EQ(read_library(root() / "exact.json"), RadioLibrary{});
  EXPECT_EQ(read_library(root() / "sample.json"), sample_library());
  const struct {
    const char* name;
    const char* code;
  } refused[] = {
      {"over.json", "radio_library_invalid"},
      {"missing.json", "radio_library_unavailable"},
      {"dir.json", "radio_library_unavailable"},
      {"dangling.json", "radio_library_unavailable"},
  };
  for (const auto& c : refused) {
    const auto library = read_library(root() / c.name);
    ASSERT_FALSE(library) << c.name;
    EXPECT_EQ(library.error().code, c.code) << c.name;
    EXPECT_NE(library.error().message.find(c.name), std::string::npos) << library.error().message;
  }
}

TEST_F(LibraryStore, LoadFallsBackToTheBackup) {
  const std::string first = json::to_pretty(sample_library());
  const std::string second = json::to_pretty(one_media_library("second"));
  auto missing_key = [] {
    auto media = media_value();
    media.erase("file_size");
    return library_text(media, playlist_value());
  };
  const struct {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> backup;
    std::optional<RadioLibrary> expected;  // none: refused with `code`
    const char* code;
  } cases[] = {
      {"file and backup valid", second, first, one_media_library("second"), ""},
      {"file missing, backup present", std::nullopt, first, sample_library(), ""},
      {"damaged file, valid backup", "{\"media\": [", first, sample_library(), ""},
      {"damaged file, no backup", "{\"media\": [", std::nullopt, std::nullopt, "radio_library_unavailable"},
      {"missing key, valid backup", missing_key(), first, sample_library(), ""},
      {"missing key, no backup", missing_key(), std::nullopt, std::nullopt, "radio_library_unavailable"},
      {"two values, no backup", "{}{}", std::nullopt, std::nullopt, "radio_library_unavailable"},
      {"damaged file, damaged backup", "{", "[]", std::nullopt, "radio_library_invalid"},
      {"exactly the limit", padded("{}", kLibraryMaxBytes), first, RadioLibrary{}, ""},
      {"one byte over the limit, valid backup", padded("{}", kLibraryMaxBytes + 1), first, sample_library(), ""},
      {"one byte over the limit, no backup", padded("{}", kLibraryMaxBytes + 1), std::nullopt, std::nullopt,
       "radio_library_unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_root();
    std::error_code ignored;
    fs::remove(file(), ignored);
    fs::remove(backup(), ignored);
    if (c.file) write_file(file(), *c.file);
    if (c.backup) write_file(backup(), *c.backup);

    const auto library = load_library(dirs_);
    if (c.expected) {
      ASSERT_TRUE(library) << library.error().text();
      EXPECT_EQ(*library, *c.expected);
    } else {
      ASSERT_FALSE(library);
      EXPECT_EQ(library.error().code, c.code);
    }
    // A load changes nothing on disk.
    EXPECT_EQ(fs::exists(file()), c.file.has_value());
    if (c.file) {
      EXPECT_EQ(read_file(file()), *c.file);
    }
    if (c.backup) {
      EXPECT_EQ(read_file(backup()), *c.backup);
    }
  }
}

TEST_F(LibraryStore, LoadReadsTheBackupWhenTheFileIsADirectory) {
  make_root();
  fs::create_directory(file());
  write_file(backup(), kSampleText);
  EXPECT_EQ(load_library(dirs_), sample_library());
}

TEST_F(LibraryStore, SavesKeepTheLastValidFileAsBackup) {
  const RadioLibrary first = one_media_library("first");
  const RadioLibrary second = sample_library();

  ASSERT_TRUE(save_library(dirs_, first));
  EXPECT_EQ(read_file(file()), json::to_pretty(first));
  EXPECT_FALSE(fs::exists(backup())) << "the first save has nothing to keep";

  ASSERT_TRUE(save_library(dirs_, second));
  EXPECT_EQ(read_file(file()), kSampleText);
  EXPECT_EQ(read_file(backup()), json::to_pretty(first));
  EXPECT_EQ(load_library(dirs_), second);

  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(backup()), 0600u);
  EXPECT_EQ(names_in_root(), (std::vector<std::string>{"downloads", "library.backup.json", "library.json", "media"}));
}

TEST_F(LibraryStore, SavingOverADamagedFileKeepsTheBackup) {
  const std::string good_backup = json::to_pretty(one_media_library("backup"));
  make_root();
  write_file(backup(), good_backup);
  for (const std::string& damaged :
       {std::string("{\"media\": ["), std::string("{}{}"), padded("{}", kLibraryMaxBytes + 1)}) {
    write_file(file(), damaged);
    ASSERT_TRUE(save_library(dirs_, sample_library()));
    EXPECT_EQ(read_file(file()), kSampleText);
    EXPECT_EQ(read_file(backup()), good_backup);
  }
  EXPECT_EQ(names_in_root(), (std::vector<std::string>{"downloads", "library.backup.json", "library.json", "media"}));
}

TEST_F(LibraryStore, SavingDropsUnknownKeys) {
  make_root();
  auto value = nlohmann::json::parse(kSampleText);
  value["added_by_hand"] = 1;
  value["media"][0]["note"] = "mine";
  write_file(file(), value.dump(2));
  const auto library = load_library(dirs_);
  ASSERT_TRUE(library) << library.error().text();
  ASSERT_TRUE(save_library(dirs_, *library));
  EXPECT_EQ(read_file(file()), kSampleText);
}

TEST_F(LibraryStore, AFailedRenameLeavesTheOldState) {
  make_root();
  const std::string old_backup = json::to_pretty(one_media_library("backup"));
  write_file(backup(), old_backup);
  fs::create_directory(file());
  write_file(file() / "inside", "x");

  const auto saved = save_library(dirs_, sample_library());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "radio_library_unavailable");
  EXPECT_NE(saved.error().message.find("library.json"), std::string::npos) << saved.error().message;
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(read_file(file() / "inside"), "x");
  EXPECT_EQ(read_file(backup()), old_backup);
  EXPECT_EQ(names_in_root(), (std::vector<std::string>{"downloads", "library.backup.json", "library.json", "media"}))
      << "no temporary left behind";
}

TEST_F(LibraryStore, AFailedBackupCopyLeavesTheOldState) {
  make_root();
  write_file(file(), kSampleText);
  fs::create_directory(backup());
  write_file(backup() / "inside", "x");

  const auto saved = save_library(dirs_, one_media_library("new"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "radio_library_unavailable");
  EXPECT_EQ(read_file(file()), kSampleText);
  EXPECT_EQ(names_in_root(), (std::vector<std::string>{"downloads", "library.backup.json", "library.json", "media"}));
}

TEST_F(LibraryStore, ALibraryThatCannotBeWrittenTouchesNothing) {
  make_root();
  write_file(file(), kSampleText);
  RadioLibrary deaf = one_media_library("deaf");
  deaf.media[0].gain_db = std::numeric_limits<float>::quiet_NaN();
  RadioLibrary infinite = one_media_library("loud");
  infinite.media[0].gain_db = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    RadioLibrary library;
  } cases[] = {
      {"over the limit", one_media_library(std::string(kLibraryMaxBytes, 'a'))},
      {"a gain that is not a number", deaf},
      {"an infinite gain", infinite},
  };
  for (const auto& c : cases) {
    const auto saved = save_library(dirs_, c.library);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error().code, "radio_library_invalid") << c.name;
    EXPECT_EQ(read_file(file()), kSampleText) << c.name;
    EXPECT_EQ(names_in_root(), (std::vector<std::string>{"downloads", "library.json", "media"})) << c.name;
  }
}

TEST_F(LibraryStore, SavesAndReadsALibraryAtTheLimit) {
  // The pretty text of an empty-titled single media, then a title that
  // brings it to exactly the limit.
  const std::size_t overhead = json::to_pretty(one_media_library("")).size();
  const RadioLibrary library = one_media_library(std::string(kLibraryMaxBytes - overhead, 'a'));
  ASSERT_TRUE(save_library(dirs_, library));
  EXPECT_EQ(fs::file_size(file()), kLibraryMaxBytes);
  EXPECT_EQ(load_library(dirs_), library);
}

// ---------------------------------------------------------------------------
// Managed media

TEST_F(LibraryStore, ManagedMediaPath) {
  make_root();
  const fs::path media = root() / "media";
  write_file(media / "song.mp3", "x");
  fs::create_directory(media / "folder");
  write_file(media / "folder" / "deep.mp3", "x");
  write_file(data_ / "outside.mp3", "x");
  fs::create_directory(root() / "media2");
  write_file(root() / "media2" / "song.mp3", "x");
  fs::create_symlink(data_ / "outside.mp3", media / "out-link.mp3");
  fs::create_symlink(media / "song.mp3", media / "in-link.mp3");
  fs::create_symlink(media / "missing.mp3", media / "dangling.mp3");
  fs::create_symlink(media / "folder", data_ / "media-folder-link");

  const fs::path canonical_media = fs::canonical(media);
  const struct {
    const char* name;
    std::string path;
    std::optional<fs::path> expected;  // none: "radio_file_unavailable"
  } cases[] = {
      {"a file inside", (media / "song.mp3").string(), canonical_media / "song.mp3"},
      {"a file in a folder inside", (media / "folder" / "deep.mp3").string(), canonical_media / "folder" / "deep.mp3"},
      {"dot-dot that stays inside", (media / "folder" / ".." / "song.mp3").string(), canonical_media / "song.mp3"},
      {"a link inside to a file inside", (media / "in-link.mp3").string(), canonical_media / "song.mp3"},
      {"a link from outside to a folder inside", (data_ / "media-folder-link" / "deep.mp3").string(),
       canonical_media / "folder" / "deep.mp3"},
      {"a file outside", (data_ / "outside.mp3").string(), std::nullopt},
      {"dot-dot that leaves", (media / ".." / ".." / ".." / "outside.mp3").string(), std::nullopt},
      {"a link inside pointing outside", (media / "out-link.mp3").string(), std::nullopt},
      {"a dangling link", (media / "dangling.mp3").string(), std::nullopt},
      {"a folder inside", (media / "folder").string(), std::nullopt},
      {"the media folder itself", media.string(), std::nullopt},
      {"a sibling folder with the same prefix", (root() / "media2" / "song.mp3").string(), std::nullopt},
      {"a missing file", (media / "missing.mp3").string(), std::nullopt},
      {"an empty path", "", std::nullopt},
      {"a NUL byte", (media / "song.mp3").string() + std::string("\0/x", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto path = managed_media_path(dirs_, c.path);
    if (c.expected) {
      ASSERT_TRUE(path) << c.name << ": " << path.error().text();
      EXPECT_EQ(*path, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(path) << c.name << ": " << *path;
      EXPECT_EQ(path.error().code, "radio_file_unavailable") << c.name;
    }
  }
}

// ---------------------------------------------------------------------------
// The write lock

TEST(LibraryWrite, PassesTheChangesResultThrough) {
  EXPECT_EQ(with_library_write([]() -> std::expected<int, base::Error> { return 7; }), 7);
  const auto failed =
      with_library_write([]() -> std::expected<int, base::Error> { return std::unexpected(base::Error("mine")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "mine");
  // An error answered is no fault: the lock still works.
  EXPECT_TRUE(with_library_write([]() -> std::expected<void, base::Error> { return {}; }));
}

TEST(LibraryWrite, ChangesNeverOverlap) {
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  auto change = [&]() -> std::expected<void, base::Error> {
    if (running.fetch_add(1) != 0) overlapped = true;
    std::this_thread::yield();
    running.fetch_sub(1);
    return {};
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) (void)with_library_write(change);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
}

// The broken state lasts for the process, so it is tried in a child.
TEST(LibraryWriteDeathTest, AChangeThatThrowsBreaksTheLockForGood) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto thrown =
            with_library_write([]() -> std::expected<int, base::Error> { throw std::runtime_error("fault"); });
        bool ran = false;
        const auto later = with_library_write([&]() -> std::expected<int, base::Error> {
          ran = true;
          return 1;
        });
        const bool ok = !thrown && thrown.error().code == "radio_library_unavailable" && !later &&
                        later.error().code == "radio_library_unavailable" && !ran;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zorvel::radio

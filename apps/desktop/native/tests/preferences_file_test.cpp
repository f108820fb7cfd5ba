#include "state/preferences_file.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "state/native.h"
#include "commands/preferences_commands.h"
#include "state/radio_runtime.h"
#include "state/window_geometry.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/base/runtime.h"
#include "zorvel/testing/process.h"

// Every fsync of this test runner, by the path its descriptor names: the
// program's files are linked in, so their calls land here first.
namespace {
std::mutex synced_mutex;
std::vector<std::string> synced_paths;  // guarded by synced_mutex
}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  if (const ssize_t n = ::readlink(link, target, sizeof target); n > 0) {
    std::lock_guard lock(synced_mutex);
    synced_paths.emplace_back(target, static_cast<std::size_t>(n));
  }
  return real(fd);
}

namespace zorvel::desktop {
namespace {

namespace fs = std::filesystem;
using audio_engine::BusSettings;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

std::vector<std::string> temporary_files(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) {
    if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename());
  }
  return found;
}

class PreferencesFiles : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = zorvel::testing::make_temp_dir("zorvel-preferences");
    ASSERT_FALSE(root_.empty());
    config_ = fs::path(root_) / "com.zorvel.app";
    legacy_ = fs::path(root_) / "fr.tessaro.zorvel";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string root_;
  fs::path config_;
  fs::path legacy_;
};

// Fixture files: each names its own language so that the loaded record tells
// where it came from.
constexpr const char* kImported = R"({"language":"%","legacy_config_imported":true,"voice_level_calibrated":true})";
constexpr const char* kOlder = R"({"language":"%","compact":true})";

std::string record_text(const char* form, std::string_view language) {
  std::string text(form);
  text.replace(text.find('%'), 1, language);
  return text;
}

TEST_F(PreferencesFiles, LoadTakesTheCurrentFileThenItsBackupThenTheLegacyOnes) {
  const std::string schema2 = R"({"schema_version":2,"language":"v2","legacy_config_imported":true})";
  struct Case {
    const char* name;
    std::string current, backup, legacy, legacy_backup;  // empty: no file; "DIR": a directory in its place
    std::string language;
    bool compact;
    bool dirty;
  };
  const Case cases[] = {
      {"nothing anywhere", "", "", "", "", "en", false, false},
      {"current file", record_text(kImported, "cur"), record_text(kImported, "bak"), "", "", "cur", false, false},
      {"corrupt current, backup", "{\"language\":", record_text(kImported, "bak"), "", "", "bak", false, true},
      {"wrongly typed current, backup", R"({"language":5})", record_text(kImported, "bak"), "", "", "bak", false, true},
      {"unreadable current, backup", "DIR", record_text(kImported, "bak"), "", "", "bak", false, true},
      {"schema 2 current, backup", schema2, record_text(kImported, "bak"), "", "", "bak", false, true},
      {"schema 2 alone", schema2, "", "", "", "en", false, false},
      {"schema 2 everywhere", schema2, schema2, schema2, schema2, "en", false, false},
      {"legacy file only", "", "", record_text(kOlder, "leg"), record_text(kOlder, "legbak"), "leg", true, true},
      {"legacy backup only", "", "", "not json", record_text(kOlder, "legbak"), "legbak", true, true},
      {"imported current ignores newer legacy", record_text(kImported, "cur"), "", record_text(kOlder, "leg"), "",
       "cur", false, false},
      {"imported backup ignores legacy", "", record_text(kImported, "bak"), record_text(kOlder, "leg"), "", "bak",
       false, true},
      {"older current, no legacy", record_text(kOlder, "cur"), "", "", "", "cur", true, true},
      // The current language differs from the default and stays; its compact
      // flag is the default, so the legacy one is taken.
      {"older current, legacy", R"({"language":"cur"})", "", record_text(kOlder, "leg"), "", "cur", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(config_);
    const auto place = [](const fs::path& path, const std::string& text) {
      if (text == "DIR") {
        fs::create_directories(path);
      } else if (!text.empty()) {
        write_text(path, text);
      }
    };
    place(config_ / "preferences.json", c.current);
    place(config_ / "preferences.backup.json", c.backup);
    place(legacy_ / "preferences.json", c.legacy);
    place(legacy_ / "preferences.backup.json", c.legacy_backup);

    const LoadedPreferences loaded = load_preferences(config_);
    EXPECT_EQ(loaded.record.language, c.language);
    EXPECT_EQ(loaded.record.compact, c.compact);
    EXPECT_EQ(loaded.dirty, c.dirty);
    EXPECT_TRUE(loaded.record.legacy_config_imported) << "every load ends merged";
  }
  fs::remove_all(root_);
  EXPECT_FALSE(fs::exists(root_)) << "loading writes nothing";
  load_preferences(config_);
  EXPECT_FALSE(fs::exists(root_)) << "loading creates nothing";
}

TEST_F(PreferencesFiles, LoadingLeavesEveryFileAsItWas) {
  write_text(config_ / "preferences.json", "{broken");
  write_text(config_ / "preferences.backup.json", record_text(kOlder, "bak"));
  write_text(legacy_ / "preferences.json", record_text(kOlder, "leg"));
  load_preferences(config_);
  EXPECT_EQ(read_text(config_ / "preferences.json"), "{broken");
  EXPECT_EQ(read_text(config_ / "preferences.backup.json"), record_text(kOlder, "bak"));
  EXPECT_EQ(read_text(legacy_ / "preferences.json"), record_text(kOlder, "leg"));
}

TEST(LegacyMerge, FieldsStillAtTheirDefaultTakeTheLegacyValue) {
  const auto network = base::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  Preferences legacy;
  legacy.language = "fr";
  legacy.compact = true;
  legacy.schema_version = 7;
  legacy.legacy_config_imported = false;
  legacy.voice_level_calibrated = false;
  legacy.organization = network;
  legacy.network_settings = {{"alpha", BusSettings{3.0f, 0.5f, true, 0, audio_engine::MixPolicy::Mix, -12.0f}}};
  legacy.participant_volumes = {{"p", 1.5f}};
  legacy.overlay_options.x = 100;
  legacy.overlay_options.scale = 1.5;
  legacy.dsp.gain = 2.5f;
  legacy.radio_broadcast_volume = 0.3f;

  struct Case {
    const char* name;
    std::function<void(Preferences&)> current;
    std::function<void(const Preferences&)> check;
  };
  const Case cases[] = {
      {"a default current record takes everything but the version and the marker", [](Preferences&) {},
       [&](const Preferences& m) {
         EXPECT_EQ(m.language, "fr");
         EXPECT_TRUE(m.compact);
         EXPECT_EQ(m.schema_version, 1u);
         EXPECT_TRUE(m.legacy_config_imported);
         EXPECT_FALSE(m.voice_level_calibrated) << "the legacy file predates the level migration";
         EXPECT_EQ(m.organization, network);
         EXPECT_EQ(m.network_settings, legacy.network_settings);
         EXPECT_EQ(m.participant_volumes, legacy.participant_volumes);
         EXPECT_EQ(m.overlay_options.x, 100);
         EXPECT_EQ(m.overlay_options.scale, std::nullopt) << "the written form has no scale";
         EXPECT_EQ(m.dsp.gain, 2.5f);
         EXPECT_EQ(m.radio_broadcast_volume, 0.3f);
       }},
      {"changed fields keep their value",
       [](Preferences& c) {
         c.language = "de";
         c.compact = false;  // the default: taken
         c.participant_volumes = {{"q", 0.5f}};
       },
       [&](const Preferences& m) {
         EXPECT_EQ(m.language, "de");
         EXPECT_TRUE(m.compact);
         EXPECT_EQ(m.participant_volumes, (std::unordered_map<std::string, float>{{"q", 0.5f}}));
       }},
      {"nested records are taken or kept whole",
       [](Preferences& c) {
         c.overlay_options.width = 500.0;
         c.dsp.noise_suppression = true;
       },
       [&](const Preferences& m) {
         EXPECT_EQ(m.overlay_options.width, 500.0);
         EXPECT_EQ(m.overlay_options.x, 24) << "the changed options are kept whole";
         EXPECT_TRUE(m.dsp.noise_suppression);
         EXPECT_EQ(m.dsp.gain, 1.0f) << "the changed settings are kept whole";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Preferences current = Preferences::defaults();
    current.legacy_config_imported = false;
    c.current(current);
    c.check(merge_legacy_preferences(current, legacy));
  }
}

TEST_F(PreferencesFiles, AMergedLegacyRecordWithoutTheLevelMarkerIsRescaledOnce) {
  write_text(config_ / "preferences.json", R"({"legacy_config_imported":false,"voice_level_calibrated":true})");
  write_text(legacy_ / "preferences.json",
             R"({"network_settings":{"a":{"gain":3.0,"pan":0.0,"muted":false,"priority":0,"policy":"MIX","duck_db":-12.0}}})");
  LoadedPreferences loaded = load_preferences(config_);
  EXPECT_TRUE(loaded.dirty);
  EXPECT_FALSE(loaded.record.voice_level_calibrated);
  EXPECT_TRUE(normalize_preferences(loaded.record));
  EXPECT_EQ(loaded.record.network_settings.at("a").gain, 0.5f);
  EXPECT_FALSE(normalize_preferences(loaded.record)) << "the migration runs once";
  EXPECT_EQ(loaded.record.network_settings.at("a").gain, 0.5f);
}

TEST(Normalize, LevelMigration) {
  struct Case {
    float gain;
    float migrated;
  };
  const Case cases[] = {{0.0f, 0.0f}, {3.0f, 0.5f}, {6.0f, 1.0f}, {9.0f, 1.0f}, {-3.0f, 0.0f}};
  for (const bool calibrated : {false, true}) {
    Preferences p;
    p.voice_level_calibrated = calibrated;
    p.dsp.automatic_gain = false;
    p.participant_volumes = {{"p", 1.8f}};
    for (const auto& c : cases) p.network_settings[std::to_string(c.gain)].gain = c.gain;

    EXPECT_EQ(normalize_preferences(p), !calibrated);
    EXPECT_TRUE(p.voice_level_calibrated);
    EXPECT_EQ(p.dsp.automatic_gain, !calibrated);
    EXPECT_EQ(p.participant_volumes.at("p"), 1.8f) << "participant gains are not migrated";
    for (const auto& c : cases) {
      EXPECT_EQ(p.network_settings.at(std::to_string(c.gain)).gain, calibrated ? c.gain : c.migrated) << c.gain;
    }
  }
}

TEST(Normalize, OverlayScaleModeAndModifierNames) {
  struct Case {
    std::optional<double> scale;
    double width, height, text_scale;
  };
  const Case cases[] = {
      {1.5, 570, 390, 1.5},    {0.05, 40, 26, 0.5}, {3.0, 760, 520, 2.0},
      {0.1, 40, 26, 0.5},      {1.0, 380, 260, 1.0}, {std::nullopt, 123, 45, 0.7},
  };
  for (const auto& c : cases) {
    Preferences p;
    p.overlay_options.width = 123;
    p.overlay_options.height = 45;
    p.overlay_options.text_scale = 0.7;
    p.overlay_options.scale = c.scale;
    EXPECT_FALSE(normalize_preferences(p)) << "only the level migration asks for a save";
    EXPECT_DOUBLE_EQ(p.overlay_options.width, c.width) << c.scale.value_or(-1);
    EXPECT_DOUBLE_EQ(p.overlay_options.height, c.height) << c.scale.value_or(-1);
    EXPECT_DOUBLE_EQ(p.overlay_options.text_scale, c.text_scale) << c.scale.value_or(-1);
    EXPECT_EQ(p.overlay_options.scale, std::nullopt);
  }

  for (const auto& [mode, normalised] : std::vector<std::pair<std::string, std::string>>{
           {"HIDDEN", "HIDDEN"}, {"STANDARD", "STANDARD"}, {"COMPACT", "STANDARD"}, {"hidden", "STANDARD"}, {"", "STANDARD"}}) {
    Preferences p;
    p.overlay = mode;
    normalize_preferences(p);
    EXPECT_EQ(p.overlay, normalised) << mode;
  }

  Preferences p;
  p.bindings = {{"kbd", 57, "common", {29, 42}, {"stale"}, std::nullopt, std::nullopt, std::nullopt},
                {"pad", 304, "next", {}, {"stale"}, std::nullopt, std::nullopt, std::nullopt}};
  normalize_preferences(p, [](std::uint16_t code) { return "K" + std::to_string(code); });
  EXPECT_EQ(p.bindings[0].modifier_names, (std::vector<std::string>{"K29", "K42"}));
  EXPECT_EQ(p.bindings[1].modifier_names, std::vector<std::string>{});
}

TEST(Normalize, ModifierNamesComeFromTheKeyTableAndNeverOverwriteAStoredName) {
  struct Case {
    std::vector<std::uint16_t> modifiers;
    std::vector<std::string> stored;
    std::vector<std::string> normalised;
  };
  const Case cases[] = {
      {{29, 42}, {"Ctrl", "Shift"}, {"LEFTCTRL", "LEFTSHIFT"}},
      {{97, 100, 126}, {}, {"RIGHTCTRL", "RIGHTALT", "RIGHTMETA"}},
      // Codes without a name of their own keep what was stored, position by position.
      {{29, 744, 656}, {"x", "Pedal left", ""}, {"LEFTCTRL", "Pedal left", "unknown key: 656"}},
      {{744, 745}, {"Pedal"}, {"Pedal", "unknown key: 745"}},
      {{}, {"stale"}, {}},
  };
  for (const auto& c : cases) {
    Preferences p;
    p.bindings = {{"kbd", 57, "common", c.modifiers, c.stored}};
    normalize_preferences(p);
    EXPECT_EQ(p.bindings[0].modifier_names, c.normalised) << ::testing::PrintToString(c.modifiers);
  }
}

TEST_F(PreferencesFiles, ModifierNamesSurviveAStartAndASave) {
  Preferences written;
  written.bindings = {{"evdev:046d:c31c::usb-1/input0", 59, "common", {29, 744}, {"LEFTCTRL", "Pedal"}}};
  ASSERT_TRUE(save_preferences_to(config_, written));
  for (int start = 0; start < 2; ++start) {
    LoadedPreferences loaded = load_preferences(config_);
    normalize_preferences(loaded.record);
    ASSERT_TRUE(save_preferences_to(config_, loaded.record));
  }
  EXPECT_EQ(load_preferences(config_).record.bindings.at(0).modifier_names,
            (std::vector<std::string>{"LEFTCTRL", "Pedal"}));
}

Preferences with_language(std::string language) {
  Preferences p;
  p.language = std::move(language);
  return p;
}

TEST_F(PreferencesFiles, SaveWritesThePrettyRecordAndKeepsTheLastValidFileAsBackup) {
  // No valid file anywhere: the backup is the record itself.
  ASSERT_TRUE(save_preferences_to(config_, with_language("one")));
  const std::string first = json::to_pretty(with_language("one"));
  EXPECT_EQ(read_text(config_ / "preferences.json"), first);
  EXPECT_EQ(read_text(config_ / "preferences.backup.json"), first);

  // The previous file is kept byte for byte, whatever its layout.
  const std::string older = R"({ "language" : "older", "legacy_config_imported": true })";
  write_text(config_ / "preferences.json", older);
  ASSERT_TRUE(save_preferences_to(config_, with_language("two")));
  EXPECT_EQ(read_text(config_ / "preferences.json"), json::to_pretty(with_language("two")));
  EXPECT_EQ(read_text(config_ / "preferences.backup.json"), older);

  // A corrupt file beside a valid backup leaves the backup alone.
  write_text(config_ / "preferences.json", "{corrupt");
  ASSERT_TRUE(save_preferences_to(config_, with_language("three")));
  EXPECT_EQ(read_text(config_ / "preferences.backup.json"), older);
  EXPECT_EQ(read_text(config_ / "preferences.json"), json::to_pretty(with_language("three")));

  // A corrupt file and a corrupt backup: the backup becomes the new record.
  write_text(config_ / "preferences.json", "{corrupt");
  write_text(config_ / "preferences.backup.json", R"({"schema_version":2})");
  ASSERT_TRUE(save_preferences_to(config_, with_language("four")));
  EXPECT_EQ(read_text(config_ / "preferences.backup.json"), json::to_pretty(with_language("four")));

  EXPECT_EQ(temporary_files(config_), std::vector<std::string>{});
  const auto loaded = load_preferences(config_);
  EXPECT_EQ(loaded.record.language, "four");
  EXPECT_FALSE(loaded.dirty);
}

TEST_F(PreferencesFiles, EverySaveSyncsTheDirectoryAfterItsRename) {
  struct Case {
    const char* name;
    std::function<std::expected<void, base::Error>()> save;
    const char* file;
  };
  const Case cases[] = {
      {"preferences", [&] { return save_preferences_to(config_, with_language("synced")); }, "preferences.json"},
      {"window geometry", [&] { return save_window_geometry_to(config_, WindowGeometry{1, 2, 300, 400, false}); },
       "window.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(config_);
    {
      std::lock_guard lock(synced_mutex);
      synced_paths.clear();
    }
    ASSERT_TRUE(c.save());
    ASSERT_TRUE(fs::exists(config_ / c.file));
    std::lock_guard lock(synced_mutex);
    ASSERT_FALSE(synced_paths.empty());
    EXPECT_EQ(synced_paths.back(), fs::canonical(config_).string()) << "the rename itself is made durable";
    EXPECT_NE(synced_paths.front(), fs::canonical(config_).string()) << "the file's content comes first";
  }
}

TEST_F(PreferencesFiles, LoadRemovesTheTemporaryFilesOfEndedProcesses) {
  // A process that has ended: its id is free.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string gone = std::to_string(ended);
  const std::string self = std::to_string(::getpid());
  const std::string running = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"preferences." + gone + ".0.tmp", true},
      {"preferences." + gone + ".17.tmp", true},
      {"preferences.backup." + gone + ".3.tmp", true},
      {"window." + gone + ".tmp", true},
      {"preferences." + self + ".0.tmp", false},  // a save of this process may be under way
      {"preferences." + running + ".0.tmp", false},
      {"window." + running + ".tmp", false},
      {"notes." + gone + ".tmp", false},  // not a writer of ours
      {"preferences." + gone + ".x.tmp", false},
      {"preferences." + gone + ".0.tmp.keep", false},
      {"preferences.tmp", false},
      {"preferences..tmp", false},
  };
  fs::create_directories(config_);
  for (const auto& c : cases) write_text(config_ / c.name, "{\"open_zorvel_token\":\"invitation\"}");
  // A directory of such a name is not a file to remove.
  fs::create_directories(config_ / ("window." + gone + ".0.tmp"));

  (void)load_preferences(config_);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(config_ / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(config_ / ("window." + gone + ".0.tmp")));
}

TEST_F(PreferencesFiles, SavedFilesArePrivate) {
  const fs::path dir = fs::path(root_) / "home" / "config" / "com.zorvel.app";
  const mode_t old_umask = ::umask(0022);
  Preferences p;
  p.open_zorvel_token = "invitation-token";
  ASSERT_TRUE(save_preferences_to(dir, p));
  ASSERT_TRUE(save_preferences_to(dir, p));
  ::umask(old_umask);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir.parent_path()), 0700u) << "created parents too";
  EXPECT_EQ(mode_of(dir / "preferences.json"), 0600u);
  EXPECT_EQ(mode_of(dir / "preferences.backup.json"), 0600u);
}

TEST_F(PreferencesFiles, AFailedRenameLeavesTheFileAndNoTemporaryFile) {
  fs::create_directories(config_ / "preferences.json" / "occupied");
  EXPECT_EQ(save_preferences_to(config_, Preferences{}), std::unexpected(std::string("config_unavailable")));
  EXPECT_TRUE(fs::is_directory(config_ / "preferences.json"));
  EXPECT_EQ(temporary_files(config_), std::vector<std::string>{});

  // A path that cannot become a directory.
  write_text(fs::path(root_) / "file", "x");
  EXPECT_EQ(save_preferences_to(fs::path(root_) / "file" / "com.zorvel.app", Preferences{}),
            std::unexpected(std::string("config_unavailable")));
}

TEST_F(PreferencesFiles, NativeSavesItsRecordIntoTheUsersConfigurationDirectory) {
  ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  Native native(Native::Parts{.preferences = with_language("native")});
  ASSERT_TRUE(native.save_preferences());
  EXPECT_EQ(read_text(config_ / "preferences.json"), json::to_pretty(with_language("native")));
  ::unsetenv("XDG_CONFIG_HOME");
}

// Two records that differ all through, large enough that a kill often lands
// in the middle of a write.
Preferences big_record(char tag) {
  Preferences p;
  p.language = std::string(1, tag);
  for (int i = 0; i < 100; ++i) {
    p.bindings.push_back({std::string(200, tag), static_cast<std::uint16_t>(i), "common", {29}, {}, std::nullopt,
                          std::nullopt, std::nullopt});
  }
  return p;
}

TEST_F(PreferencesFiles, AKilledSaveLeavesACompleteFileAndBackup) {
  const Preferences a = big_record('a');
  const Preferences b = big_record('b');
  ASSERT_TRUE(save_preferences_to(config_, a));
  const auto is_one_of_them = [&](const fs::path& path) {
    const auto record = decode_preferences(read_text(path));
    return record && (*record == a || *record == b);
  };

  // Kills fall within a few saves' time, whatever a save costs on this disk.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(save_preferences_to(config_, a));
  const auto save_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  std::mt19937 random(12345);
  std::uniform_int_distribution<long> delay_us(0, std::max<long>(1000, 3 * save_us.count()));
  constexpr int kRounds = 150;
  int killed_mid_save = 0;
  for (int round = 0; round < kRounds; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // A new process can take longer to get going than a save lasts.
      (void)!::write(ready[1], "r", 1);
      for (unsigned i = 0;; ++i) (void)save_preferences_to(config_, i % 2 == 0 ? b : a);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(is_one_of_them(config_ / "preferences.json")) << "round " << round;
    ASSERT_TRUE(is_one_of_them(config_ / "preferences.backup.json")) << "round " << round;
    if (!temporary_files(config_).empty()) ++killed_mid_save;
    for (const auto& name : temporary_files(config_)) fs::remove(config_ / name);
  }
  EXPECT_GT(killed_mid_save, 0) << "no kill landed inside a save; the test proved nothing";
  std::cout << "[ note ] " << killed_mid_save << " of " << kRounds << " kills landed inside a save\n";
}

// Starts this test runner again for `test` alone, in a process of its own,
// as nobody when `unprivileged`; the child sees ZORVEL_RERUN set. False in
// that child, which runs the test itself.
bool rerun_alone(const char* test, bool unprivileged, int& status) {
  if (std::getenv("ZORVEL_RERUN") != nullptr) return false;
  std::vector<std::string> argv;
  // Root ignores file permissions: failing writes need an ordinary user.
  if (unprivileged && ::geteuid() == 0) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.push_back(fs::read_symlink("/proc/self/exe").string());
  argv.push_back(std::string("--gtest_filter=") + test);
  zorvel::testing::Process::Options options;
  options.env = {{"ZORVEL_RERUN", "1"}};
  options.capture_stdout = false;
  options.capture_stderr = false;
  auto child = zorvel::testing::Process::start(argv, options);
  status = child ? child->wait(std::chrono::seconds(60)).value_or(-2) : -1;
  return true;
}

TEST_F(PreferencesFiles, EachSaveOfAProcessHasItsOwnTemporaryNames) {
  if (int status = 0; rerun_alone("PreferencesFiles.EachSaveOfAProcessHasItsOwnTemporaryNames", false, status)) {
    EXPECT_EQ(status, 0) << "the run in a process of its own failed";
    return;
  }
  // Directories in the way of the first two saves' temporary files: each of
  // those saves fails, and the third, with the next number, goes through.
  const std::string pid = std::to_string(::getpid());
  fs::create_directories(config_ / ("preferences." + pid + ".0.tmp") / "blocked");
  fs::create_directories(config_ / ("preferences." + pid + ".1.tmp") / "blocked");
  EXPECT_EQ(save_preferences_to(config_, with_language("a")), std::unexpected(std::string("config_unavailable")));
  EXPECT_EQ(save_preferences_to(config_, with_language("b")), std::unexpected(std::string("config_unavailable")));
  EXPECT_FALSE(fs::exists(config_ / "preferences.json"));
  EXPECT_TRUE(save_preferences_to(config_, with_language("c")));
  EXPECT_EQ(load_preferences(config_).record.language, "c");
  EXPECT_EQ(temporary_files(config_).size(), 2u) << "only the two directories in the way";
}

template <typename T>
T run_on_runtime(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(base::Runtime::get().executor(), std::move(task), boost::asio::use_future).get();
}

TEST(PreferencesWriteFailure, AReadOnlyDirectoryAnswersConfigUnavailableAndKeepsTheRecord) {
  if (int status = 0; rerun_alone("PreferencesWriteFailure.*", true, status)) {
    EXPECT_EQ(status, 0) << "the run as nobody failed";
    return;
  }
  const std::string root = zorvel::testing::make_temp_dir("zorvel-readonly");
  ASSERT_FALSE(root.empty());
  const fs::path config = fs::path(root) / "com.zorvel.app";
  const std::string before = json::to_pretty(with_language("before"));
  write_text(config / "preferences.json", before);
  ::chmod(config.c_str(), 0500);
  ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);

  base::Runtime::start();
  auto native = std::make_shared<Native>(Native::Parts{
      .engine = audio_engine::Engine::create(base::Runtime::get().executor()),
      .preferences = with_language("in memory"),
      .radio = RadioRuntime::create(1.0f),
  });
  EXPECT_EQ(native->save_preferences(), std::unexpected(std::string("config_unavailable")));
  EXPECT_EQ(native->preferences.get().language, "in memory");

  // The command answers the failure but keeps the new record, live.
  Preferences next = with_language("next");
  next.overlay = "MINIMAL";
  next.dsp.gain = 2.5f;
  next.radio_broadcast_volume = 0.25f;
  EXPECT_EQ(run_on_runtime(preferences_commands::save_preferences(native, next)),
            std::unexpected(std::string("config_unavailable")));
  next.overlay = "STANDARD";
  EXPECT_EQ(native->preferences.get(), next);
  EXPECT_EQ(native->engine->dsp(), next.dsp);
  EXPECT_EQ(native->radio->volume.load(), 0.25f);

  EXPECT_EQ(read_text(config / "preferences.json"), before);
  EXPECT_EQ(temporary_files(config), std::vector<std::string>{});

  // A configuration directory that cannot be created.
  ::chmod(root.c_str(), 0500);
  ::setenv("XDG_CONFIG_HOME", (root + "/missing").c_str(), 1);
  EXPECT_EQ(native->save_preferences(), std::unexpected(std::string("config_unavailable")));
  EXPECT_FALSE(fs::exists(fs::path(root) / "missing"));

  ::chmod(root.c_str(), 0700);
  ::chmod(config.c_str(), 0700);
  fs::remove_all(root);
}

}  // namespace
}  // namespace zorvel::desktop

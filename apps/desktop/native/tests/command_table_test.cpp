#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

namespace zorvel::desktop {
namespace {

TEST(CommandTable, InlineCommandsAreTheEighteenOfTheGtkThread) {
  const std::set<std::string> expected = {
      "open_microphone_settings", "preferences", "mute", "preview_dsp", "set_participant_volume",
      "capture_meter", "connection_quality", "set_user_name", "ptt", "capture_binding",
      "input_devices", "radio_library", "radio_broadcast_volume", "overlay", "overlay_snapshot",
      "overlay_position", "overlay_dimensions", "overlay_content_height"};
  std::set<std::string> inline_names;
  std::set<std::string> all;
  for (const auto& spec : command_table()) {
    all.insert(std::string(spec.name));
    if (spec.runs == Runs::Inline) inline_names.insert(std::string(spec.name));
  }
  EXPECT_EQ(all.size(), command_table().size()) << "duplicate names";
  EXPECT_EQ(inline_names, expected);
}

TEST(CommandTable, CommandsThatWorkWithoutNative) {
  const std::set<std::string> expected = {"wait_for_native", "store_migration_status", "store_migration_open_store",
                                          "open_microphone_settings", "audio_devices", "input_devices",
                                          "radio_choose_file"};
  std::set<std::string> without;
  for (const auto& spec : command_table()) {
    if (spec.needs != Needs::Native) without.insert(std::string(spec.name));
  }
  EXPECT_EQ(without, expected);
}

TEST(CommandTable, NamesMatchByteForByte) {
  struct Case {
    std::string name;
    bool found;
  };
  const Case cases[] = {
      {"mute", true}, {"Mute", false}, {"mute ", false}, {" mute", false}, {"", false},
      {"overlay_", false}, {"overlay", true}, {"store_migration_open_store", true},
      {std::string("mute\0", 5), false}, {"api", true}, {"ap", false},
  };
  for (const auto& c : cases) EXPECT_EQ(find_command(c.name).has_value(), c.found) << c.name;
}

TEST(CommandTable, ArgumentKeysAreOneWordOrCamelCase) {
  const std::set<std::string> several_words = {"participantId", "detailedStats", "gainDb",     "mediaId",
                                               "recipientUserId", "transferId",  "analysisId", "positionMs"};
  std::set<std::string> camel;
  for (const auto& spec : command_table()) {
    for (const auto& arg : spec.args()) {
      const std::string key(arg.key);
      EXPECT_EQ(key.find('_'), std::string::npos) << spec.name << " " << key;
      if (std::any_of(key.begin(), key.end(), [](unsigned char c) { return std::isupper(c); })) camel.insert(key);
    }
  }
  EXPECT_EQ(camel, several_words);
}

}  // namespace
}  // namespace zorvel::desktop

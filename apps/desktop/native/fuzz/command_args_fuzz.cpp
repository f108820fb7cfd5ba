// Feeds arbitrary payloads to the dispatcher's argument reader, for command
// rows of every argument shape the table has (the first byte picks the row,
// the rest is the payload text). Read arguments written back as a payload
// read as the same arguments; a refusal is the dispatcher's one-line text
// naming the row's command and one of its keys.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/command_args.h"

namespace {

using zorvel::desktop::ArgSpec;
using zorvel::desktop::ArgType;
using zorvel::desktop::CommandSpec;
namespace json = zorvel::base::json;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "command_args_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

constexpr CommandSpec row(std::string_view name, std::initializer_list<ArgSpec> args) {
  CommandSpec spec{.name = name};
  for (const ArgSpec& arg : args) spec.args_storage[spec.arg_count++] = arg;
  return spec;
}

// The argument lists of the command table, one row per shape.
constexpr std::array kRows = {
    row("logout", {}),
    row("save_preferences", {{"value", ArgType::Preferences}}),
    row("mute", {{"microphone", ArgType::Boolean}, {"deafen", ArgType::Boolean}}),
    row("preview_dsp", {{"value", ArgType::Dsp}}),
    row("set_participant_volume", {{"participantId", ArgType::String}, {"gain", ArgType::F32}}),
    row("diagnostics", {{"detailedStats", ArgType::OptionalBoolean}}),
    row("configure_audio", {{"input", ArgType::OptionalString}, {"output", ArgType::OptionalString}}),
    row("api", {{"path", ArgType::String}, {"method", ArgType::String}, {"body", ArgType::OptionalJson}}),
    row("radio_set_media_gain", {{"id", ArgType::Uuid}, {"gainDb", ArgType::F32}}),
    row("radio_save_playlist", {{"id", ArgType::OptionalUuid},
                                {"name", ArgType::String},
                                {"items", ArgType::UuidArray},
                                {"repeat", ArgType::OptionalBoolean}}),
    row("radio_seek", {{"positionMs", ArgType::I64}}),
    row("overlay", {{"mode", ArgType::String}, {"locked", ArgType::Boolean}, {"options", ArgType::OptionalOverlayOptions}}),
    row("overlay_position", {{"x", ArgType::I32}, {"y", ArgType::I32}}),
    row("overlay_dimensions", {{"width", ArgType::F64}, {"height", ArgType::F64}}),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const CommandSpec& spec = kRows[data[0] % kRows.size()];
  const std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto args = zorvel::desktop::decode_arguments(spec, payload);
  if (!args) {
    const std::string& text = args.error().code;
    const std::string head = "invalid args `";
    const std::string middle = "` for command `" + std::string(spec.name) + "`: ";
    if (!text.starts_with(head) || text.find(middle) == std::string::npos) fail("not the dispatcher's text", text);
    const std::string key = text.substr(head.size(), text.find(middle) - head.size());
    bool named = false;
    for (const ArgSpec& arg : spec.args()) named = named || arg.key == key;
    if (!named) fail("the refusal names another key", text);
    if (text.find('\n') != std::string::npos) fail("the refusal is not one line", text);
    return 0;
  }
  if (args->size() != spec.args().size()) fail("not one value per argument", spec.name);

  // Written back as a payload, the arguments read as themselves (after one
  // round, which drops what a record reads but never writes).
  const std::string written = zorvel::desktop::arguments_value(spec, *args).dump();
  const auto again = zorvel::desktop::decode_arguments(spec, written);
  if (!again) fail("written arguments do not read", written + " -- " + again.error().code);
  const std::string rewritten = zorvel::desktop::arguments_value(spec, *again).dump();
  const auto third = zorvel::desktop::decode_arguments(spec, rewritten);
  if (!third || zorvel::desktop::arguments_value(spec, *third).dump() != rewritten) {
    fail("written arguments read as others", rewritten);
  }
  return 0;
}

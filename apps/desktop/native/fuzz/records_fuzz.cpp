// Feeds arbitrary bytes to the preferences file decoder and to the readers of
// the preferences, capture settings and bus settings records. Every accepted
// record must write to compact text, pretty text and a JSON value that all
// read back to the same record, and the two texts must hold the same content.
// Every refusal must carry a code and a one-line, well-formed message.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "state/preferences.h"
#include "zorvel/audio-engine/records.h"
#include "zorvel/base/json.h"

namespace {

namespace json = zorvel::base::json;
using zorvel::audio_engine::BusSettings;
using zorvel::audio_engine::Dsp;
using zorvel::desktop::Preferences;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "records_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// What survives writing: the legacy overlay scale is read but never written.
Preferences comparable(Preferences p) {
  p.overlay_options.scale.reset();
  return p;
}
Dsp comparable(Dsp d) { return d; }
BusSettings comparable(BusSettings b) { return b; }

void check_refusal(const zorvel::base::Error& error) {
  static constexpr std::string_view codes[] = {"invalid_type", "invalid_value", "missing_field",
                                               "duplicate_field", "invalid_length"};
  bool known = false;
  for (auto code : codes) known = known || error.code == code;
  if (!known) fail("unknown error code", error.code);
  if (error.message.empty() || error.message.find('\n') != std::string::npos) fail("bad message", error.message);
  // The writer replaces ill-formed UTF-8, so a message that comes back
  // unchanged was well formed.
  const auto quoted = json::parse(json::to_compact(error.message));
  if (!quoted || quoted->get<std::string>() != error.message) fail("message is not UTF-8", error.message);
}

template <class T>
void check_reads_back(const T& expected, const std::string& text) {
  const auto value = json::parse(text);
  if (!value) fail("written text does not parse", text);
  const auto back = json::read<T>(*value);
  if (!back) fail("written text does not read", text + " -- " + back.error().message);
  if (!(comparable(*back) == expected)) fail("written text reads as another record", text);
}

template <class T>
void check(const json::Value& value) {
  const auto record = json::read<T>(value);
  if (!record) {
    check_refusal(record.error());
    return;
  }
  const T expected = comparable(*record);
  const std::string compact = json::to_compact(*record);
  const std::string pretty = json::to_pretty(*record);
  check_reads_back(expected, compact);
  check_reads_back(expected, pretty);
  check_reads_back(expected, json::to_compact(json::to_value(*record)));
  if (*json::parse(compact) != *json::parse(pretty)) fail("pretty and compact differ", compact);
  if (pretty.ends_with('\n')) fail("pretty text ends with a newline", pretty);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (const auto decoded = zorvel::desktop::decode_preferences(bytes)) {
    if (decoded->schema_version != 1) fail("decoded another schema", bytes);
    const std::string file = json::to_pretty(*decoded);
    const auto again = zorvel::desktop::decode_preferences(file);
    if (!again || !(*again == comparable(*decoded))) fail("a written file does not decode to its record", file);
  }

  const auto value = json::parse(bytes);
  if (!value) return 0;
  check<Preferences>(*value);
  check<Dsp>(*value);
  check<BusSettings>(*value);
  return 0;
}

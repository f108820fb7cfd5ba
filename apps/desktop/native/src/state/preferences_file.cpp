#include "state/preferences_file.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "state/app_paths.h"
#include "state/private_files.h"
#include "state/setting_ranges.h"

namespace zorvel::desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "preferences.json";
constexpr const char* kBackupName = "preferences.backup.json";
// The temporary files' stems of every whole-file writer of the directory:
// these saves and the window geometry's.
constexpr std::string_view kTemporaryStems[] = {"preferences", "preferences.backup", "window"};

// Serialises every save of the process; the record is copied under it, so
// saves land in the order of their copies. Guards no data.
std::mutex save_lock;
// Keeps temporary names unique within the process; with the process id,
// across processes sharing the directory.
std::atomic<std::uint64_t> temp_sequence{0};

std::unexpected<base::Error> unavailable() { return std::unexpected(base::Error(std::string(kConfigUnavailable))); }

std::optional<Preferences> decode_file(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  return decode_preferences(*bytes);
}

bool decodes(const std::optional<std::string>& bytes) { return bytes && decode_preferences(*bytes).has_value(); }

std::optional<Preferences> load_legacy(const fs::path& config_dir) {
  const auto legacy_dir = legacy_config_dir(config_dir);
  if (!legacy_dir) return std::nullopt;
  if (auto record = decode_file(*legacy_dir / kFileName)) return record;
  return decode_file(*legacy_dir / kBackupName);
}

// Steps after the lock: directory, temporary files, backup, rename.
std::expected<void, base::Error> write_locked(const fs::path& dir, const Preferences& record) {
  if (!create_private_directories(dir)) return unavailable();
  const std::uint64_t seq = temp_sequence.fetch_add(1);
  const std::string suffix = "." + std::to_string(::getpid()) + "." + std::to_string(seq) + ".tmp";
  const fs::path file = dir / kFileName;
  const fs::path backup = dir / kBackupName;
  const fs::path temp = dir / ("preferences" + suffix);
  const fs::path backup_temp = dir / ("preferences.backup" + suffix);
  const auto fail = [&] {
    remove_file_quietly(temp);
    remove_file_quietly(backup_temp);
    return unavailable();
  };

  const std::string text = json::to_pretty(record);
  if (!write_synced_file(temp, text)) return fail();

  // The backup keeps the last valid file; with none anywhere, the new record.
  // A valid backup beside an invalid file is kept as it is.
  std::optional<std::string> source = read_whole_file(file);
  if (!decodes(source)) source = decodes(read_whole_file(backup)) ? std::nullopt : std::optional(text);
  if (source && (!write_synced_file(backup_temp, *source) || !replace_preferences_file(backup_temp, backup))) {
    remove_file_quietly(backup_temp);
  }

  if (!replace_preferences_file(temp, file)) return fail();
  return {};
}

}  // namespace

LoadedPreferences load_preferences(const fs::path& config_dir) {
  // A crash mid-save leaves its temporary copies, invitation token and all.
  remove_stale_temporaries(config_dir, kTemporaryStems);
  std::optional<Preferences> current = decode_file(config_dir / kFileName);
  bool from_backup = false;
  if (!current) {
    current = decode_file(config_dir / kBackupName);
    from_backup = current.has_value();
  }
  if (current && current->legacy_config_imported) return {.record = std::move(*current), .dirty = from_backup};

  std::optional<Preferences> legacy = load_legacy(config_dir);
  if (!current && !legacy) return {.record = Preferences::defaults(), .dirty = false};
  if (!current) {
    legacy->legacy_config_imported = true;
    return {.record = std::move(*legacy), .dirty = true};
  }
  if (!legacy) {
    current->legacy_config_imported = true;
    return {.record = std::move(*current), .dirty = true};
  }
  return {.record = merge_legacy_preferences(*current, *legacy), .dirty = true};
}

Preferences merge_legacy_preferences(const Preferences& current, const Preferences& legacy) {
  const json::Value defaults = json::to_value(Preferences::defaults());
  json::Value merged = json::to_value(current);
  const json::Value older = json::to_value(legacy);
  for (const auto& [key, value] : older.items()) {
    if (key == "schema_version" || key == "legacy_config_imported") continue;
    const auto in_current = merged.find(key);
    const auto in_defaults = defaults.find(key);
    const bool has_current = in_current != merged.end();
    const bool has_default = in_defaults != defaults.end();
    if (has_current != has_default) continue;
    if (has_current && *in_current != *in_defaults) continue;
    merged[key] = value;
  }
  merged["legacy_config_imported"] = true;
  // Every value comes from a written record, so this read holds.
  auto record = json::read<Preferences>(merged);
  if (!record) {
    Preferences kept = current;
    kept.legacy_config_imported = true;
    return kept;
  }
  return std::move(*record);
}

bool normalize_preferences(Preferences& p, const KeyNamer& key_name) {
  const bool migrate_levels = !p.voice_level_calibrated;
  if (migrate_levels) {
    // Older files kept network gains on a 0..6 scale.
    for (auto& [key, settings] : p.network_settings) settings.gain = std::min(1.0f, std::max(0.0f, settings.gain / 6.0f));
    p.dsp.automatic_gain = true;
    p.voice_level_calibrated = true;
  }
  if (p.overlay_options.scale) {
    const double s = std::clamp(*p.overlay_options.scale, 0.1, 2.0);
    p.overlay_options.width = kOverlayWidth.clamp(380.0 * s);
    p.overlay_options.height = kOverlayHeight.clamp(260.0 * s);
    p.overlay_options.text_scale = kOverlayTextScale.clamp(s);
  }
  p.overlay_options.scale.reset();
  p.overlay = stored_overlay_mode(p.overlay);
  for (Binding& binding : p.bindings) {
    binding.modifier_names = refreshed_names(binding.modifiers, binding.modifier_names, key_name);
  }
  return migrate_levels;
}

std::expected<void, base::Error> save_preferences(const Locked<Preferences>& current) {
  std::lock_guard lock(save_lock);
  const Preferences record = current.get();
  const auto dir = config_dir();
  if (!dir) return unavailable();
  return write_locked(*dir, record);
}

std::expected<void, base::Error> save_preferences_to(const fs::path& config_dir, const Preferences& record) {
  std::lock_guard lock(save_lock);
  return write_locked(config_dir, record);
}

std::expected<void, base::Error> replace_preferences_file(const fs::path& written, const fs::path& target) {
  if (std::rename(written.c_str(), target.c_str()) != 0) return unavailable();
  // Until the directory is synced, a power loss may bring the old name back.
  if (!sync_directory(target.parent_path())) return unavailable();
  return {};
}

}  // namespace zorvel::desktop

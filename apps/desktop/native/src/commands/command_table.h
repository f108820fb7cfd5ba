#pragma once
// The page commands: their names, what they need, where they run and the
// arguments they read from the payload, in reading order.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace zorvel::desktop {

enum class Needs { Nothing, Native, App };
enum class Runs { Inline, Task };

// How a payload value is accepted. "Optional" types take an absent key and
// null as none.
enum class ArgType {
  Boolean,
  String,
  Uuid,
  F32,
  F64,
  I32,
  U64,
  OptionalBoolean,
  OptionalString,
  OptionalUuid,
  OptionalJson,  // any JSON value
  Preferences,
  Dsp,
  OptionalOverlayOptions,
  UuidArray,
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

struct CommandSpec {
  static constexpr std::size_t kMaxArgs = 4;

  std::string_view name;
  Needs needs;
  Runs runs;
  std::array<ArgSpec, kMaxArgs> args_storage{};
  std::size_t arg_count = 0;

  constexpr CommandSpec(std::string_view name, Needs needs, Runs runs, std::initializer_list<ArgSpec> args = {})
      : name(name), needs(needs), runs(runs), arg_count(args.size()) {
    std::size_t i = 0;
    for (const ArgSpec& arg : args) args_storage[i++] = arg;
  }

  constexpr std::span<const ArgSpec> args() const { return {args_storage.data(), arg_count}; }
};

// All 57 commands in one table.
std::span<const CommandSpec> command_table();

// Exact, byte-for-byte lookup: no trimming, no case folding, no prefixes.
// The entry lives in the table; null when no command has the name.
const CommandSpec* command_entry(std::string_view name);
std::optional<CommandSpec> find_command(std::string_view name);

}  // namespace zorvel::desktop

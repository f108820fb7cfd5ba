#pragma once
// The page commands: their names, what they need and where they run.

#include <optional>
#include <span>
#include <string_view>

namespace zorvel::desktop {

enum class Needs { Nothing, Native, App };
enum class Runs { Inline, Task };

struct CommandSpec {
  std::string_view name;
  Needs needs;
  Runs runs;
};

// All 57 commands in one table.
std::span<const CommandSpec> command_table();

// Exact, byte-for-byte lookup: no trimming, no case folding, no prefixes.
std::optional<CommandSpec> find_command(std::string_view name);

}  // namespace zorvel::desktop

#pragma once
// The page commands: one row each, naming the command, its body and where it
// runs. What a command needs and the types of the arguments it reads from the
// payload come from its body's signature (commands/command_row.h), so a row
// cannot disagree with its body.

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "commands/command_result.h"

namespace zorvel::desktop {

class Arguments;
class CommandHost;
struct Native;

enum class Needs { Nothing, Native, App };
enum class Runs { Inline, Task };

// How a payload value is accepted; each type's C++ form is in
// commands/command_args.h. "Optional" types take an absent key and null as none.
enum class ArgType {
  Boolean,
  String,
  Uuid,
  F32,
  F64,
  I32,
  I64,
  OptionalBoolean,
  OptionalString,
  OptionalUuid,
  OptionalJson,  // any JSON value
  Preferences,
  Dsp,
  OptionalOverlayOptions,
  UuidArray,
};
inline constexpr std::size_t kArgTypeCount = static_cast<std::size_t>(ArgType::UuidArray) + 1;

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// A body called with what it takes of the host, the state and the read
// arguments. Inline ones run on the GTK thread; native is null unless the
// command needs it.
using InlineInvoker = InlineReply (*)(const std::shared_ptr<CommandHost>& host, const std::shared_ptr<Native>& native,
                                      Arguments& args);
// Task ones give the body's coroutine, which owns its arguments.
using TaskInvoker = boost::asio::awaitable<CommandResult> (*)(std::shared_ptr<CommandHost> host,
                                                              std::shared_ptr<Native> native, Arguments args);

struct CommandSpec {
  static constexpr std::size_t kMaxArgs = 4;

  std::string_view name;
  Needs needs = Needs::Nothing;
  Runs runs = Runs::Inline;
  std::array<ArgSpec, kMaxArgs> args_storage{};
  std::size_t arg_count = 0;
  InlineInvoker inline_body = nullptr;  // set for Runs::Inline
  TaskInvoker task_body = nullptr;      // set for Runs::Task

  constexpr std::span<const ArgSpec> args() const { return {args_storage.data(), arg_count}; }
};

// All 57 commands in one table.
std::span<const CommandSpec> command_table();

// Exact, byte-for-byte lookup: no trimming, no case folding, no prefixes.
// The entry lives in the table; null when no command has the name.
const CommandSpec* command_entry(std::string_view name);
std::optional<CommandSpec> find_command(std::string_view name);

}  // namespace zorvel::desktop

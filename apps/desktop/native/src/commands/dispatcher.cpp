#include "commands/dispatcher.h"

#include <optional>
#include <variant>

#include "commands/command_args.h"
#include "commands/command_result.h"
#include "commands/command_table.h"
#include "zorvel/base/json.h"

namespace zorvel::desktop {
namespace {

namespace json = base::json;
using Task = boost::asio::awaitable<CommandResult>;
using HostRef = std::shared_ptr<CommandHost>;
using NativeRef = std::shared_ptr<Native>;

void answer(CommandCall& call, CommandResult result) {
  if (result) {
    call.resolve(std::move(*result));
  } else {
    call.reject(json::to_compact(result.error().code));
  }
}

struct Prepared {
  NativeRef native;  // null unless the command needs it
  Arguments args;
};

// The state comes first, then the arguments: a call that lacks either is
// rejected here and gets no body.
std::optional<Prepared> prepare(const CommandSpec& spec, CommandHost& host, CommandCall& call) {
  NativeRef native;
  if (spec.needs == Needs::Native) {
    native = host.native();
    if (!native) {
      call.reject(json::to_compact(state_unavailable_message(spec.name)));
      return std::nullopt;
    }
  }
  auto args = decode_arguments(spec, call.payload_json);
  if (!args) {
    call.reject(json::to_compact(args.error().code));
    return std::nullopt;
  }
  return Prepared{std::move(native), std::move(*args)};
}

boost::asio::awaitable<void> run_task(const CommandSpec* spec, HostRef host, CommandCall call) {
  auto prepared = prepare(*spec, *host, call);
  if (!prepared) co_return;
  CommandResult result = co_await spec->task_body(std::move(host), std::move(prepared->native), std::move(prepared->args));
  answer(call, std::move(result));
}

// The rest of an inline command's work, answered when it ends.
boost::asio::awaitable<void> finish_inline(Task rest, CommandCall call) {
  CommandResult result = co_await std::move(rest);
  answer(call, std::move(result));
}

void run_inline(const CommandSpec& spec, const HostRef& host, CommandCall& call, Prepared& prepared) {
  InlineReply reply = spec.inline_body(host, prepared.native, prepared.args);
  if (auto* rest = std::get_if<Task>(&reply)) {
    host->spawn(finish_inline(std::move(*rest), std::move(call)));
  } else {
    answer(call, std::move(std::get<CommandResult>(reply)));
  }
}

// A long inline payload: read on the runtime, run on the GTK thread.
boost::asio::awaitable<void> run_inline_later(const CommandSpec* spec, HostRef host, CommandCall call) {
  auto prepared = prepare(*spec, *host, call);
  if (!prepared) co_return;
  auto job = std::make_shared<std::pair<CommandCall, Prepared>>(std::move(call), std::move(*prepared));
  host->run_on_main([spec, host, job] { run_inline(*spec, host, job->first, job->second); });
}

}  // namespace

std::string state_unavailable_message(std::string_view command) {
  return "state not available for command " + std::string(command) + ": the native core is not ready";
}

bool invoke_handler(const std::shared_ptr<CommandHost>& host, CommandCall call) {
  const CommandSpec* spec = command_entry(call.command);
  if (spec == nullptr) return false;
  if (spec->runs == Runs::Task) {
    host->spawn(run_task(spec, host, std::move(call)));
    return true;
  }
  if (call.payload_json.size() > kInlineParseBytes) {
    host->spawn(run_inline_later(spec, host, std::move(call)));
    return true;
  }
  auto prepared = prepare(*spec, *host, call);
  if (!prepared) return true;
  run_inline(*spec, host, call, *prepared);
  return true;
}

}  // namespace zorvel::desktop

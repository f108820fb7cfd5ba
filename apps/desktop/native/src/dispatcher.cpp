#include "dispatcher.h"

#include <expected>

#include "command_table.h"
#include "native.h"
#include "startup_wait.h"
#include "store_migration.h"
#include "zorvel/base/json.h"

namespace zorvel::desktop {
namespace {

namespace json = zorvel::base::json;

// The body's outcome: JSON text of the reply, or the error code.
using Outcome = std::expected<std::string, std::string>;

void answer(CommandCall& call, Outcome outcome) {
  if (outcome) {
    call.resolve(std::move(*outcome));
  } else {
    call.reject(json::to_compact(outcome.error()));
  }
}

Outcome from_void(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return std::string("null");
}

// Bodies that the shell serves itself; everything else belongs to a module not built yet.
Outcome run_inline(const CommandSpec& spec, CommandHost&, const std::shared_ptr<Native>&) {
  if (spec.name == "open_microphone_settings") return from_void(open_microphone_settings());
  return std::unexpected(std::string("not_implemented"));
}

boost::asio::awaitable<void> run_task(CommandSpec spec, std::shared_ptr<CommandHost> host, CommandCall call) {
  std::shared_ptr<Native> native;
  if (spec.needs == Needs::Native) {
    native = host->native();
    if (!native) {
      call.reject(json::to_compact(state_unavailable_message(spec.name)));
      co_return;
    }
  }
  Outcome outcome = std::unexpected(std::string("not_implemented"));
  if (spec.name == "wait_for_native") {
    std::weak_ptr<CommandHost> weak = host;
    auto registered = [weak] {
      auto h = weak.lock();
      return h && h->native() != nullptr;
    };
    outcome = from_void(co_await wait_for_native(std::move(registered)));
  } else if (spec.name == "store_migration_status") {
    outcome = store_migration::status_json();
  } else if (spec.name == "store_migration_ready") {
    auto slot = host->profile_import();
    outcome = from_void(slot ? store_migration::ready(*slot) : store_migration::unavailable());
  } else if (spec.name == "store_migration_begin" || spec.name == "store_migration_open_store" ||
             spec.name == "store_migration_handoff") {
    outcome = from_void(store_migration::unavailable());
  }
  answer(call, std::move(outcome));
}

}  // namespace

std::string state_unavailable_message(std::string_view command) {
  return "state not available for command " + std::string(command) + ": the native core is not ready";
}

bool invoke_handler(const std::shared_ptr<CommandHost>& host, CommandCall call) {
  const auto spec = find_command(call.command);
  if (!spec) return false;
  if (spec->runs == Runs::Task) {
    host->spawn(run_task(*spec, host, std::move(call)));
    return true;
  }
  std::shared_ptr<Native> native;
  if (spec->needs == Needs::Native) {
    native = host->native();
    if (!native) {
      call.reject(json::to_compact(state_unavailable_message(spec->name)));
      return true;
    }
  }
  answer(call, run_inline(*spec, *host, native));
  return true;
}

}  // namespace zorvel::desktop

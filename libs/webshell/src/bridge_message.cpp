#include "bridge_message.h"

#include <nlohmann/json.hpp>

#include "zorvel/base/json.h"

namespace zorvel::webshell::detail {

namespace {

using nlohmann::json;

constexpr std::string_view kMalformed = "malformed bridge message: ";

std::unexpected<std::string> malformed(std::string_view why) {
  return std::unexpected(std::string(kMalformed) + std::string(why));
}

// The program's JSON reader refuses over-deep texts before parsing them, with
// the refusal the dispatcher would give; any other failure is ours to word.
// A key named twice is refused too: a reader that took one of the two and
// another that took the other could check one command and run another.
std::expected<json, std::string> parse_text(std::string_view text, std::string_view not_json) {
  auto parsed = base::json::parse_unique(text);
  if (parsed) return std::move(*parsed);
  if (parsed.error().message.find("nested deeper") != std::string::npos) {
    return std::unexpected(std::move(parsed.error().message));
  }
  if (parsed.error().code == "duplicate_field") return malformed("a key is named twice");
  return malformed(not_json);
}

}  // namespace

std::string too_large_refusal() {
  return "bridge message refused: longer than " + std::to_string(kMaxBridgeMessageBytes) + " bytes";
}

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  if (text.size() > kMaxBridgeMessageBytes) return std::unexpected(too_large_refusal());
  // Re-serialising the args and every later reader recurse once per level:
  // a deep message is refused here, before any of them.
  auto parsed = parse_text(text, "not JSON text");
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const json& message = *parsed;
  if (!message.is_object()) return malformed("not an object");
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string()) return malformed("no command name");
  BridgeMessage out;
  out.command = command->get<std::string>();
  if (out.command.empty()) return malformed("empty command name");

  const auto args = message.find("args");
  if (args == message.end() || args->is_null()) {
    out.args_json = "{}";
  } else if (args->is_string()) {
    out.args_json = args->get<std::string>();
    const auto args_value = parse_text(out.args_json, "args are not JSON text");
    if (!args_value) return std::unexpected(std::move(args_value.error()));
    if (!args_value->is_object()) return malformed("args are not an object");
  } else if (args->is_object()) {
    out.args_json = args->dump();
  } else {
    return malformed("args are not an object");
  }
  return out;
}

std::optional<ShellCommandName> split_shell_command(std::string_view key) {
  if (!key.starts_with(kShellCommandPrefix)) return std::nullopt;
  const std::string_view rest = key.substr(kShellCommandPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return ShellCommandName{rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string reply_text(bool ok, std::string_view json_text) {
  std::string out(ok ? "ok:" : "err:");
  out.append(json_text);
  return out;
}

std::string event_detail(std::string_view event, const std::vector<std::uint64_t>& listener_ids,
                         std::string_view payload_json) {
  json detail = json::array({std::string(event), listener_ids, std::string(payload_json)});
  return detail.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string js_string_literal(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
}

std::string json_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

bool is_json(std::string_view text) { return json::accept(text); }

}  // namespace zorvel::webshell::detail

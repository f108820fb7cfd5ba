#include "bridge_message.h"

#include <nlohmann/json.hpp>

namespace zorvel::webshell::detail {

namespace {

using nlohmann::json;

constexpr std::string_view kMalformed = "malformed bridge message: ";

std::unexpected<std::string> malformed(std::string_view why) {
  return std::unexpected(std::string(kMalformed) + std::string(why));
}

}  // namespace

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return malformed("not JSON text");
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
    const json parsed = json::parse(out.args_json, nullptr, false);
    if (parsed.is_discarded()) return malformed("args are not JSON text");
    if (!parsed.is_object()) return malformed("args are not an object");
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

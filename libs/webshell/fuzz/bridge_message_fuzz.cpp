// Feeds arbitrary bytes to the shell's reader of page messages, as a page
// script could send them. An accepted message names a command and carries
// args that the program's JSON reader takes as an object; a refusal is one
// line. The same bytes go through the texts the shell writes back to the
// page: each must be JSON that reads back as what was written.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "bridge_message.h"
#include "zorvel/base/json.h"

namespace {

namespace detail = zorvel::webshell::detail;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "bridge_message_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool well_formed_utf8(std::string_view text) {
  try {
    (void)nlohmann::json(std::string(text)).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto message = detail::parse_bridge_message(bytes);
  if (message) {
    if (message->command.empty()) fail("accepted without a command", bytes);
    const auto args = zorvel::base::json::parse(message->args_json);
    if (!args) fail("accepted args the program cannot read", message->args_json + " -- " + args.error().message);
    if (!args->is_object()) fail("accepted args that are no object", message->args_json);
    if (const auto name = detail::split_shell_command(message->command)) {
      if (name->group.empty() || name->command.empty()) fail("a shell command without group or name", bytes);
      if (!message->command.starts_with(detail::kShellCommandPrefix)) fail("a shell command without prefix", bytes);
    }
  } else if (message.error().empty() || message.error().find('\n') != std::string::npos) {
    fail("refusal is not one line", message.error());
  }

  // Texts back to the page, built from these bytes.
  const std::string literal = detail::js_string_literal(bytes);
  for (unsigned char c : literal) {
    if (c >= 0x80) fail("script literal is not ASCII", literal);
  }
  const auto text = nlohmann::json::parse(literal, nullptr, false);
  if (!text.is_string()) fail("script literal is not a JSON string", literal);
  if (well_formed_utf8(bytes) && text.get<std::string>() != bytes) fail("script literal changed the text", bytes);
  const std::string detail_text = detail::event_detail(bytes, {1, 2}, bytes);
  if (!detail::is_json(detail_text)) fail("event detail is not JSON", detail_text);
  if (!detail::is_json(detail::json_string(bytes))) fail("JSON string is not JSON", bytes);
  return 0;
}

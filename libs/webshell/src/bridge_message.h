#pragma once
// The text formats between the page's bridge script and the shell.
//
// Page -> shell: {"command": "<name>", "args": "<JSON text of the args object>"}
// (args may also be an object, or absent for {}). A message is at most
// kMaxBridgeMessageBytes of UTF-8 and nested at most as deep as the program's
// JSON reader allows (256 levels); others are refused unparsed.
// Shell -> page reply: "ok:" + JSON text, or "err:" + JSON text of the error value.
// Shell -> page event: JSON array [event name, [listener ids], payload JSON text].

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvel/webshell/invocation.h"

namespace zorvel::webshell::detail {

struct BridgeMessage {
  std::string command;
  std::string args_json;
};

// Far beyond any real command (a whole preferences record is a few
// kilobytes); a page script sending more is refused before any parse.
inline constexpr std::size_t kMaxBridgeMessageBytes = 1024 * 1024;
// Longer messages are parsed off the GTK thread (a megabyte takes tens of
// milliseconds).
inline constexpr std::size_t kOffThreadParseBytes = 64 * 1024;
// How the relay hands messages over (page_scripts.cpp). Each turn of the GTK
// loop takes whatever has arrived since the last, so the relay keeps at most
// kBridgeUnitsInFlight UTF-16 units handed over and not yet taken, and at
// most kBridgeCallsInFlight messages unanswered; a text longer than
// kBridgeWholeUnits crosses in parts of at most kBridgePartUnits, each taken
// as soon as it arrives.
inline constexpr std::size_t kBridgeWholeUnits = 4 * 1024;
inline constexpr std::size_t kBridgePartUnits = 8 * 1024;
inline constexpr std::size_t kBridgeUnitsInFlight = 32 * 1024;
inline constexpr std::size_t kBridgeCallsInFlight = kMaxUnansweredPageMessages;
// The refusal of a message longer than kMaxBridgeMessageBytes.
std::string too_large_refusal();

// Any thread.
std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

struct ShellCommandName {
  std::string_view group;
  std::string_view command;
};
inline constexpr std::string_view kShellCommandPrefix = "plugin:";
// "plugin:window|minimize" -> {window, minimize}; nullopt when not of that form.
std::optional<ShellCommandName> split_shell_command(std::string_view key);

std::string reply_text(bool ok, std::string_view json_text);
std::string event_detail(std::string_view event, const std::vector<std::uint64_t>& listener_ids,
                         std::string_view payload_json);

// `text` as a JavaScript string literal (a JSON string, all non-ASCII escaped).
std::string js_string_literal(std::string_view text);
// `text` as a JSON string value.
std::string json_string(std::string_view text);
// Whether `text` is one whole JSON value.
bool is_json(std::string_view text);

}  // namespace zorvel::webshell::detail

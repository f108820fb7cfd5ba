#include "bridge_message.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "page_scripts.h"
#include "zorvel/base/json.h"

namespace zorvel::webshell::detail {
namespace {

// `depth` levels of `open`, a null, then the closings.
std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += "null";
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

std::string with_args(std::string_view args) { return R"({"command":"echo","args":)" + std::string(args) + "}"; }

// A message of exactly `size` bytes.
std::string message_of_size(std::size_t size) {
  const std::string head = R"({"command":"echo","args":{"pad":")";
  const std::string tail = R"("}})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(BridgeMessageTest, ParsesTable) {
  const std::string too_deep = "invalid JSON: nested deeper than 256 levels";
  const std::string too_large = "bridge message refused: longer than 1048576 bytes";
  // The message object is one level: its args object may hold 255 more.
  const std::string deepest_args = nested(255, R"({"a":)", "}");
  const std::string deepest_args_text = nested(256, R"({"a":)", "}");
  const std::string largest = message_of_size((1024 * 1024));
  struct Case {
    std::string text;
    const char* command;  // nullptr: refused
    std::string args_or_error;
  };
  const Case cases[] = {
      {R"({"command":"echo","args":"{\"b\":1,\"a\":2}"})", "echo", R"({"b":1,"a":2})"},
      {R"({"command":"echo"})", "echo", "{}"},
      {R"({"command":"echo","args":null})", "echo", "{}"},
      {R"({"command":"echo","args":{"x":[1,2]}})", "echo", R"({"x":[1,2]})"},
      {R"({"command":"plugin:window|minimize","args":"{}"})", "plugin:window|minimize", "{}"},
      {"not json", nullptr, "malformed bridge message: not JSON text"},
      {"", nullptr, "malformed bridge message: not JSON text"},
      {R"({"command":"echo"} trailing)", nullptr, "malformed bridge message: not JSON text"},
      {"[1,2]", nullptr, "malformed bridge message: not an object"},
      {R"("echo")", nullptr, "malformed bridge message: not an object"},
      {"{}", nullptr, "malformed bridge message: no command name"},
      {R"({"command":5})", nullptr, "malformed bridge message: no command name"},
      {R"({"command":""})", nullptr, "malformed bridge message: empty command name"},
      {R"({"command":"echo","args":"[1]"})", nullptr, "malformed bridge message: args are not an object"},
      {R"({"command":"echo","args":"{oops"})", nullptr, "malformed bridge message: args are not JSON text"},
      {R"({"command":"echo","args":5})", nullptr, "malformed bridge message: args are not an object"},
      {R"({"command":"echo","args":[]})", nullptr, "malformed bridge message: args are not an object"},
      // A key named twice, in the message or in its args, at any depth.
      {R"({"command":"preferences","command":"logout"})", nullptr, "malformed bridge message: a key is named twice"},
      {R"({"command":"echo","args":"{}","args":"{\"a\":1}"})", nullptr,
       "malformed bridge message: a key is named twice"},
      {R"({"command":"echo","args":"{\"value\":1,\"value\":2}"})", nullptr,
       "malformed bridge message: a key is named twice"},
      {R"({"command":"echo","args":{"v":{"a":1,"b":{"a":2,"a":3}}}})", nullptr,
       "malformed bridge message: a key is named twice"},
      {R"({"command":"echo","args":"{\"a\":{\"k\":1},\"b\":{\"k\":2}}"})", "echo",
       R"({"a":{"k":1},"b":{"k":2}})"},
      // Nested past the program's JSON reader: refused before anything recurses over it.
      {with_args(deepest_args), "echo", deepest_args},
      {with_args(nested(256, R"({"a":)", "}")), nullptr, too_deep},
      {with_args(nested(75000, R"({"a":)", "}")), nullptr, too_deep},
      {with_args(base::json::to_compact(deepest_args_text)), "echo", deepest_args_text},
      {with_args(base::json::to_compact(nested(257, "[", "]"))), nullptr, too_deep},
      {R"({"command":"echo","other":)" + nested(300, "[", "]") + "}", nullptr, too_deep},
      {largest, "echo", largest.substr(25, largest.size() - 26)},
      {message_of_size((1024 * 1024) + 1), nullptr, too_large},
      {"[" + std::string((1024 * 1024), ' ') + "]", nullptr, too_large},
  };
  for (const Case& c : cases) {
    const std::string shown = c.text.substr(0, 80);
    const auto parsed = parse_bridge_message(c.text);
    if (c.command == nullptr) {
      ASSERT_FALSE(parsed.has_value()) << shown;
      EXPECT_EQ(parsed.error(), c.args_or_error) << shown;
    } else {
      ASSERT_TRUE(parsed.has_value()) << shown << ": " << parsed.error();
      EXPECT_EQ(parsed->command, c.command);
      EXPECT_EQ(parsed->args_json, c.args_or_error);
    }
  }
}

TEST(BridgeMessageTest, SplitsShellCommands) {
  struct Case {
    const char* key;
    const char* group;  // nullptr: not a shell command
    const char* command;
  };
  const Case cases[] = {
      {"plugin:window|minimize", "window", "minimize"},
      {"plugin:opener|open_url", "opener", "open_url"},
      {"plugin:a|b|c", "a", "b|c"},
      {"plugin:window", nullptr, nullptr},
      {"plugin:|minimize", nullptr, nullptr},
      {"plugin:window|", nullptr, nullptr},
      {"window|minimize", nullptr, nullptr},
      {"echo", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const auto name = split_shell_command(c.key);
    if (c.group == nullptr) {
      EXPECT_FALSE(name.has_value()) << c.key;
    } else {
      ASSERT_TRUE(name.has_value()) << c.key;
      EXPECT_EQ(name->group, c.group);
      EXPECT_EQ(name->command, c.command);
    }
  }
}

TEST(BridgeMessageTest, EventDetailKeepsThePayloadTextAsWritten) {
  const std::string detail = event_detail("voice-state", {3, 7}, R"({"z":1,"a":"é"})");
  const auto parsed = nlohmann::json::parse(detail);
  ASSERT_TRUE(parsed.is_array());
  EXPECT_EQ(parsed[0], "voice-state");
  EXPECT_EQ(parsed[1], nlohmann::json::array({3, 7}));
  EXPECT_EQ(parsed[2], R"({"z":1,"a":"é"})");  // key order untouched
}

TEST(BridgeMessageTest, ScriptLiteralsAreAsciiAndSurviveBadText) {
  const std::string literal = js_string_literal("a\"b\\c\n\u2028é</script>");
  for (unsigned char ch : literal) EXPECT_LT(ch, 0x80);
  EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), "a\"b\\c\n\u2028é</script>");
  // Invalid UTF-8 from native code must not throw on its way to the page.
  EXPECT_NO_THROW(js_string_literal(std::string("bad \xff byte")));
  EXPECT_NO_THROW(event_detail(std::string("ev\xfe"), {1}, "null"));
}

TEST(BridgeMessageTest, RepliesAreTagged) {
  EXPECT_EQ(reply_text(true, R"({"a":1})"), R"(ok:{"a":1})");
  EXPECT_EQ(reply_text(false, R"("no")"), R"(err:"no")");
}

TEST(PageScriptsTest, WindowLabelIsEmbeddedAsALiteral) {
  const std::string script = bridge_script("ma'in\"</script>");
  EXPECT_NE(script.find(R"(const LABEL = "ma'in\"</script>";)"), std::string::npos);
  EXPECT_NE(script.find("__ZORVEL_SHELL__"), std::string::npos);
  EXPECT_NE(deliver_event_script("[\"e\",[1],\"null\"]").find(R"("[\"e\",[1],\"null\"]")"), std::string::npos);
}

}  // namespace
}  // namespace zorvel::webshell::detail

#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "call_host.h"
#include "commands/command_args.h"
#include "commands/command_table.h"
#include "state/native.h"
#include "commands/store_migration.h"

namespace zorvel::desktop {
namespace {

using nlohmann::json;

class FakeHost final : public CommandHost {
public:
  std::shared_ptr<Native> state;
  std::shared_ptr<store_migration::ProfileImport> slot = std::make_shared<store_migration::ProfileImport>();
  boost::asio::io_context io;

  std::shared_ptr<Native> native() override { return state; }
  std::shared_ptr<store_migration::ProfileImport> profile_import() override { return slot; }
  void spawn(boost::asio::awaitable<void> task) override {
    boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
  }
  void run_on_main(std::function<void()> job) override { boost::asio::post(io, std::move(job)); }
};

std::shared_ptr<FakeHost> host_with_native() {
  auto host = std::make_shared<FakeHost>();
  host->state = std::make_shared<Native>(Native::Parts{});
  return host;
}

struct Replies {
  std::vector<std::string> resolved;
  std::vector<std::string> rejected;
  size_t count() const { return resolved.size() + rejected.size(); }
};

CommandCall call(std::string command, Replies& replies, std::string payload = "{}") {
  return CommandCall{
      .command = std::move(command),
      .payload_json = std::move(payload),
      .resolve = [&replies](std::string json) { replies.resolved.push_back(std::move(json)); },
      .reject = [&replies](std::string json) { replies.rejected.push_back(std::move(json)); },
  };
}

// Invokes and runs the runtime until the task commands are done.
Replies invoke(FakeHost& host, const std::shared_ptr<FakeHost>& shared, const std::string& command,
               const std::string& payload) {
  Replies replies;
  EXPECT_TRUE(invoke_handler(shared, call(command, replies, payload))) << command;
  host.io.run();
  host.io.restart();
  return replies;
}

// The rejection as the page receives it: a JSON string.
std::string rejection(const std::string& text) { return json(text).dump(); }

std::string missing(std::string_view command, std::string_view key) {
  return rejection(invalid_args_message(
      command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
}

// A value each argument type accepts, and one it refuses.
json valid_value(ArgType type) {
  switch (type) {
    case ArgType::Boolean:
    case ArgType::OptionalBoolean:
      return true;
    case ArgType::String:
    case ArgType::OptionalString:
      return "text";
    case ArgType::Uuid:
    case ArgType::OptionalUuid:
      return "6f1c5b2e-0d3a-4c8e-9b7f-2a1d3e4f5a6b";
    case ArgType::F32:
    case ArgType::F64:
      return 0.5;
    case ArgType::I32:
      return -20;
    case ArgType::I64:
      return 0;
    case ArgType::OptionalJson:
      return json{{"any", {1, 2}}};
    case ArgType::Preferences:
      return json::object();
    case ArgType::Dsp:
      return json{{"automatic_gain", true}, {"gain", 1}};
    case ArgType::OptionalOverlayOptions:
      return json{{"locked", true}, {"opacity", 0.9}, {"x", 1}, {"y", 2}};
    case ArgType::UuidArray:
      return json::array({"6f1c5b2e-0d3a-4c8e-9b7f-2a1d3e4f5a6b"});
  }
  return nullptr;
}

std::optional<json> wrong_value(ArgType type) {
  switch (type) {
    case ArgType::Boolean:
    case ArgType::OptionalBoolean:
      return 1;
    case ArgType::String:
    case ArgType::OptionalString:
      return false;
    case ArgType::Uuid:
    case ArgType::OptionalUuid:
      return "6f1c5b2e-0d3a-4c8e-9b7f";
    case ArgType::F32:
    case ArgType::F64:
      return "0.5";
    case ArgType::I32:
    case ArgType::I64:
      return 1.5;
    case ArgType::OptionalJson:
      return std::nullopt;  // any value is taken
    case ArgType::Preferences:
      return json{{"language", 7}};
    case ArgType::Dsp:
      return json{{"gain", 1}};
    case ArgType::OptionalOverlayOptions:
      return json{{"locked", "yes"}, {"opacity", 0.9}, {"x", 1}, {"y", 2}};
    case ArgType::UuidArray:
      return json::array({"6f1c5b2e-0d3a-4c8e-9b7f-2a1d3e4f5a6b", 3});
  }
  return std::nullopt;
}

bool optional_type(ArgType type) {
  return type == ArgType::OptionalBoolean || type == ArgType::OptionalString || type == ArgType::OptionalUuid ||
         type == ArgType::OptionalJson || type == ArgType::OptionalOverlayOptions;
}

json valid_payload(const CommandSpec& spec) {
  json payload = json::object();
  for (const ArgSpec& arg : spec.args()) payload[std::string(arg.key)] = valid_value(arg.type);
  return payload;
}


TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  auto host = std::make_shared<FakeHost>();
  for (const char* name : {"Mute", "mute ", "", "overlay_", "plugin:window|minimize"}) {
    Replies replies;
    EXPECT_FALSE(invoke_handler(host, call(name, replies))) << name;
    host->io.run();
    host->io.restart();
    EXPECT_EQ(replies.count(), 0u) << name;
  }
}

TEST(Dispatcher, CommandsNeedingNativeBeforeItExistsAnswerTheStateText) {
  auto host = std::make_shared<FakeHost>();
  for (const auto& spec : command_table()) {
    if (spec.needs != Needs::Native) continue;
    const std::string name(spec.name);
    // Arguments are not even read: the state comes first.
    const Replies replies = invoke(*host, host, name, "not json");
    ASSERT_EQ(replies.rejected.size(), 1u) << name;
    EXPECT_EQ(replies.count(), 1u);
    EXPECT_EQ(replies.rejected[0], rejection(state_unavailable_message(name)));
    EXPECT_NE(replies.rejected[0].find(name), std::string::npos);
  }
}

TEST(Dispatcher, CommandsWithoutNativeWorkAtAnyTime) {
  auto host = std::make_shared<FakeHost>();
  struct Case {
    const char* name;
    std::optional<std::string> resolved;
    std::optional<std::string> rejected;
  };
  const Case cases[] = {
      {"store_migration_status", R"({"phase":"unsupported"})", std::nullopt},
      {"store_migration_open_store", std::nullopt, R"("store_migration_unavailable")"},
      {"open_microphone_settings", std::nullopt, R"("microphone_settings_unavailable")"},
  };
  for (const auto& c : cases) {
    const Replies replies = invoke(*host, host, c.name, R"({"any":1})");
    ASSERT_EQ(replies.count(), 1u) << c.name;
    if (c.resolved) {
      EXPECT_EQ(replies.resolved.at(0), *c.resolved) << c.name;
    }
    if (c.rejected) {
      EXPECT_EQ(replies.rejected.at(0), *c.rejected) << c.name;
    }
  }
}

// Failures that happen before a body runs show where each command runs.
TEST(Dispatcher, InlineCommandsAnswerBeforeReturningTasksOnTheRuntime) {
  auto without_native = std::make_shared<FakeHost>();
  auto with_native = host_with_native();
  for (const auto& spec : command_table()) {
    const bool needs_native = spec.needs == Needs::Native;
    const bool required_first = !spec.args().empty() && !optional_type(spec.args().front().type);
    if (!needs_native && !required_first) continue;  // only its body could answer
    // The state check without Native, else the first argument missing.
    const auto& host = needs_native ? without_native : with_native;
    Replies replies;
    ASSERT_TRUE(invoke_handler(host, call(std::string(spec.name), replies, "{}")));
    EXPECT_EQ(replies.count(), spec.runs == Runs::Inline ? 1u : 0u) << spec.name;
    host->io.run();
    host->io.restart();
    ASSERT_EQ(replies.rejected.size(), 1u) << spec.name;
    EXPECT_EQ(replies.count(), 1u) << spec.name;
  }
}

// A long payload of an inline command is read on the runtime: the answer
// comes later but is the one a short payload gets, refusals and bodies alike.
TEST(Dispatcher, LongInlinePayloadsAreReadOffTheMainThreadWithTheSameAnswers) {
  auto without_native = std::make_shared<FakeHost>();
  auto with_native = host_with_native();
  const std::string pad(kInlineParseBytes, 'x');
  for (const auto& spec : command_table()) {
    if (spec.runs != Runs::Inline) continue;
    // Without Native the state failure; input_devices runs its body.
    const bool needs_native = spec.needs == Needs::Native;
    if (!needs_native && spec.name != "input_devices") continue;
    const auto& host = needs_native ? without_native : with_native;
    Replies short_replies, long_replies;
    ASSERT_TRUE(invoke_handler(host, call(std::string(spec.name), short_replies, "{}")));
    ASSERT_TRUE(invoke_handler(host, call(std::string(spec.name), long_replies, json{{"pad", pad}}.dump())));
    EXPECT_EQ(long_replies.count(), 0u) << spec.name << ": answered on the main thread at once";
    host->io.run();
    host->io.restart();
    EXPECT_EQ(long_replies.resolved, short_replies.resolved) << spec.name;
    EXPECT_EQ(long_replies.rejected, short_replies.rejected) << spec.name;
    EXPECT_EQ(long_replies.count(), 1u) << spec.name;
  }
}

// Refusals go through the dispatcher (no body runs then); acceptance is
// checked on the reading alone, so that no body runs here.
TEST(Dispatcher, EveryCommandReadsItsArgumentsBeforeItsBody) {
  auto host = host_with_native();
  auto refusal = [&](const std::string& name, const json& payload) {
    const Replies replies = invoke(*host, host, name, payload.dump());
    EXPECT_EQ(replies.count(), 1u) << name << " " << payload.dump();
    return replies.rejected.empty() ? std::string("(accepted)") : replies.rejected[0];
  };
  for (const auto& spec : command_table()) {
    const std::string name(spec.name);
    const json good = valid_payload(spec);
    auto accepted = [&](const json& payload) { return decode_arguments(spec, payload.dump()).has_value(); };
    EXPECT_TRUE(accepted(good)) << name << " " << good.dump();

    for (const ArgSpec& arg : spec.args()) {
      const std::string key(arg.key);
      const std::string prefix = "\"invalid args `" + key + "` for command `" + name + "`: ";

      json without = good;
      without.erase(key);
      json null_value = good;
      null_value[key] = nullptr;
      if (optional_type(arg.type)) {
        EXPECT_TRUE(accepted(without)) << name << " without " << key;
        EXPECT_TRUE(accepted(null_value)) << name << " " << key << " null";
      } else {
        EXPECT_EQ(refusal(name, without), missing(name, key));
        EXPECT_TRUE(refusal(name, null_value).starts_with(prefix + "invalid type: found null")) << name << " " << key;
      }

      if (arg.type == ArgType::String || arg.type == ArgType::OptionalString) {
        json cut = good;
        cut[key] = std::string("text\0.mp3", 9);
        EXPECT_EQ(refusal(name, cut), rejection(invalid_args_message(name, key, "a text holds a NUL byte")));
      }

      if (auto wrong = wrong_value(arg.type)) {
        json bad = good;
        bad[key] = *wrong;
        const std::string text = refusal(name, bad);
        EXPECT_TRUE(text.starts_with(prefix)) << name << " " << key << " " << wrong->dump() << ": " << text;
        EXPECT_EQ(text.find("missing required key"), std::string::npos) << text;
      }
    }
  }
}

TEST(Dispatcher, ArgumentTextsNameTheKeyTheCommandAndTheReason) {
  auto host = host_with_native();
  const std::string uuid = "6f1c5b2e-0d3a-4c8e-9b7f-2a1d3e4f5a6b";
  struct Case {
    std::string command;
    std::string payload;
    std::string reply;  // exact rejection; empty: passes the dispatcher
  };
  const Case cases[] = {
      {"ptt", "{}", missing("ptt", "pressed")},
      {"ptt", R"({"pressed":null})",
       rejection("invalid args `pressed` for command `ptt`: invalid type: found null, expected a boolean")},
      {"ptt", R"({"pressed":1})",
       rejection("invalid args `pressed` for command `ptt`: invalid type: found integer 1, expected a boolean")},
      {"ptt", R"({"pressed":true,"extra":1})", ""},
      {"ptt", R"([true])", missing("ptt", "pressed")},
      {"ptt", "pressed=true",
       rejection("invalid args `pressed` for command `ptt`: the call carried raw bytes where a value for key "
                 "pressed was expected")},
      {"mute", R"({"microphone":true})", missing("mute", "deafen")},
      {"mute", "{}", missing("mute", "microphone")},
      {"overlay_position", R"({"x":1.5,"y":0})",
       rejection("invalid args `x` for command `overlay_position`: invalid type: found floating-point number 1.5, "
                 "expected an integer from -2147483648 to 2147483647")},
      {"overlay_position", R"({"x":2147483648,"y":0})",
       rejection("invalid args `x` for command `overlay_position`: invalid value: found integer 2147483648, "
                 "expected an integer from -2147483648 to 2147483647")},
      {"overlay_position", R"({"x":-20,"y":40})", ""},
      {"radio_seek", R"({"positionMs":-1})", ""},  // refused by the command itself
      {"radio_seek", R"({"positionMs":2.5})",
       rejection("invalid args `positionMs` for command `radio_seek`: invalid type: found floating-point number 2.5, "
                 "expected an integer from -9223372036854775808 to 9223372036854775807")},
      {"radio_seek", R"({"positionMs":9223372036854775808})",
       rejection("invalid args `positionMs` for command `radio_seek`: invalid value: found integer 9223372036854775808, "
                 "expected an integer from -9223372036854775808 to 9223372036854775807")},
      {"radio_seek", R"({"positionMs":0})", ""},
      {"set_participant_volume", R"({"participantId":"p","gain":1})", ""},
      {"set_participant_volume", R"({"participant_id":"p","gain":1})", missing("set_participant_volume", "participantId")},
      {"radio_set_media_gain", R"({"id":")" + uuid + R"(","gain_db":1})", missing("radio_set_media_gain", "gainDb")},
      {"radio_share_media", R"({"media_id":")" + uuid + R"(","recipientUserId":")" + uuid + R"("})",
       missing("radio_share_media", "mediaId")},
      {"diagnostics", R"({"detailed_stats":"yes"})", ""},
      {"radio_play", R"({"mediaId":"not-a-uuid"})",
       rejection("invalid args `mediaId` for command `radio_play`: invalid value: found string \"not-a-uuid\", "
                 "expected a UUID")},
      {"radio_play", R"({"mediaId":42})",
       rejection("invalid args `mediaId` for command `radio_play`: invalid type: found integer 42, expected a UUID "
                 "string")},
      {"preview_dsp", R"({"value":{"gain":1}})",
       rejection("invalid args `value` for command `preview_dsp`: missing field \"automatic_gain\"")},
      {"radio_import_file", R"({"path":"/home/u/notes.txt\u0000.mp3"})",
       rejection("invalid args `path` for command `radio_import_file`: a text holds a NUL byte")},
      {"configure_audio", R"({"input":null,"output":"sink\u0000"})",
       rejection("invalid args `output` for command `configure_audio`: a text holds a NUL byte")},
      {"radio_import_file", R"({"path":"/home/u/song \u00e9.mp3"})", ""},
      {"radio_save_playlist", R"({"name":"a","items":["x"]})",
       rejection("invalid args `items` for command `radio_save_playlist`: at [0]: invalid value: found string "
                 "\"x\", expected a UUID")},
  };
  for (const auto& c : cases) {
    if (c.reply.empty()) {
      const auto args = decode_arguments(*command_entry(c.command), c.payload);
      EXPECT_TRUE(args) << c.command << " " << c.payload << ": " << (args ? "" : args.error().code);
      continue;
    }
    const Replies replies = invoke(*host, host, c.command, c.payload);
    ASSERT_EQ(replies.rejected.size(), 1u) << c.command << " " << c.payload;
    EXPECT_EQ(replies.count(), 1u);
    EXPECT_EQ(replies.rejected[0], c.reply) << c.command << " " << c.payload;
  }
}

TEST(Dispatcher, BodiesReceiveTheValuesRead) {
  struct Case {
    std::string command;
    std::string payload;
    std::string values;  // the arguments as read, keyed by argument
  };
  const Case cases[] = {
      {"configure_audio", "{}", R"({"input":null,"output":null})"},
      {"configure_audio", R"({"input":null,"output":"x"})", R"({"input":null,"output":"x"})"},
      {"diagnostics", "{}", R"({"detailedStats":null})"},
      {"diagnostics", R"({"detailedStats":true})", R"({"detailedStats":true})"},
      {"radio_save_playlist", R"({"id":null,"name":"a","items":[]})",
       R"({"id":null,"items":[],"name":"a","repeat":null})"},
      {"set_participant_volume", R"({"participantId":"p","gain":1})", R"({"gain":1.0,"participantId":"p"})"},
      {"radio_set_media_gain", R"({"id":"6F1C5B2E0D3A4C8E9B7F2A1D3E4F5A6B","gainDb":0.1})",
       R"({"gainDb":0.10000000149011612,"id":"6f1c5b2e-0d3a-4c8e-9b7f-2a1d3e4f5a6b"})"},
      {"radio_play", R"({"mediaId":"{6f1c5b2e-0d3a-4c8e-9b7f-2a1d3e4f5a6b}"})",
       R"({"mediaId":"6f1c5b2e-0d3a-4c8e-9b7f-2a1d3e4f5a6b"})"},
      {"radio_play", R"({"mediaId":"urn:uuid:6F1C5B2E-0D3A-4C8E-9B7F-2A1D3E4F5A6B"})",
       R"({"mediaId":"6f1c5b2e-0d3a-4c8e-9b7f-2a1d3e4f5a6b"})"},
      {"radio_seek", R"({"positionMs":-9223372036854775808})", R"({"positionMs":-9223372036854775808})"},
      {"api", R"({"path":"/api/v1/me","method":"GET"})", R"({"body":null,"method":"GET","path":"/api/v1/me"})"},
      {"api", R"({"path":"/api/v1/x","method":"POST","body":[1,{"b":2}]})",
       R"({"body":[1,{"b":2}],"method":"POST","path":"/api/v1/x"})"},
      {"overlay", R"({"mode":"STANDARD","locked":false,"options":null})",
       R"({"locked":false,"mode":"STANDARD","options":null})"},
      {"overlay_dimensions", R"({"width":400,"height":300.5})", R"({"height":300.5,"width":400.0})"},
  };
  for (const auto& c : cases) {
    const CommandSpec* spec = command_entry(c.command);
    ASSERT_NE(spec, nullptr) << c.command;
    auto args = decode_arguments(*spec, c.payload);
    ASSERT_TRUE(args) << c.command << ": " << args.error().code;
    EXPECT_EQ(arguments_value(*spec, *args).dump(), c.values) << c.command << " " << c.payload;
  }
}

TEST(Dispatcher, WaitForNativeResolvesOnceTheStateIsRegistered) {
  auto host = std::make_shared<FakeHost>();
  Replies replies;
  ASSERT_TRUE(invoke_handler(host, call("wait_for_native", replies)));
  host->io.run_for(std::chrono::milliseconds(120));
  EXPECT_EQ(replies.count(), 0u);
  host->state = std::make_shared<Native>(Native::Parts{});
  host->io.run_for(std::chrono::milliseconds(200));
  ASSERT_EQ(replies.resolved.size(), 1u);
  EXPECT_EQ(replies.resolved[0], "null");
  EXPECT_EQ(replies.count(), 1u);
}

// The shell makes a host per call and keeps none: the dispatcher holds it
// for as long as the call runs.
TEST(Dispatcher, AWaitHoldsTheHostOfItsCall) {
  boost::asio::io_context io;
  std::shared_ptr<Native> registry;
  Replies replies;
  ASSERT_TRUE(invoke_handler(std::make_shared<CallHost>(io, registry), call("wait_for_native", replies)));
  io.run_for(std::chrono::milliseconds(120));
  EXPECT_EQ(replies.count(), 0u);
  registry = std::make_shared<Native>(Native::Parts{});
  io.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(replies.resolved, std::vector<std::string>{"null"});
  EXPECT_EQ(replies.count(), 1u);
}

TEST(Dispatcher, StoreMigrationReadyAnswersTheSlot) {
  auto host = host_with_native();
  EXPECT_EQ(invoke(*host, host, "store_migration_ready", "{}").rejected.at(0), R"("store_migration_unavailable")");
  host->slot->text = "profile_pending";
  EXPECT_EQ(invoke(*host, host, "store_migration_ready", "{}").rejected.at(0), R"("profile_pending")");
}

}  // namespace
}  // namespace zorvel::desktop

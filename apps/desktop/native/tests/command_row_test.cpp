#include "commands/command_row.h"

#include <gtest/gtest.h>

#include "call_host.h"
#include "state/native.h"

namespace zorvel::desktop {
namespace {

using command_row::Declarable;
using command_row::HostRef;
using command_row::NativeRef;
using command_row::Task;

// Bodies of every shape a row may or may not take.
CommandResult flag(Native&, bool) { return null_result(); }
CommandResult texts(const std::string&, std::optional<std::string>) { return null_result(); }
CommandResult with_host(CommandHost&, Native&, const audio_engine::Dsp&) { return null_result(); }
InlineReply deferring(const NativeRef&, float) { return null_result(); }
Task task_body(NativeRef, std::vector<base::Uuid>) { co_return null_result(); }
CommandResult wide(Native&, short) { return null_result(); }                 // no argument is read as short
CommandResult writable(Native&, std::string&) { return null_result(); }      // a body may not change an argument
CommandResult host_last(Native&, CommandHost&) { return null_result(); }    // the host comes first
std::expected<void, base::Error> plain(Native&) { return {}; }              // not a command's answer
int not_a_body = 0;
CommandResult app_only(CommandHost&) { return null_result(); }

// What the rows accept: keys for every argument, the body's running place,
// argument types with a reader.
static_assert(Declarable<&flag, Runs::Inline, 1>);
static_assert(Declarable<&texts, Runs::Inline, 2>);
static_assert(Declarable<&with_host, Runs::Inline, 1>);
static_assert(Declarable<&deferring, Runs::Inline, 1>);
static_assert(Declarable<&task_body, Runs::Task, 1>);
static_assert(!Declarable<&flag, Runs::Inline, 0>);   // a key missing
static_assert(!Declarable<&flag, Runs::Inline, 2>);   // a key too many
static_assert(!Declarable<&flag, Runs::Task, 1>);     // an inline body on a task row
static_assert(!Declarable<&task_body, Runs::Inline, 1>);  // a task body on an inline row
static_assert(!Declarable<&wide, Runs::Inline, 1>);
static_assert(!Declarable<&writable, Runs::Inline, 1>);
static_assert(!Declarable<&host_last, Runs::Inline, 1>);
static_assert(!Declarable<&plain, Runs::Inline, 0>);
static_assert(!Declarable<&not_a_body, Runs::Inline, 0>);

// The row builders themselves refuse what does not fit.
template <auto Body, class... Keys>
concept InlineRow = requires(Keys... keys) { inline_command<Body>("name", keys...); };
template <auto Body, class... Keys>
concept TaskRow = requires(Keys... keys) { task_command<Body>("name", keys...); };
static_assert(InlineRow<flag, const char*>);
static_assert(!InlineRow<flag>);
static_assert(!InlineRow<flag, const char*, const char*>);
static_assert(!InlineRow<wide, const char*>);
static_assert(!TaskRow<flag, const char*>);
static_assert(TaskRow<task_body, const char*>);

// What a row says of its command comes from the body's signature.
constexpr CommandSpec kWithHost = inline_command<with_host>("with_host", "value");
static_assert(kWithHost.needs == Needs::Native && kWithHost.runs == Runs::Inline);
static_assert(kWithHost.args().size() == 1 && kWithHost.args()[0].key == "value" &&
              kWithHost.args()[0].type == ArgType::Dsp);
constexpr CommandSpec kTexts = inline_command<texts>("texts", "a", "b");
static_assert(kTexts.needs == Needs::Nothing);
static_assert(kTexts.args()[0].type == ArgType::String && kTexts.args()[1].type == ArgType::OptionalString);
constexpr CommandSpec kTask = task_command<task_body>("task", "items");
static_assert(kTask.runs == Runs::Task && kTask.inline_body == nullptr);
static_assert(kTask.args()[0].type == ArgType::UuidArray);
static_assert(inline_command<app_only>("app_only").needs == Needs::App);

// Bodies that keep what they were given.
struct Seen {
  CommandHost* host = nullptr;
  Native* native = nullptr;
  std::string text;
  std::optional<std::string> maybe;
};
Seen seen;

CommandResult keep_inline(CommandHost& host, Native& native, const std::string& text, std::optional<std::string> maybe) {
  seen = {&host, &native, text, std::move(maybe)};
  return null_result();
}
Task keep_task(HostRef host, NativeRef native, std::string text, const std::optional<std::string>& maybe) {
  seen = {host.get(), native.get(), std::move(text), maybe};
  co_return null_result();
}

TEST(CommandRow, BodiesGetTheirContextAndTheArgumentsInOrder) {
  boost::asio::io_context io;
  auto native = std::make_shared<Native>(Native::Parts{});
  auto host = std::make_shared<CallHost>(io, native);
  const std::string payload = R"({"maybe":"second","text":"first"})";
  for (const CommandSpec& spec : {inline_command<keep_inline>("keep", "text", "maybe"),
                                  task_command<keep_task>("keep", "text", "maybe")}) {
    seen = {};
    auto args = decode_arguments(spec, payload);
    ASSERT_TRUE(args) << args.error().code;
    CommandResult result;
    if (spec.runs == Runs::Inline) {
      result = std::get<CommandResult>(spec.inline_body(host, native, *args));
    } else {
      boost::asio::co_spawn(io, spec.task_body(host, native, std::move(*args)),
                            [&](std::exception_ptr, CommandResult r) { result = std::move(r); });
      io.run();
      io.restart();
    }
    EXPECT_EQ(result, "null");
    EXPECT_EQ(seen.host, host.get());
    EXPECT_EQ(seen.native, native.get());
    EXPECT_EQ(seen.text, "first");
    EXPECT_EQ(seen.maybe, "second");
  }
}

}  // namespace
}  // namespace zorvel::desktop

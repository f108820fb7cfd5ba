#pragma once
// The page-command dispatcher: matches the command name, checks what the
// command needs, runs it inline or as a task and answers exactly once.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace zorvel::desktop {

struct Native;
namespace store_migration {
struct ProfileImport;
}

// One page command as the shell hands it over. Exactly one of the two
// callbacks is called, once; both take JSON text.
struct CommandCall {
  std::string command;
  std::string payload_json;
  std::function<void(std::string json)> resolve;
  std::function<void(std::string error_json)> reject;
};

// What the dispatcher needs of the shell.
class CommandHost {
public:
  virtual ~CommandHost() = default;
  // Null until the setup hook has registered it. Any thread.
  virtual std::shared_ptr<Native> native() = 0;
  virtual std::shared_ptr<store_migration::ProfileImport> profile_import() = 0;
  // Runs a task on the async runtime, detached.
  virtual void spawn(boost::asio::awaitable<void> task) = 0;
  // Runs a job on the GTK main thread later. Any thread.
  virtual void run_on_main(std::function<void()> job) = 0;
};

// GTK main thread. False when the name is no command (the shell then answers);
// true when the call has been or will be answered. An inline command whose
// payload is longer than kInlineParseBytes has its arguments read on the
// runtime and its body run on the GTK thread afterwards, so that a flood of
// long messages costs the GTK thread no parsing; such a call may answer after
// shorter inline calls made after it.
inline constexpr std::size_t kInlineParseBytes = 64 * 1024;
bool invoke_handler(const std::shared_ptr<CommandHost>& host, CommandCall call);

// The rejection texts of the dispatcher itself.
std::string state_unavailable_message(std::string_view command);

}  // namespace zorvel::desktop

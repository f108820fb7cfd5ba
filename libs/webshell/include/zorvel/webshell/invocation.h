#pragma once
// A command from the page and the one-shot reply to it.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zorvel::webshell {

class App;

// Answers one page command exactly once. Copies share the one answer; it is
// thread-safe and may be answered from any thread (the reply reaches the page
// through the GTK thread; answered on the GTK thread, it is sent before the
// call returns). When the last copy goes away unanswered, the command is
// rejected with a text saying so, so that the page never waits forever.
class Responder {
public:
  // Receives the answer once: ok with the reply's JSON text, or not ok with
  // the JSON text of the error value. Runs on the answering thread (or on the
  // thread that drops the last copy). Lets code be tested without a page.
  using Sink = std::function<void(bool ok, std::string json_text)>;

  Responder(Sink sink, std::string command);

  // Each returns false when the command was already answered (or this copy
  // was moved from). A reply that is not valid JSON text is turned into a
  // rejection naming the command.
  bool resolve(std::string json_text) const;
  bool reject(std::string error_json_text) const;
  // Rejects with `message` as a JSON string: what program commands fail with.
  bool reject_message(std::string_view message) const;
  bool answered() const;
  const std::string& command() const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

// A program command (a name without the "plugin:" prefix) from the page of
// the app's own origin, handed to the invoke handler on the GTK thread, in
// the order the page sent them. A page's message longer than 1 MiB
// (1,048,576 bytes of UTF-8) or nested deeper than 256 levels is refused
// before it is read, with a text saying which.
//
// A page has at most kMaxUnansweredPageMessages messages unanswered at a
// time; its further calls wait in the page, in order, until one is answered.
// Commands that hold their answer back for long hold the page's later calls
// back once there are that many.
inline constexpr std::size_t kMaxUnansweredPageMessages = 64;
struct Invocation {
  std::string command;
  std::string payload_json;  // the args object, as the page's text
  Responder responder;
  std::string window_label;  // the calling page's window
  App* app = nullptr;
};

// Returns false when it does not know the command; the shell then rejects it
// with a text naming the command.
using InvokeHandler = std::function<bool(Invocation)>;

}  // namespace zorvel::webshell

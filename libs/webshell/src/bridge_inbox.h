#pragma once
// The page's messages in the order they arrived. A short message is parsed at
// once on the GTK thread; a long one on a worker, so that the loop keeps
// running meanwhile. Each message is delivered only after every earlier one,
// so the page's calls reach the dispatcher in the order it made them.

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge_message.h"

namespace zorvel::webshell::detail {

class BridgeInbox {
public:
  using Parsed = std::expected<BridgeMessage, std::string>;
  using Deliver = std::function<void(Parsed)>;
  using Job = std::function<void()>;
  // `offload` runs a job on another thread; `post_back` runs a job on the GTK
  // thread later. Both are called from the GTK thread or the worker.
  BridgeInbox(std::function<void(Job)> offload, std::function<void(Job)> post_back);

  // GTK thread. `deliver` runs on the GTK thread with the parsed message or
  // its refusal: at once when nothing is waiting and the text is short.
  void receive(std::string text, Deliver deliver);
  // The same for a text that came in parts: joined and parsed on the worker.
  void receive_parts(std::vector<std::string> parts, Deliver deliver);

private:
  struct Slot {
    std::optional<Parsed> parsed;
    Deliver deliver;
  };
  struct State {
    std::function<void(Job)> offload;
    std::function<void(Job)> post_back;
    std::deque<std::shared_ptr<Slot>> waiting;  // GTK thread
  };
  std::shared_ptr<Slot> enqueue(Deliver deliver);
  void parse_later(std::shared_ptr<Slot> slot, std::function<Parsed()> parse);
  static void drain(State& state);

  std::shared_ptr<State> state_;
};

}  // namespace zorvel::webshell::detail

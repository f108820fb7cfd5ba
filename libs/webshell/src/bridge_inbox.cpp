#include "bridge_inbox.h"

#include <optional>
#include <utility>

namespace zorvel::webshell::detail {

BridgeInbox::BridgeInbox(std::function<void(Job)> offload, std::function<void(Job)> post_back)
    : state_(std::make_shared<State>(State{std::move(offload), std::move(post_back), {}})) {}

void BridgeInbox::receive(std::string text, Deliver deliver) {
  // Refusing an oversized text costs nothing: no need to wait for a worker.
  const bool long_parse = text.size() > kOffThreadParseBytes && text.size() <= kMaxBridgeMessageBytes;
  if (state_->waiting.empty() && !long_parse) {
    deliver(parse_bridge_message(text));
    return;
  }
  auto slot = enqueue(std::move(deliver));
  if (!long_parse) {
    slot->parsed = parse_bridge_message(text);
    drain(*state_);
    return;
  }
  parse_later(std::move(slot), [text = std::move(text)] { return parse_bridge_message(text); });
}

void BridgeInbox::receive_parts(std::vector<std::string> parts, Deliver deliver) {
  parse_later(enqueue(std::move(deliver)), [parts = std::move(parts)] {
    std::size_t size = 0;
    for (const auto& part : parts) size += part.size();
    std::string text;
    text.reserve(size);
    for (const auto& part : parts) text += part;
    return parse_bridge_message(text);
  });
}

std::shared_ptr<BridgeInbox::Slot> BridgeInbox::enqueue(Deliver deliver) {
  auto slot = std::make_shared<Slot>();
  slot->deliver = std::move(deliver);
  state_->waiting.push_back(slot);
  return slot;
}

void BridgeInbox::parse_later(std::shared_ptr<Slot> slot, std::function<Parsed()> parse) {
  std::weak_ptr<State> weak = state_;
  state_->offload([weak, slot = std::move(slot), parse = std::move(parse)]() mutable {
    auto parsed = parse();
    auto state = weak.lock();
    if (!state) return;
    state->post_back([weak, slot, parsed = std::move(parsed)]() mutable {
      slot->parsed = std::move(parsed);
      if (auto state = weak.lock()) drain(*state);
    });
  });
}

void BridgeInbox::drain(State& state) {
  while (!state.waiting.empty() && state.waiting.front()->parsed) {
    const std::shared_ptr<Slot> slot = std::move(state.waiting.front());
    state.waiting.pop_front();
    slot->deliver(std::move(*slot->parsed));
  }
}

}  // namespace zorvel::webshell::detail

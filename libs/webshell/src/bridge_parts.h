#pragma once
// A long page message arrives in parts (see page_scripts.cpp), each taken on
// its own turn of the GTK loop, and then an empty message asks for the
// whole. The parts are kept apart and joined by whoever parses them, off
// the GTK thread. One per web view; GTK thread.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::webshell::detail {

class BridgeParts {
public:
  // One more part. Past kMaxBridgeMessageBytes the text is dropped and the
  // message is refused when it ends.
  void add(std::string_view part);
  // The parts in order, or the too-large refusal; afterwards empty again.
  std::expected<std::vector<std::string>, std::string> take();
  // Parts left by a document that is gone.
  void clear();

private:
  std::vector<std::string> parts_;
  std::size_t size_ = 0;
  bool too_long_ = false;
};

}  // namespace zorvel::webshell::detail

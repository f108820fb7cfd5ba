#include "bridge_parts.h"

#include <utility>

#include "bridge_message.h"

namespace zorvel::webshell::detail {

void BridgeParts::add(std::string_view part) {
  if (too_long_) return;
  if (size_ + part.size() > kMaxBridgeMessageBytes) {
    clear();
    too_long_ = true;
    return;
  }
  size_ += part.size();
  parts_.emplace_back(part);
}

std::expected<std::vector<std::string>, std::string> BridgeParts::take() {
  const bool refused = too_long_;
  auto parts = std::exchange(parts_, {});
  size_ = 0;
  too_long_ = false;
  if (refused) return std::unexpected(too_large_refusal());
  return parts;
}

void BridgeParts::clear() {
  parts_ = {};
  size_ = 0;
  too_long_ = false;
}

}  // namespace zorvel::webshell::detail

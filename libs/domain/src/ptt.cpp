#include "zorvel/domain/ptt.h"

namespace zorvel::domain {

std::expected<std::optional<base::Uuid>, PressRefused> Ptt::press(std::string_view source, const base::Uuid& network,
                                                                  bool toggle, bool allowed) {
  if (!allowed) return std::unexpected(PressRefused{});
  if (toggle && target == network) {
    stop();
    return std::nullopt;
  }
  // Hold mode keeps whatever is running; toggle mode switches to `network`.
  if (!toggle && target) return target;
  owner = std::string(source);
  target = network;
  return target;
}

void Ptt::release(std::string_view source, bool toggle) {
  if (toggle) return;
  if (owner && *owner == source) stop();
}

void Ptt::stop() {
  owner.reset();
  target.reset();
}

void Ptt::revoke(const base::Uuid& network) {
  if (target == network) stop();
}

}  // namespace zorvel::domain

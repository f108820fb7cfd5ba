#pragma once
// The push-to-talk state: who started the current transmission and on which
// network. Kept behind a short lock in the shared native state; every
// operation is made with that lock held. Publishing the target (to the voice
// engine, to the page) is the caller's business.

#include <optional>
#include <string>

#include "zorvel/base/uuid.h"

namespace zorvel::domain {

// The on-screen button's owner text; a device key owns as "<device id>:<code>".
inline constexpr std::string_view kScreenSource = "screen";

struct Ptt {
  // Both set or both empty.
  std::optional<std::string> owner;
  std::optional<base::Uuid> target;

  bool active() const { return target.has_value(); }

  // Ends any transmission.
  void stop();
  // Ends the transmission when it is on `network`; otherwise changes nothing.
  void revoke(const base::Uuid& network);

  bool operator==(const Ptt&) const = default;
};

}  // namespace zorvel::domain

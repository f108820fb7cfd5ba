#pragma once
// The push-to-talk state: who started the current transmission and on which
// network. Kept behind a short lock in the shared native state; every
// operation is made with that lock held. Publishing the target (to the voice
// engine, to the page) is the caller's business.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zorvel/base/uuid.h"

namespace zorvel::domain {

// The on-screen button's owner text; a device key owns as "<device id>:<code>".
inline constexpr std::string_view kScreenSource = "screen";

// The answer to a press on a network where transmitting is not allowed.
inline constexpr std::string_view kTxDenied = "tx_denied";

// A press refused because transmitting is not allowed; nothing changed.
struct PressRefused {
  bool operator==(const PressRefused&) const = default;
};

struct Ptt {
  // Both set or both empty.
  std::optional<std::string> owner;
  std::optional<base::Uuid> target;

  bool active() const { return target.has_value(); }

  // A press of `source` for `network`. `allowed` is the voice engine's answer
  // for that network and is tested first, in both modes. Toggle: the same
  // network ends the transmission, another takes it over. Hold: a running
  // transmission (any network, any source) stays as it is. The target after
  // the call, or the refusal.
  std::expected<std::optional<base::Uuid>, PressRefused> press(std::string_view source, const base::Uuid& network,
                                                               bool toggle, bool allowed);
  // Hold mode only: ends the transmission when `source` owns it, byte for byte.
  void release(std::string_view source, bool toggle);
  // Ends any transmission.
  void stop();
  // Ends the transmission when it is on `network`; otherwise changes nothing.
  void revoke(const base::Uuid& network);

  bool operator==(const Ptt&) const = default;
};

}  // namespace zorvel::domain

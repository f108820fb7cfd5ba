#include "zorvel/domain/ptt.h"

namespace zorvel::domain {

void Ptt::stop() {
  owner.reset();
  target.reset();
}

void Ptt::revoke(const base::Uuid& network) {
  if (target == network) stop();
}

}  // namespace zorvel::domain

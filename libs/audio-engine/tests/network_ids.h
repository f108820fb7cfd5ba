#pragma once
// Readable network ids for tests: network(2) is
// 00000000-0000-4000-8000-000000000002.

#include <cstdio>

#include "zorvel/base/uuid.h"

namespace zorvel::audio_engine::testing {

inline base::Uuid network(unsigned n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
  return *base::Uuid::parse(text);
}

}  // namespace zorvel::audio_engine::testing

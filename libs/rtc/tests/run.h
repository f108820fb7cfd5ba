#pragma once
// The room tests' name for the shared awaitable runner.

#include "zorvel/testing/run_awaitable.h"

namespace zorvel::rtc::testing {
using zorvel::testing::run;
}  // namespace zorvel::rtc::testing
